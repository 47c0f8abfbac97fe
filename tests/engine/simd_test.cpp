// The kernels: every vector form against its scalar twin and a known answer,
// at every alignment, every position of the byte or unit looked for and
// lengths around the vector widths; and the choice of forms.
#include "engine/kernels/simd.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/kernels/byte_ranges.h"
#include "engine/kernels/line_scan.h"
#include "engine/kernels/simd_utf16.h"

namespace simd = quondel::simd;
namespace simd16 = quondel::simd16;
namespace lines = quondel::lines;
using simd::Level;

namespace {

// Where a text is placed: `align` bytes past a 64-byte boundary with 64
// bytes of a guard byte before and after it (a kernel that looks outside the
// text finds the guard and gives a wrong answer), or right against a page
// that cannot be read (a kernel that reads outside the text crashes).
constexpr std::size_t kAlignments = 32;
// Placement numbers that follow the offsets 0 to 31: 32 puts the end of the text against the page
// after it, 33 its start against the page before it. A loop up to kPlacements (34) therefore
// covers the offsets and both fences.
constexpr std::size_t kEndAtFence = kAlignments, kStartAtFence = kAlignments + 1;
constexpr std::size_t kPlacements = kAlignments + 2;

// Owns one mapping: a fence page, a stretch of whole pages filled with the guard byte and holding
// the text, and a second fence page. It cannot be copied, because two owners would unmap the same
// pages twice.
class Placed {
public:
    // The guard is best chosen as a byte that would change the kernel's answer, such as the one
    // searched for. A guard the kernel ignores would let a stray read pass unseen at the 32 offset
    // placements.
    Placed(std::string_view text, std::size_t placement, char guard) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        // Rounded up to whole pages, since protection works by page: with 4096-byte pages an
        // 80-byte text gets (80 + 256 + 4095) / 4096 = 1 page. The 256 spare bytes hold the 64 in
        // front, an offset of up to 31 and more than 64 behind.
        const std::size_t room = (text.size() + 256 + page - 1) / page * page;
        size_ = room + 2 * page;
        // A mapping starts on a page boundary, which is also a 64-byte boundary, so 64 + placement
        // bytes into the room is exactly `placement` past such a boundary.
        void* map =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // The destructor does not run for a constructor that throws, and at this point there is
        // nothing to unmap.
        if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
        map_ = static_cast<char*>(map);
        ::mprotect(map_, page, PROT_NONE);
        ::mprotect(map_ + page + room, page, PROT_NONE);
        // The guard goes over the whole readable room first and the text is then copied over part
        // of it. In the other order the fill would wipe out the text.
        std::fill(map_ + page, map_ + page + room, guard);
        // With this placement the byte at end() lies in the fence, and with the next one the byte
        // before begin() does. A test that looks at those neighbours must use one of the offset
        // placements.
        if (placement == kEndAtFence)
            begin_ = map_ + page + room - text.size();
        else if (placement == kStartAtFence)
            begin_ = map_ + page;
        else
            begin_ = map_ + page + 64 + placement;
        std::copy(text.begin(), text.end(), begin_);
        end_ = begin_ + text.size();
    }
    // The size covers both fence pages as well as the room between them.
    ~Placed() { ::munmap(map_, size_); }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;

    char* begin() { return begin_; }
    char* end() { return end_; }
    // Turns a pointer returned by a kernel into an offset. A kernel that finds nothing returns the
    // end, which becomes the length of the text.
    std::size_t at(const char* p) const { return static_cast<std::size_t>(p - begin_); }

private:
    char* map_;
    std::size_t size_;
    char* begin_;
    char* end_;
};

// n bytes of which none is a comma, CR, LF or `avoid`: look-alikes (the same
// with the top bit set, neighbours), ASCII and UTF-8 bytes.
std::string filler(std::size_t n, char avoid) {
    // There are 16 bytes here and the step of 7 shares no factor with 16, so 16 turns visit each
    // byte once: indices 0, 7, 14, 5 and so on. NUL is not among them, so passing '\0' as `avoid`
    // leaves nothing out.
    static const std::string bytes = "a+\x0b\x0c\xAC\x8A\x8D\xE3\x2E\x0e\t \"/\x80\xFF";
    std::string s;
    // The loop runs on the size of the result and not on i, so a skipped byte is replaced by the
    // next one and the length still comes out as n.
    for (std::size_t i = 0; s.size() < n; ++i) {
        const char c = bytes[(i * 7) % bytes.size()];
        if (c != avoid) s += c;
    }
    return s;
}

// Asks what the processor can run, not which form was chosen, so the vector forms are still tested
// by name when the setting forces the scalar ones. The comparison relies on the levels being in
// ascending order.
bool hasAvx2() { return simd::best() >= Level::Avx2; }
bool hasAvx512() { return simd::best() >= Level::Avx512; }

// A form with the name that a failed assertion prints. The lists are built at run time, because
// which forms can run depends on the processor as well as on the build.
template <class Fn>
using Forms = std::vector<std::pair<const char*, Fn>>;

// Lengths 0 to 80 cover every position within the 16-, 32- and 64-byte steps
// and the scalar ends after them.
constexpr std::size_t kMaxLength = 80;
// Where the second special byte goes, after (or before) the first one.
constexpr std::size_t kSecondAfter[] = {0, 1, 15, 16, 33};

using FindFn = const char* (*)(const char*, const char*);

// Places one or two delimiters in a text without others and asks for the offset of the first and
// for the offset just past the last.
TEST(SimdKernels, TheFirstAndTheLastDelimiterAreFoundAtEveryPositionAndAlignment) {
    // "in use" is the name without a level in its namespace, the one that other code calls. It
    // covers whatever form was chosen, while the others are named directly.
    Forms<FindFn> first = {{"scalar", simd::scalar::findDelimiter},
                           {"in use", simd::findDelimiter}};
    Forms<FindFn> last = {{"scalar", simd::scalar::lastDelimiterEnd},
                          {"in use", simd::lastDelimiterEnd}};
#if defined(__SSE2__)
    first.emplace_back("sse2", simd::sse2::findDelimiter);
    last.emplace_back("sse2", simd::sse2::lastDelimiterEnd);
#endif
    for (char delimiter : {',', '\r', '\n'}) {
        for (std::size_t len = 0; len <= kMaxLength; ++len) {
            const std::string text = filler(len, '\0');
            for (std::size_t align = 0; align < kPlacements; ++align) {
                // The guard is itself a delimiter, so a form that looks past either end reports an
                // offset outside the text.
                Placed in(text, align, '\n');
                char* t = in.begin();
                // i == len: no delimiter at all.
                for (std::size_t i = 0; i <= len; ++i) {
                    // A distance of 0 stands for one delimiter alone. 15, 16 and 33 put the second
                    // one near the edge of a 16-byte step, one step on and beyond a 32-byte step.
                    for (std::size_t after : kSecondAfter) {
                        const std::size_t j = i + after;
                        if (i < len) t[i] = delimiter;
                        // For len 20, i 3 and after 15 the delimiters stand at 3 and 18: the first
                        // search must give 3 and the last one 19. When j reaches len the second
                        // delimiter is left out.
                        if (after > 0 && j < len) t[j] = ',';
                        // The offset after the last delimiter, or 0 when the text has none, which
                        // means the kernel returned the beginning.
                        const std::size_t lastEnd = i == len               ? 0
                                                    : after > 0 && j < len ? j + 1
                                                                           : i + 1;
                        // With i == len nothing was placed and the kernel returns the end, whose
                        // offset is also i, so one comparison serves both cases.
                        for (const auto& [name, fn] : first)
                            ASSERT_EQ(in.at(fn(in.begin(), in.end())), i)
                                << name << ", length " << len << ", align " << align << ", at " << i
                                << " and " << j;
                        for (const auto& [name, fn] : last)
                            ASSERT_EQ(in.at(fn(in.begin(), in.end())), lastEnd)
                                << name << ", length " << len << ", align " << align << ", at " << i
                                << " and " << j;
                        // Puts the filler back, so that the delimiters of this round do not turn
                        // up in the next. The mapping is kept, as making a new one for each
                        // position would be slow.
                        std::copy(text.begin(), text.end(), t);
                    }
                }
            }
        }
    }
}

// Searches for a single byte given by the caller, with a second copy of it further on that must
// not be reported.
TEST(SimdKernels, AByteIsFoundAtEveryPositionAndAlignment) {
    using Fn = const char* (*)(const char*, const char*, char);
    Forms<Fn> forms = {{"scalar", simd::scalar::findByte}, {"in use", simd::findByte}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", simd::sse2::findByte);
#endif
    // '\xE3' has its top bit set and is negative where char is signed. '\0' is an ordinary value
    // here, since the text is bounded by pointers and not by a terminator.
    for (char c : {'"', '/', '\xE3', '\0'}) {
        for (std::size_t len = 0; len <= kMaxLength; ++len) {
            // The filler leaves out c, because it contains quotes, slashes and \xE3 of its own
            // that would be found before position i.
            const std::string text = filler(len, c);
            for (std::size_t align = 0; align < kPlacements; ++align) {
                Placed in(text, align, c);
                char* t = in.begin();
                for (std::size_t i = 0; i <= len; ++i) {
                    if (i < len) t[i] = c;
                    // Sixteen bytes on is the same lane of the next 16-byte step. A form that
                    // joins the results of several steps must still report the earlier one.
                    if (i + 16 < len) t[i + 16] = c;
                    for (const auto& [name, fn] : forms)
                        ASSERT_EQ(in.at(fn(in.begin(), in.end(), c)), i)
                            << name << ", byte " << int(c) << ", length " << len << ", align "
                            << align;
                    std::copy(text.begin(), text.end(), t);
                }
            }
        }
    }
}

// Collects the offsets handed to the callback and compares the whole list, so a missed, repeated
// or misplaced visit shows.
TEST(SimdKernels, EveryDelimiterAndSeparatorIsVisitedInOrder) {
    using Visits = std::vector<std::size_t>;
    using Fn = void (*)(Placed&, char, Visits&);
    // The visitor takes a callback of any type, so its forms have no common pointer type. Each is
    // wrapped in a lambda without captures, which converts to Fn, and the inner lambda records
    // offsets in v.
    Forms<Fn> forms = {
        {"scalar",
         [](Placed& in, char c, Visits& v) {
             simd::scalar::forEachDelimiterOr(in.begin(), in.end(), c,
                                              [&](const char* at) { v.push_back(in.at(at)); });
         }},
        {"in use",
         [](Placed& in, char c, Visits& v) {
             simd::forEachDelimiterOr(in.begin(), in.end(), c,
                                      [&](const char* at) { v.push_back(in.at(at)); });
         }},
#if defined(__SSE2__)
        {"sse2",
         [](Placed& in, char c, Visits& v) {
             simd::sse2::forEachDelimiterOr(in.begin(), in.end(), c,
                                            [&](const char* at) { v.push_back(in.at(at)); });
         }},
#endif
    };
    // The extra separator changes per round, and the filler omits it, so the only hits are the
    // ones placed below.
    for (char c : {'/', '\t', '\xE3'}) {
        for (std::size_t len = 0; len <= kMaxLength; ++len) {
            const std::string text = filler(len, c);
            for (std::size_t align = 0; align < kPlacements; ++align) {
                Placed in(text, align, c);
                char* t = in.begin();
                for (std::size_t i = 0; i <= len; ++i) {
                    for (std::size_t after : kSecondAfter) {
                        Visits want, got;
                        // The comma operator keeps the write and the expected visit under the same
                        // condition. Offset i is pushed before i + after, so the list is in
                        // ascending order as the visits must be.
                        if (i < len) t[i] = c, want.push_back(i);
                        // A CR instead of another c, so that one text holds both a separator and a
                        // delimiter and the two must come out merged in order.
                        if (after > 0 && i + after < len)
                            t[i + after] = '\r', want.push_back(i + after);
                        for (const auto& [name, fn] : forms) {
                            // The list is shared by the forms and has to be emptied, or the second
                            // form would seem to visit everything twice.
                            got.clear();
                            fn(in, c, got);
                            ASSERT_EQ(got, want)
                                << name << ", length " << len << ", align " << align;
                        }
                        std::copy(text.begin(), text.end(), t);
                    }
                }
            }
        }
    }
}

// Places one byte with the top bit set at each position and expects the run to end there, or at
// len when there is none.
TEST(SimdKernels, AnAsciiRunEndsAtTheFirstByteFromEightyOn) {
    using Fn = std::size_t (*)(const char*, std::size_t);
    Forms<Fn> forms = {{"scalar", simd::scalar::asciiRunEnd}, {"in use", simd::asciiRunEnd}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", simd::sse2::asciiRunEnd);
#endif
    // The copying forms: the run's length, its bytes copied, nothing written
    // past the n bytes the caller has room for.
    using CopyFn = std::size_t (*)(const unsigned char*, std::size_t, char*);
    Forms<CopyFn> copies = {{"scalar copy", simd::scalar::copyAsciiRun},
                            {"copy in use", simd::copyAsciiRun}};
#if defined(__SSE2__)
    copies.emplace_back("sse2 copy", simd::sse2::copyAsciiRun);
#endif
    // All nine bytes are below 0x80, among them 0x7F, the highest ASCII value, and a control byte.
    // None of them may end the run.
    const std::string ascii = "abc\x7F\x01,\n\"0";
    // The lowest and the highest byte with the top bit set, and one between them.
    for (char high : {'\x80', '\xE3', '\xFF'}) {
        for (std::size_t len = 0; len <= kMaxLength; ++len) {
            std::string text;
            for (std::size_t k = 0; k < len; ++k) text += ascii[k % ascii.size()];
            for (std::size_t align = 0; align < kPlacements; ++align) {
                Placed in(text, align, high);
                // The destination gets another offset than the source: align 1 gives 7, align 5
                // gives 3. The remainder keeps it below 32, so it never lies against a fence and
                // its neighbours can be read below.
                Placed to(std::string(len, '?'), (align * 7) % kAlignments, '#');
                for (std::size_t i = 0; i <= len; ++i) {
                    if (i < len) in.begin()[i] = high;
                    for (const auto& [name, fn] : forms)
                        ASSERT_EQ(fn(in.begin(), len), i)
                            << name << ", length " << len << ", align " << align;
                    for (const auto& [name, fn] : copies) {
                        // Filled again for each form, so that bytes left by the one before cannot
                        // pass for a copy.
                        std::fill(to.begin(), to.end(), '?');
                        ASSERT_EQ(
                            fn(reinterpret_cast<const unsigned char*>(in.begin()), len, to.begin()),
                            i)
                            << name << ", length " << len << ", align " << align;
                        // Only the i bytes of the run are compared. What a form leaves between i
                        // and len is not laid down here, but the guards on both sides must be
                        // untouched.
                        ASSERT_EQ(std::string_view(to.begin(), i),
                                  std::string_view(text).substr(0, i))
                            << name << ", length " << len << ", align " << align;
                        ASSERT_EQ(to.end()[0], '#') << name << " wrote past the end";
                        ASSERT_EQ(to.begin()[-1], '#') << name << " wrote before the start";
                    }
                    // One byte was changed, so one byte is put back. The ASCII text then stands
                    // whole for the next position.
                    if (i < len) in.begin()[i] = text[i];
                }
            }
        }
    }
}

// The CRs and LFs of `s`, and its commas when `commas`, an LF after a CR not
// counted.
std::size_t recordEnds(std::string_view s, bool commas) {
    // For "a,b\r\n\n" with commas the hits are the comma, the CR and the second LF, so 3, and
    // without commas 2. An LF in front of its CR makes two ends, and an LF at the very start
    // counts.
    std::size_t n = 0;
    for (std::size_t k = 0; k < s.size(); ++k)
        n += (commas && s[k] == ',') || s[k] == '\r' ||
             (s[k] == '\n' && (k == 0 || s[k - 1] != '\r'));
    return n;
}

// Counts are compared with a recount of the same bytes, not with the positions placed, so overlaps
// such as a CR directly before an LF need no special case.
TEST(SimdKernels, BytesAndRecordEndsAreCountedAlikeAtEveryPositionAndAlignment) {
    using Fn = std::size_t (*)(const char*, const char*);
    // Each kernel with the count a plain reading of the text gives.
    struct Kernel {
        const char* name;
        Forms<Fn> forms;
        // Gives the expected count from the text alone, by a byte-by-byte reading that shares no
        // code with the kernels.
        std::size_t (*want)(std::string_view);
    };
    // The order matters: the SSE2 forms are added below by index, 0 for the CR count, 1 with
    // commas and 2 without.
    std::vector<Kernel> kernels = {
        {"countByte CR",
         {{"scalar",
           [](const char* p, const char* e) {
               return simd::scalar::countByte(p, static_cast<std::size_t>(e - p), '\r');
           }},
          {"in use",
           [](const char* p, const char* e) {
               return simd::countByte(p, static_cast<std::size_t>(e - p), '\r');
           }}},
         [](std::string_view s) {
             return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\r'));
         }},
        {"countEnds with commas",
         {{"scalar",
           [](const char* p, const char* e) { return simd::scalar::countEnds<true>(p, e); }},
          {"in use", simd::countEnds<true>}},
         [](std::string_view s) { return recordEnds(s, true); }},
        {"countEnds without commas",
         {{"scalar",
           [](const char* p, const char* e) { return simd::scalar::countEnds<false>(p, e); }},
          {"in use", simd::countEnds<false>}},
         [](std::string_view s) { return recordEnds(s, false); }},
    };
#if defined(__SSE2__)
    kernels[0].forms.emplace_back("sse2", [](const char* p, const char* e) {
        return simd::sse2::countByte(p, static_cast<std::size_t>(e - p), '\r');
    });
    kernels[1].forms.emplace_back("sse2", simd::sse2::countEnds<true>);
    kernels[2].forms.emplace_back("sse2", simd::sse2::countEnds<false>);
#endif
    // The view reads the placed bytes as they are now, so the expected count follows the edits
    // made by the loops. An ASSERT here leaves only the lambda, so each call is wrapped in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    auto check = [&](Placed& in, const std::string& what) {
        const std::string_view text(in.begin(), in.at(in.end()));
        for (const auto& k : kernels)
            for (const auto& [name, fn] : k.forms)
                ASSERT_EQ(fn(in.begin(), in.end()), k.want(text))
                    << k.name << ", " << name << ", " << what;
    };
    // Ends at i and i + after: a CR LF pair across every step's edge too.
    const char pairs[][2] = {{'\r', '\n'}, {'\n', '\r'}, {'\r', '\r'}, {',', '\n'}, {'\n', ','}};
    for (const auto& pair : pairs) {
        for (std::size_t len = 0; len <= kMaxLength; ++len) {
            const std::string text = filler(len, '\0');
            for (std::size_t align = 0; align < kPlacements; ++align) {
                // A CR in front of the text is the telling guard: with an LF at offset 0, a form
                // that looked at the byte before the start would take the two for one pair and
                // count one end too few.
                Placed in(text, align, '\r');
                for (std::size_t i = 0; i < len; ++i) {
                    for (std::size_t after : kSecondAfter) {
                        in.begin()[i] = pair[0];
                        // With after == 1 the two are neighbours: at i = 15 a CR is the last byte
                        // of one 16-byte step and its LF the first byte of the next, so the form
                        // has to carry the CR over.
                        if (after > 0 && i + after < len) in.begin()[i + after] = pair[1];
                        ASSERT_NO_FATAL_FAILURE(check(in, "length " + std::to_string(len) +
                                                              ", align " + std::to_string(align) +
                                                              ", at " + std::to_string(i) + "+" +
                                                              std::to_string(after)));
                        std::copy(text.begin(), text.end(), in.begin());
                    }
                }
            }
        }
    }
    // More hits than a lane counts before it is summed.
    for (std::string unit : {",", "\r", "\r\n", "\n\n", "x\r\n"}) {
        // The text grows to at least 16 * 255 * 3 + 40 = 12280 bytes. A lane of one byte holds at
        // most 255, so 255 steps of 16 bytes are one full round: this is three rounds and a rest.
        std::string text;
        while (text.size() < 16 * 255 * 3 + 40) text += unit;
        for (std::size_t align : {std::size_t{0}, std::size_t{1}, kEndAtFence}) {
            Placed in(text, align, '\r');
            ASSERT_NO_FATAL_FAILURE(check(in, "long text of " + ::testing::PrintToString(unit)));
        }
    }
}

// The count of LFs is expected only if the text has no comma, CR or quote. Otherwise the answer is
// the marker kNotPlain, wherever in the text the offending byte stands.
TEST(SimdKernels, PlainLinesAreCountedOnlyWithoutACommaCrOrQuote) {
    using Fn = std::size_t (*)(const char*, std::size_t);
    Forms<Fn> forms = {{"scalar", simd::scalar::countPlainLines},
                       {"in use", simd::countPlainLines}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", simd::sse2::countPlainLines);
#endif
    // The marker takes precedence over the count: "a\nb\n" gives 2, while "a\n,b" gives kNotPlain
    // even though an LF was already seen.
    const auto want = [](std::string_view s) {
        if (s.find_first_of(",\r\"") != std::string_view::npos) return simd::kNotPlain;
        return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
    };
    auto check = [&](Placed& in, const std::string& what) {
        const std::string_view text(in.begin(), in.at(in.end()));
        for (const auto& [name, fn] : forms)
            ASSERT_EQ(fn(in.begin(), text.size()), want(text)) << name << ", " << what;
    };
    // The first pair keeps the text plain. The others bring in a comma, CR or quote before or
    // after an LF, though a pair that starts with an LF stays plain when its second byte is left
    // out.
    const char pairs[][2] = {{'\n', '\n'}, {'\n', ','}, {'\r', '\n'}, {'"', '\n'}, {'\n', '"'}};
    for (const auto& pair : pairs) {
        for (std::size_t len = 0; len <= kMaxLength; ++len) {
            // The filler has quotes among its bytes, and a single one would make the whole text
            // not plain, so they are left out here.
            const std::string text = filler(len, '"');
            for (std::size_t align = 0; align < kPlacements; ++align) {
                // A comma as guard: one byte read outside the text turns a count into kNotPlain.
                Placed in(text, align, ',');
                for (std::size_t i = 0; i < len; ++i) {
                    for (std::size_t after : kSecondAfter) {
                        in.begin()[i] = pair[0];
                        if (after > 0 && i + after < len) in.begin()[i + after] = pair[1];
                        ASSERT_NO_FATAL_FAILURE(check(in, "length " + std::to_string(len) +
                                                              ", align " + std::to_string(align) +
                                                              ", at " + std::to_string(i) + "+" +
                                                              std::to_string(after)));
                        std::copy(text.begin(), text.end(), in.begin());
                    }
                }
            }
        }
    }
    // More LFs than a lane counts before it is summed; a quote in a later run
    // of steps, and in the last bytes.
    std::string lfs;
    while (lfs.size() < 16 * 255 * 3 + 40) lfs += "\n\n";
    // 16 * 255 + 7 = 4087 lies just after the first full round of 255 steps, so the quote comes up
    // once a partial sum has been taken. The first and last bytes are the other two places.
    for (std::size_t quoteAt : {std::size_t{0}, std::size_t{16 * 255 + 7}, lfs.size() - 1}) {
        for (std::size_t align : {std::size_t{0}, std::size_t{1}, kEndAtFence}) {
            Placed in(lfs, align, ',');
            ASSERT_NO_FATAL_FAILURE(check(in, "only LFs"));
            // Replaces an LF in a text that was just counted as plain, so the same placement is
            // checked with both outcomes.
            in.begin()[quoteAt] = '"';
            ASSERT_NO_FATAL_FAILURE(check(in, "a quote at " + std::to_string(quoteAt)));
        }
    }
}

// Copies a text into a second buffer with its commas turned into LFs. The filler holds bytes close
// to a comma, such as '+' and \xAC, which must come through unchanged.
TEST(SimdKernels, CommasBecomeLineFeedsAndNothingElseChanges) {
    using Fn = void (*)(char*, const char*, std::size_t);
    Forms<Fn> forms = {{"scalar", simd::scalar::commasToLineFeeds},
                       {"in use", simd::commasToLineFeeds}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", simd::sse2::commasToLineFeeds);
#endif
    for (std::size_t len = 0; len <= kMaxLength; ++len) {
        for (std::size_t align = 0; align < kPlacements; ++align) {
            std::string text = filler(len, '\0'), want = text;
            // An uneven pattern, so that commas fall on different lanes: from 0 the places are 0,
            // 1, 3, 7, 11 and 15, and align % 5 moves the start. `want` gets an LF at the same
            // places.
            for (std::size_t k = align % 5; k < len; k += 1 + k % 4) text[k] = ',', want[k] = '\n';
            Placed from(text, align, ',');
            for (const auto& [name, fn] : forms) {
                // A new destination for each form, at another offset than the source and never
                // against a fence. A byte the form failed to write would still be '?'.
                Placed to(std::string(len, '?'), (align * 7) % kAlignments, '#');
                fn(to.begin(), from.begin(), len);
                ASSERT_EQ(std::string(to.begin(), to.end()), want) << name << ", length " << len;
                ASSERT_EQ(to.end()[0], '#') << name << " wrote past the end";
                ASSERT_EQ(to.begin()[-1], '#') << name << " wrote before the start";
            }
        }
    }
}

// Compares the search for a text with the standard library's, in texts strewn with almost equal
// ones. The first match must be returned, or the end if there is none.
TEST(SimdKernels, TextsAreFoundPastNearMissesOnEitherSideOfTheLongTextSearch) {
    using Fn = const char* (*)(const char*, const char*, std::string_view);
    Forms<Fn> forms = {{"scalar", simd::scalar::findText}, {"in use", simd::findText}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", simd::sse2::findText);
#endif
#if defined(QUONDEL_SIMD_AVX2)
    // The macro says only that the form was built. Calling it on a processor without AVX2 would
    // end in an illegal instruction, hence the test at run time.
    if (hasAvx2()) forms.emplace_back("avx2", simd::avx2::findText);
#endif
    // Lengths around the 32-byte step and around 256, where the search of a
    // long stretch takes over.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 72; ++n) lengths.push_back(n);
    for (std::size_t n = 250; n <= 262; ++n) lengths.push_back(n);
    // The last needle is 34 bytes long, more than a 32-byte step, so no single step can hold it.
    const std::string needles[] = {"an", "東京", "a,b", "abcdefgh", std::string(33, 'x') + "y"};
    for (const std::string& needle : needles) {
        // The first and the last byte right and one in the middle wrong (of
        // two bytes, the last wrong): no match.
        std::string nearMiss = needle;
        // Flipping the lowest bit turns "abcdefgh" into "abcddfgh", with both ends intact, and
        // "an" into "ao". A form that compares only the ends of a candidate accepts the first of
        // these.
        if (needle.size() > 2)
            nearMiss[needle.size() / 2] ^= 1;
        else
            nearMiss[1] ^= 1;
        for (std::size_t len : lengths) {
            for (std::size_t align :
                 {std::size_t{0}, std::size_t{1}, std::size_t{31}, kEndAtFence, kStartAtFence}) {
                // The guard is the needle's first byte, so candidates seem to begin just outside
                // the text too.
                Placed in(std::string(len, '.'), align, needle[0]);
                for (std::size_t i = 0; i <= len; ++i) {
                    std::string text(len, '.');
                    for (std::size_t k = 0; k + nearMiss.size() <= len; k += nearMiss.size() + 3)
                        text.replace(k, nearMiss.size(), nearMiss);
                    // Written over the near misses, and left out when it does not fit. The text
                    // then holds near misses alone and the expected result is the end.
                    if (i + needle.size() <= len) text.replace(i, needle.size(), needle);
                    // Taken from the standard search instead of assumed to be i, so it stays right
                    // however the needle and what is left of the near misses around it combine.
                    const std::size_t want = std::string_view(text).find(needle);
                    std::copy(text.begin(), text.end(), in.begin());
                    for (const auto& [name, fn] : forms)
                        ASSERT_EQ(in.at(fn(in.begin(), in.end(), needle)),
                                  want == std::string_view::npos ? len : want)
                            << name << ", needle " << needle << ", length " << len << ", at " << i;
                    // Together with the ++i of the loop this makes a step of 7.
                    if (len > 100) i += 6;  // fewer positions in the long texts
                }
            }
        }
    }
}

// Broken sequences, with the offset of the byte where the check must stop.
struct Broken {
    std::string bytes;
    // Counted from the start of `bytes`: whole characters in front are passed over, so three good
    // bytes and a stray one give 3, while a broken sequence is reported at its lead byte, 0.
    std::size_t fault;
};
const Broken kBroken[] = {
    {"\x80", 0},                  // a continuation with no lead
    {"\xBF\xBF", 0},              // two of them
    {"\xC0\x80", 0},              // an overlong NUL
    {"\xC1\xBF", 0},              // an overlong ASCII
    {"\xE0\x9F\xBF", 0},          // an overlong 3-byte form
    {"\xF0\x8F\xBF\xBF", 0},      // an overlong 4-byte form
    {"\xED\xA0\x80", 0},          // a surrogate
    {"\xF4\x90\x80\x80", 0},      // above U+10FFFF
    {"\xF5\x80\x80\x80", 0},      // no lead byte at all
    {"\xFF", 0},                  // nor this
    {"\xE3\x81", 0},              // cut short by ASCII
    {"\xC3\xE3\x81\x82", 0},      // cut short by a lead
    {"\xE3\x81\x82\x80", 3},      // a whole character, then a stray continuation
    {"\xF0\x9F\x98\x80\xBF", 4},  // the same after four bytes
};

// Checks where the valid part ends and whether what follows is a fault or merely incomplete.
// Expected results are given outright where they can be worked out and come from the scalar twin
// elsewhere.
TEST(SimdKernels, Utf8IsCheckedAlikeWithAFaultAtEveryPosition) {
    using Fn = simd::Utf8Check (*)(std::string_view);
    Forms<Fn> forms = {{"scalar", [](std::string_view s) { return simd::scalar::checkUtf8(s); }},
                       {"in use", simd::checkUtf8}};
#if defined(QUONDEL_SIMD_AVX2)
    if (hasAvx2()) forms.emplace_back("avx2", simd::avx2::checkUtf8);
#endif
    // ASCII stretches longer than a 64-byte chunk around mixed characters.
    std::string base(70, 'a');
    // Offsets at which a character begins, which are the bytes whose top two bits are not 10. The
    // end of the text is not among them, so something always follows a sequence inserted at one of
    // them.
    std::vector<std::size_t> boundaries;
    // One copy is 3 + 3 + 3 + 2 + 4 + 3 + 1 = 19 bytes. The copies start at 70, 89, 108 and 127,
    // so the first character of the fourth straddles the chunk edge at 128.
    for (int k = 0; k < 4; ++k) base += "東京ｱé😀〒x";
    base += std::string(66, 'b');
    for (std::size_t i = 0; i < base.size(); ++i)
        if ((static_cast<unsigned char>(base[i]) & 0xC0) != 0x80) boundaries.push_back(i);
    auto check = [&](const std::string& s, std::size_t align, simd::Utf8Check want,
                     const std::string& what) {
        // A continuation byte as guard: read past the end, it could complete a character that was
        // cut off, and the valid part would come out too long.
        Placed in(s, align, '\x80');
        const std::string_view v(in.begin(), s.size());
        for (const auto& [name, fn] : forms) {
            const auto got = fn(v);
            ASSERT_EQ(got.validEnd, want.validEnd) << name << ": " << what;
            // The two fields say different things. A text cut inside a character has validEnd
            // before its end and invalid false, since more bytes could complete it, while invalid
            // true means no continuation can help.
            ASSERT_EQ(got.invalid, want.invalid) << name << ": " << what;
        }
    };
    check(base, 0, {base.size(), false}, "valid");
    for (std::size_t cut = 0; cut <= base.size(); ++cut) {
        // Cut anywhere, even inside a character: what is complete is valid.
        std::size_t end = cut;
        while (end < base.size() && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) --end;
        // The loop above walks back from the cut to the lead byte: a cut at 72 is inside the
        // character at 70 to 72, so the valid end is 70. A cut at the end of the text does not
        // move.
        check(base.substr(0, cut), cut % kPlacements, {end, false},
              "cut at " + std::to_string(cut));
    }
    for (const auto& broken : kBroken) {
        for (std::size_t i : boundaries) {
            // Inserted between two characters, so all before i is valid and the fault lies at i +
            // fault. What follows is a lead or an ASCII byte, which is why a sequence cut short
            // counts as broken and not as unfinished.
            const std::string s = base.substr(0, i) + broken.bytes + base.substr(i);
            for (std::size_t align : {std::size_t{0}, std::size_t{5}, kEndAtFence}) {
                // Followed by a whole character or ASCII: invalid where it breaks.
                check(s, align, {i + broken.fault, true}, "fault at " + std::to_string(i));
                // The same text ending at each 64-byte chunk's edge.
                for (std::size_t end : {std::size_t{64}, std::size_t{128}, i + broken.fault + 1}) {
                    // Skips ends beyond the text and ends that would cut the faulty byte off. The
                    // third end keeps just that byte, and a lone lead byte there is incomplete and
                    // not invalid.
                    if (end > s.size() || end <= i + broken.fault) continue;
                    const std::string head = s.substr(0, end);
                    // At such an end the verdict depends on how much of the sequence is left, so
                    // it is taken from the scalar twin, which the checks above hold to fixed
                    // answers.
                    check(head, align, simd::scalar::checkUtf8(head),
                          "fault at " + std::to_string(i) + ", end " + std::to_string(end));
                }
            }
        }
        // Inside a character too: the vector forms must agree with the twin.
        for (std::size_t i = 0; i <= base.size(); ++i) {
            // The insertion may split a character of the base, whose own lead is then the first
            // fault. That offset is harder to state, so the twin supplies it.
            const std::string s = base.substr(0, i) + broken.bytes + base.substr(i);
            check(s, i % kPlacements, simd::scalar::checkUtf8(s),
                  "inserted at " + std::to_string(i));
        }
    }
}

// CP932 text with every kind of character: ASCII, half-width kana, pairs
// whose trail byte is \\, |, @ or `, pairs from rows with gaps and from full
// rows, and long runs of bytes that may be lead bytes (each one a lead or a
// trail by where the run begins).
std::string cp932Sample() {
    // The 70 ASCII bytes in front are longer than a 64-byte step, so a form that takes plain steps
    // quickly has to switch when the pairs begin.
    std::string s(70, 'a');
    const std::string_view pieces[] = {
        "\x93\x8C\x8B\x9E",  // two kanji
        "\x95\x5C",          // trail byte backslash
        "\x83\x7C",          // trail byte |
        "\x81\x40",          // trail byte @
        "\x83\x60",          // trail byte `
        "\xB1\xDF",
        "x,\r\n\"",
        "\x82\xA0\x82\xF1",                          // kana
        "\x88\x9F\x98\x9F\xEA\xA4\xFC\x4B\xEE\xEF",  // rows with gaps
        "\x87\x9A\xFA\x5B\xED\x40\xF0\x40",
        "\x89\x89\x89\x89\x89\x89\xE0\xE0\x9F\xFC",  // a run of ten
        "\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89"
        "\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89"
        "\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89"
        "\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89\x89"
        "\x89\x41",  // a run of 73 longer than a step, ending on a trail byte
    };
    // The order is fixed, so a run of possible lead bytes follows pieces of other lengths and does
    // not always begin at the same place in a step.
    for (int k = 0; k < 3; ++k)
        for (std::string_view p : pieces) s += p;
    return s + std::string(66, 'b');
}

// Where each character of CP932 text begins.
std::vector<std::size_t> cp932Starts(const std::string& s) {
    // Walks from the front, because a byte such as 0x89 is a lead or a trail only by what comes
    // before it. The bytes 0x81 to 0x9F and 0xE0 to 0xFC take the next byte with them.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < s.size();) {
        at.push_back(i);
        const auto c = static_cast<unsigned char>(s[i]);
        i += (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
    }
    // The offsets are in ascending order, as the binary searches below need, and do not include
    // the length of the text.
    return at;
}

using Cp932Fn = simd::Utf8Check (*)(std::string_view);

// The forms of the CP932 check this processor runs, by name.
Forms<Cp932Fn> cp932Forms() {
    // Both vector forms for wider registers come under one build macro, but each is added only if
    // the processor reaches its level.
    Forms<Cp932Fn> forms = {
        {"scalar", [](std::string_view s) { return simd::scalar::checkCp932(s); }},
        {"in use", simd::checkCp932}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", simd::sse2::checkCp932);
#endif
#if defined(QUONDEL_SIMD_AVX2)
    if (hasAvx2()) forms.emplace_back("avx2", simd::avx2::checkCp932);
    if (hasAvx512()) forms.emplace_back("avx512", simd::avx512::checkCp932);
#endif
    return forms;
}

// The same plan as for UTF-8: the valid text whole, the text cut at each place, and faults
// inserted between characters and inside them.
TEST(SimdKernels, Cp932IsCheckedAlikeWithAFaultAtEveryPosition) {
    const Forms<Cp932Fn> forms = cp932Forms();
    const std::string base = cp932Sample();
    const std::vector<std::size_t> starts = cp932Starts(base);
    auto check = [&](const std::string& s, std::size_t align, simd::Utf8Check want,
                     const std::string& what) {
        Placed in(s, align, '\x81');  // a lead byte just past the end
        const std::string_view v(in.begin(), s.size());
        for (const auto& [name, fn] : forms) {
            const auto got = fn(v);
            ASSERT_EQ(got.validEnd, want.validEnd) << name << ": " << what;
            ASSERT_EQ(got.invalid, want.invalid) << name << ": " << what;
        }
    };
    // The whole sample is tried at each placement, both fences included. The later loops use only
    // some of them for each text.
    for (std::size_t align = 0; align < kPlacements; ++align)
        check(base, align, {base.size(), false}, "valid, placement " + std::to_string(align));
    for (std::size_t cut = 0; cut <= base.size(); ++cut) {
        // Cut anywhere, even inside a pair: what is complete is valid.
        const std::size_t end = *(std::upper_bound(starts.begin(), starts.end(), cut) - 1);
        // A cut at the very end is whole too, but the length is not among the starts and needs its
        // own test. A cut at 71 splits the pair at 70, so 70 is expected with invalid false.
        const bool whole =
            std::binary_search(starts.begin(), starts.end(), cut) || cut == base.size();
        check(base.substr(0, cut), cut % kPlacements, {whole ? cut : end, false},
              "cut at " + std::to_string(cut));
    }
    // Each fault: its bytes, and how far into them the fault lies.
    const struct {
        std::string_view bytes;
        // A bad pair is reported at its lead byte, so most are 0. Four 0x89 bytes are two whole
        // pairs and the 0x80 after them is at 4. Three of them and an LF are one pair and a broken
        // one at 2.
        std::size_t fault;
    } broken[] = {
        {"\x80", 0},
        {"\xA0", 0},
        {"\xFD", 0},
        {"\xFF", 0},
        {"\x81\x7F", 0},
        {"\x81\x3F", 0},
        {"\x81\x2C", 0},
        {"\x9F\xFD", 0},
        {"\x81\xAD", 0},
        {"\x85\x40", 0},
        {"\xEB\x9F", 0},
        {"\xFC\x4C", 0},
        {"\x89\x89\x89\x89\x80", 4},
        {"\x89\x89\x89\x0A", 2},
        {"\x98\x73", 0},
        {"\x88\x9E", 0},
        {"\x82\x59", 0},
        {"\x83\x97", 0},
    };
    for (const auto& b : broken) {
        for (std::size_t i : starts) {
            // Inserted where a character begins, so the bytes before i form whole characters and
            // the fault is exactly b.fault further on.
            const std::string s = base.substr(0, i) + std::string(b.bytes) + base.substr(i);
            for (std::size_t align : {std::size_t{0}, std::size_t{5}, kEndAtFence})
                check(s, align, {i + b.fault, true}, "fault at " + std::to_string(i));
        }
        // Inside a pair too: the vector forms must agree with the twin.
        for (std::size_t i = 0; i <= base.size(); ++i) {
            // Inside a pair, the lead in front takes the first inserted byte as its trail and the
            // pairing after it shifts. The expected result therefore comes from the twin.
            const std::string s = base.substr(0, i) + std::string(b.bytes) + base.substr(i);
            check(s, i % kPlacements, simd::scalar::checkCp932(s),
                  "inserted at " + std::to_string(i));
        }
    }
}

// Every byte after every lead byte, with the pair at each place in a step
// that the vector forms treat apart (its first bytes, its middle, its last
// byte with the trail in the next step), the text placed at an alignment
// that changes with the place: the same verdict as the scalar twin, valid
// pairs or not.
TEST(SimdKernels, EveryPairOfCp932IsCheckedAlikeAtEveryPlaceInAStep) {
    const Forms<Cp932Fn> forms = cp932Forms();
    // The 130 bytes in front are enough for the largest place, 127, and the 70 behind leave more
    // than a full 64-byte step after the pair.
    const std::string before(64 + 66, 'a'), after(70, 'b');
    // Values that are no lead byte are tried as well. After 0xB1, for example, the second byte
    // stands as a character of its own and not as a trail.
    for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
        for (std::size_t at : {0, 1, 2, 31, 32, 62, 63, 64, 65, 127}) {
            // The 'b' only holds the place of the second byte. The loop below writes each of the
            // 256 values over it, so one mapping serves them all.
            const std::string s = before.substr(0, at) + static_cast<char>(lead) + 'b' + after;
            Placed in(s, at % kPlacements, '\x81');
            // A view into the placed bytes, so it shows each new trail without being made again.
            const std::string_view v(in.begin(), s.size());
            for (unsigned trail = 0; trail <= 0xFF; ++trail) {
                in.begin()[at + 1] = static_cast<char>(trail);
                const simd::Utf8Check want = simd::scalar::checkCp932(v);
                for (const auto& [name, fn] : forms) {
                    const simd::Utf8Check got = fn(v);
                    ASSERT_EQ(got.validEnd, want.validEnd)
                        << name << ": pair " << std::hex << lead << " " << trail << std::dec
                        << " at " << at;
                    ASSERT_EQ(got.invalid, want.invalid)
                        << name << ": pair " << std::hex << lead << " " << trail << std::dec
                        << " at " << at;
                }
            }
        }
    }
}

// The same search as for delimiters, except that a comma does not count. Commas are spread through
// the text to show that they are passed over in both directions.
TEST(SimdKernels, TheFirstAndTheLastLineEndAreFoundPastCommasAtEveryPositionAndAlignment) {
    Forms<FindFn> first = {{"scalar", lines::scalar::findLineEnd}, {"in use", lines::findLineEnd}};
    Forms<FindFn> last = {{"scalar", lines::scalar::lastLineEndEnd},
                          {"in use", lines::lastLineEndEnd}};
#if defined(__SSE2__)
    first.emplace_back("sse2", lines::sse2::findLineEnd);
    last.emplace_back("sse2", lines::sse2::lastLineEndEnd);
#endif
    for (char end : {'\r', '\n'}) {
        for (std::size_t len = 0; len <= kMaxLength; ++len) {
            // Commas, which end no line, all through the text.
            std::string text = filler(len, '\0');
            // Commas at 3, 8, 13 and so on, before and after the line ends placed below. Those
            // line ends may replace a comma.
            for (std::size_t k = 3; k < len; k += 5) text[k] = ',';
            for (std::size_t align = 0; align < kPlacements; ++align) {
                Placed in(text, align, '\n');
                char* t = in.begin();
                for (std::size_t i = 0; i <= len; ++i) {
                    for (std::size_t after : kSecondAfter) {
                        const std::size_t j = i + after;
                        if (i < len) t[i] = end;
                        if (after > 0 && j < len) t[j] = '\r';
                        // One past the last CR or LF: for len 20, i 4 and after 15 that is 20, and
                        // without a second one 5. Commas further on must not move it, and with
                        // none placed the result is the beginning.
                        const std::size_t lastEnd = i == len               ? 0
                                                    : after > 0 && j < len ? j + 1
                                                                           : i + 1;
                        for (const auto& [name, fn] : first)
                            ASSERT_EQ(in.at(fn(in.begin(), in.end())), i)
                                << name << ", length " << len << ", align " << align << ", at " << i
                                << " and " << j;
                        for (const auto& [name, fn] : last)
                            ASSERT_EQ(in.at(fn(in.begin(), in.end())), lastEnd)
                                << name << ", length " << len << ", align " << align << ", at " << i
                                << " and " << j;
                        std::copy(text.begin(), text.end(), t);
                    }
                }
            }
        }
    }
}

// The answer is a single yes or no for the whole text. A text without any CR or LF counts as yes.
TEST(SimdKernels, LineEndsAreAllCrLfOnlyWhenNoCrOrLfStandsAlone) {
    Forms<bool (*)(const char*, const char*)> forms = {{"scalar", lines::scalar::lineEndsAreCrLf},
                                                       {"in use", lines::lineEndsAreCrLf}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", lines::sse2::lineEndsAreCrLf);
#endif
    // CR LF pairs at i and i + after, or one of them broken: a lone CR, a
    // lone LF, an LF before its CR, a CR as the last byte.
    const std::string_view kinds[] = {"\r\n", "\r", "\n", "\n\r", "\rx"};
    for (std::size_t len = 0; len <= kMaxLength; ++len) {
        const std::string text = filler(len, '\0');
        for (std::size_t align = 0; align < kPlacements; ++align) {
            // The LF guard matters when a CR is the last byte: a form that read on would see an LF
            // after it and take the pair as complete. At the front it would give a leading CR LF a
            // false neighbour.
            Placed in(text, align, '\n');
            for (std::size_t i = 0; i <= len; ++i) {
                for (std::size_t after : kSecondAfter) {
                    for (std::string_view broken : kinds) {
                        std::string s = text;
                        bool want = true;
                        // A sound pair comes first when there is room, so the form cannot settle
                        // its answer on the first line end alone.
                        if (i + 2 <= len) s.replace(i, 2, "\r\n");
                        // Counted from the end of that pair. With after == 0 the second piece
                        // touches it, so "\n" there gives CR LF LF, whose last LF stands alone.
                        const std::size_t j = i + 2 + after;
                        if (j + broken.size() <= len) {
                            s.replace(j, broken.size(), broken);
                            // Only the first kind leaves the text sound. The filler has no CR or
                            // LF, so nothing around the piece can supply a missing half.
                            want = broken == "\r\n";
                        } else if (i + 1 == len) {
                            s[i] = '\r';  // cut off before its LF
                            want = false;
                        }
                        // Each replacement is as long as what it replaces, so s still has the
                        // length of the placed text and fits exactly.
                        std::copy(s.begin(), s.end(), in.begin());
                        for (const auto& [name, fn] : forms)
                            ASSERT_EQ(fn(in.begin(), in.end()), want)
                                << name << ", " << ::testing::PrintToString(s) << ", align "
                                << align;
                    }
                }
            }
        }
    }
}

// One call looks at 64 bytes and returns a mask in which bit k is set when byte k lies in at least
// one of four ranges.
TEST(SimdKernels, BytesInRangesAreMarkedAlikeForEveryByteAndAlignment) {
    using Fn = std::uint64_t (*)(const simd::ByteRange*, const char*);
    // A range is its lowest byte and a span, both ends included: low 0x81 with span 0x9F - 0x81
    // takes 0x81 to 0x9F, and span 0 takes one byte. Sets with fewer ranges repeat one to fill the
    // four places.
    Forms<Fn> forms = {{"scalar", [](const simd::ByteRange* r, const char* p) {
                            return simd::scalar::Ranges<4>(r)(p);
                        }}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", [](const simd::ByteRange* r, const char* p) {
        return simd::sse2::Ranges<4>(r)(p);
    });
#endif
    // Ranges of one byte, at the ends of the byte values, overlapping, and
    // one that takes in every byte.
    const simd::ByteRange sets[][4] = {
        {{0x00, 0}, {0xFF, 0}, {0x80, 0}, {0x7F, 0}},
        {{0x81, 0x9F - 0x81}, {0xE0, 0xFC - 0xE0}, {0x81, 0}, {0x81, 0}},
        {{0x20, 0x5E}, {0x7E, 3}, {0xA1, 0xDF - 0xA1}, {0xDE, 1}},
        {{0x00, 0xFF}, {0x00, 0}, {0x00, 0}, {0x00, 0}},
    };
    // Every byte value in each of the 64 places of a step.
    std::string bytes;
    // 37 is odd, so 256 values of k in a row give 256 different bytes. The 64 more let a full
    // window start at each offset from 0 to 256, which brings each value to each of the 64 places.
    for (int k = 0; k < 256 + 64; ++k) bytes += static_cast<char>((k * 37) & 0xFF);
    for (const auto& ranges : sets) {
        for (std::size_t align = 0; align < kPlacements; ++align) {
            Placed in(bytes, align, '\x81');
            for (std::size_t from = 0; from + 64 <= bytes.size(); ++from) {
                std::uint64_t want = 0;
                for (int k = 0; k < 64; ++k) {
                    // Taken as unsigned, since a plain char from 0x80 on could be negative and
                    // would fall below the start of its range.
                    const auto b = static_cast<unsigned char>(bytes[from + k]);
                    for (const auto& r : ranges)
                        if (b >= r.low && b <= r.low + r.span) want |= std::uint64_t{1} << k;
                }
                for (const auto& [name, fn] : forms)
                    ASSERT_EQ(fn(ranges, in.begin() + from), want)
                        << name << ", from " << from << ", align " << align;
            }
        }
    }
}

// n units (2n bytes in byte order `big`) of which none is a comma, CR, LF,
// surrogate or `avoid`: units whose one byte is a delimiter, neighbours of
// the surrogates, ASCII and kana.
std::string unitFiller(std::size_t n, bool big, unsigned avoid) {
    // Twelve units with a step of 5, which shares no factor with 12, so all are used in turn. 0 is
    // not among them, so an `avoid` of 0 leaves nothing out. 0x2C00 has a comma's byte in the
    // wrong half.
    static const unsigned units[] = {'a',    0x2C00, 0x0A0D, 0x0D41, 0xD7FF, 0xE000,
                                     0x3042, 0x2C2C, 0x0A00, 0xFFFF, 0x000B, 0xDC};
    std::string s;
    for (std::size_t i = 0; s.size() < 2 * n; ++i) {
        const unsigned u = units[(i * 5) % std::size(units)];
        if (u == avoid) continue;
        // The unit 0x3042 becomes 42 30 in little-endian order and 30 42 in big-endian order.
        s += static_cast<char>(big ? u >> 8 : u & 0xFF);
        s += static_cast<char>(big ? u & 0xFF : u >> 8);
    }
    return s;
}

// Writes byte by byte, so `at` may be an odd address, as the placements with an odd offset need.
void putUnit(char* at, unsigned u, bool big) {
    at[0] = static_cast<char>(big ? u >> 8 : u & 0xFF);
    at[1] = static_cast<char>(big ? u & 0xFF : u >> 8);
}

// The UTF-16 searches take the byte order as an argument and must report the start of a whole
// unit, so the expected offset is twice the index.
TEST(SimdKernels, Utf16UnitsAreFoundAtEveryPositionAlignmentAndByteOrder) {
    using FindFn16 = const char* (*)(const char*, const char*, unsigned, bool);
    // Each finder with the units it finds (u: the unit placed).
    struct Finder {
        const char* name;
        Forms<FindFn16> forms;
        // The units placed in turn. Only findUnit is told which one to look for, and the others
        // ignore that argument and find by kind.
        std::vector<unsigned> units;
    };
    // The lambdas bring finders without a unit argument to the common signature. The order is
    // fixed, as the SSE2 forms are added by index. 0x0D0A, looked for as a unit, is the filler's
    // 0x0A0D with its bytes swapped.
    std::vector<Finder> finders = {
        {"findDelimiter",
         {{"scalar", [](const char* p, const char* e, unsigned,
                        bool big) { return simd16::scalar::findDelimiter(p, e, big); }},
          {"in use", [](const char* p, const char* e, unsigned,
                        bool big) { return simd16::findDelimiter(p, e, big); }}},
         {',', '\r', '\n'}},
        {"findUnit",
         {{"scalar", simd16::scalar::findUnit}, {"in use", simd16::findUnit}},
         {',', 'a' + 0x100, 0x3044, 0x0D0A}},
        {"findSurrogate",
         {{"scalar", [](const char* p, const char* e, unsigned,
                        bool big) { return simd16::scalar::findSurrogate(p, e, big); }},
          {"in use", [](const char* p, const char* e, unsigned,
                        bool big) { return simd16::findSurrogate(p, e, big); }}},
         {0xD800, 0xDBFF, 0xDC00, 0xDFFF}},
    };
#if defined(__SSE2__)
    finders[0].forms.emplace_back("sse2", [](const char* p, const char* e, unsigned, bool big) {
        return simd16::sse2::findDelimiter(p, e, big);
    });
    finders[1].forms.emplace_back("sse2", simd16::sse2::findUnit);
    finders[2].forms.emplace_back("sse2", [](const char* p, const char* e, unsigned, bool big) {
        return simd16::sse2::findSurrogate(p, e, big);
    });
#endif
    using LastFn = const char* (*)(const char*, const char*, bool);
    Forms<LastFn> last = {
        {"scalar", [](const char* b, const char* p,
                      bool big) { return simd16::scalar::lastDelimiterEnd(b, p, big); }},
        {"in use", simd16::lastDelimiterEnd}};
#if defined(__SSE2__)
    last.emplace_back("sse2", simd16::sse2::lastDelimiterEnd);
#endif
    for (bool big : {false, true}) {
        for (const auto& f : finders) {
            for (unsigned u : f.units) {
                // Compared as a string_view, since comparing two const char* would compare
                // addresses.
                const bool delimiter = f.name == std::string_view("findDelimiter");
                // Half the byte limit: 40 units are 80 bytes, the same span of steps as in the
                // byte tests.
                for (std::size_t len = 0; len <= kMaxLength / 2; ++len) {
                    const std::string text = unitFiller(len, big, u);
                    for (std::size_t align = 0; align < kPlacements; ++align) {
                        Placed in(text, align, static_cast<char>(u & 0xFF));
                        for (std::size_t i = 0; i <= len; ++i) {
                            if (i < len) putUnit(in.begin() + 2 * i, u, big);
                            // Eight units are 16 bytes, so the second copy falls in the next
                            // 16-byte step and must not be reported by the searches for the first.
                            if (i + 8 < len) putUnit(in.begin() + 2 * (i + 8), u, big);
                            for (const auto& [name, fn] : f.forms)
                                ASSERT_EQ(in.at(fn(in.begin(), in.end(), u, big)), 2 * i)
                                    << f.name << ", " << name << ", unit " << u << ", length "
                                    << len << ", align " << align << (big ? ", BE" : ", LE");
                            if (delimiter) {
                                // In bytes: with len 20 and i 3 the units 3 and 11 are delimiters,
                                // so the first is at 6 and the last ends at 2 * (3 + 9) = 24.
                                const std::size_t want = i == len      ? 0
                                                         : i + 8 < len ? 2 * (i + 9)
                                                                       : 2 * (i + 1);
                                for (const auto& [name, fn] : last)
                                    ASSERT_EQ(in.at(fn(in.begin(), in.end(), big)), want)
                                        << "lastDelimiterEnd, " << name << ", unit " << u
                                        << ", length " << len << ", align " << align
                                        << (big ? ", BE" : ", LE");
                            }
                            std::copy(text.begin(), text.end(), in.begin());
                        }
                    }
                }
            }
        }
    }
}

// Two kernels in one test: the search for a sequence of units, and the copy that turns comma units
// into LF units.
TEST(SimdKernels, Utf16TextsAreFoundPastNearMissesAndCommasBecomeLineFeeds) {
    using Fn = const char* (*)(const char*, const char*, std::string_view);
    Forms<Fn> finds = {{"scalar", simd16::scalar::findUnits}, {"in use", simd16::findUnits}};
    using CopyFn = void (*)(char*, const char*, std::size_t, bool);
    Forms<CopyFn> copies = {{"scalar", simd16::scalar::commasToLineFeeds},
                            {"in use", simd16::commasToLineFeeds}};
#if defined(__SSE2__)
    finds.emplace_back("sse2", simd16::sse2::findUnits);
    copies.emplace_back("sse2", simd16::sse2::commasToLineFeeds);
#endif
#if defined(QUONDEL_SIMD_AVX2)
    if (hasAvx2()) finds.emplace_back("avx2", simd16::avx2::findUnits);
#endif
    for (bool big : {false, true}) {
        // Builds a needle from unit values in the byte order under test, so the same values serve
        // both rounds.
        auto units = [big](std::initializer_list<unsigned> us) {
            std::string s(2 * us.size(), '\0');
            std::size_t k = 0;
            for (unsigned u : us) putUnit(&s[2 * k++], u, big);
            return s;
        };
        // The last needle is 9 units, or 18 bytes, and so longer than a 16-byte step.
        const std::string needles[] = {units({'a', 'n'}), units({0x6771, 0x4EAC}),
                                       units({'a', ',', 'b'}),
                                       units({'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'y'})};
        for (const std::string& needle : needles) {
            // The first and the last unit right, one in the middle (or the
            // last byte) wrong: no match.
            std::string nearMiss = needle;
            // The index is made even to hit the first byte of a middle unit: 6 bytes give 2 and 18
            // give 8. A needle of two units has no middle, so its last byte, 3, is changed.
            nearMiss[needle.size() > 4 ? needle.size() / 2 - (needle.size() / 2) % 2 : 3] ^= 1;
            for (std::size_t len = 0; len <= kMaxLength / 2; ++len) {
                for (std::size_t align : {std::size_t{0}, std::size_t{1}, std::size_t{15},
                                          kEndAtFence, kStartAtFence}) {
                    Placed in(std::string(2 * len, '.'), align, needle[0]);
                    for (std::size_t i = 0; i <= len; ++i) {
                        std::string text = unitFiller(len, big, 0);
                        // k is odd from the start and grows by an even number, so k - k % 2 is one
                        // less and near misses begin on whole units: at 0, then at size + 4 and so
                        // on.
                        for (std::size_t k = 1; k + nearMiss.size() <= text.size();
                             k += nearMiss.size() + 4)
                            text.replace(k - k % 2, nearMiss.size(), nearMiss);
                        if (2 * i + needle.size() <= text.size())
                            text.replace(2 * i, needle.size(), needle);
                        // A match at an odd offset is no match.
                        std::size_t want = text.find(needle);
                        // Goes on from the next byte and not from the end of the odd match, since
                        // a true match may overlap it.
                        while (want != std::string::npos && want % 2)
                            want = text.find(needle, want + 1);
                        std::copy(text.begin(), text.end(), in.begin());
                        for (const auto& [name, fn] : finds)
                            ASSERT_EQ(in.at(fn(in.begin(), in.end(), needle)),
                                      want == std::string::npos ? text.size() : want)
                                << name << ", length " << len << ", at " << i
                                << (big ? ", BE" : ", LE");
                    }
                }
            }
        }
        for (std::size_t len = 0; len <= kMaxLength / 2; ++len) {
            for (std::size_t align = 0; align < kPlacements; ++align) {
                std::string text = unitFiller(len, big, 0), want = text;
                // The same uneven pattern as in the byte test, counted in units: from 0 the places
                // are 0, 1, 3, 7, 11 and 15.
                for (std::size_t k = align % 5; k < len; k += 1 + k % 4) {
                    putUnit(&text[2 * k], ',', big);
                    putUnit(&want[2 * k], '\n', big);
                }
                Placed from(text, align, ',');
                for (const auto& [name, fn] : copies) {
                    // The remainder keeps the destination off the fences, so the guard bytes on
                    // both sides can be read after the copy.
                    Placed to(std::string(2 * len, '?'), (align * 7) % kAlignments, '#');
                    // The length is given in bytes, twice the number of units.
                    fn(to.begin(), from.begin(), 2 * len, big);
                    ASSERT_EQ(std::string(to.begin(), to.end()), want)
                        << name << ", length " << len;
                    ASSERT_EQ(to.end()[0], '#') << name << " wrote past the end";
                    ASSERT_EQ(to.begin()[-1], '#') << name << " wrote before the start";
                }
            }
        }
    }
}

// Tries the choice as a function of the setting and the best level, and then checks that the level
// in use agrees with it.
TEST(SimdDispatch, OnlyTheSettingScalarForcesTheScalarTwins) {
    const struct {
        // A null pointer stands for a variable that is not set, which is what getenv returns in
        // that case.
        const char* setting;
        Level best, want;
    } cases[] = {
        {nullptr, Level::Avx2, Level::Avx2},     {"scalar", Level::Avx2, Level::Scalar},
        {nullptr, Level::Avx512, Level::Avx512}, {"scalar", Level::Avx512, Level::Scalar},
        {"scalar", Level::Sse2, Level::Scalar},  {"", Level::Avx2, Level::Avx2},
        {"Scalar", Level::Sse2, Level::Sse2},  // the setting is exact
        {"avx2", Level::Sse2, Level::Sse2},    // nothing above what the processor runs
    };
    for (const auto& c : cases)
        EXPECT_EQ(simd::choose(c.setting, c.best), c.want) << (c.setting ? c.setting : "(unset)");
    // This process chose at start-up, from its own environment.
    EXPECT_EQ(simd::active(), simd::choose(std::getenv("QUONDEL_SIMD"), simd::best()));
    // Shows in the log which form the "in use" entries exercised. Under the setting scalar they
    // repeat the scalar twins.
    std::printf("kernel forms in use: %s\n", simd::active() == Level::Avx512 ? "AVX-512"
                                             : simd::active() == Level::Avx2 ? "AVX2"
                                             : simd::active() == Level::Sse2 ? "SSE2"
                                                                             : "scalar");
}

}  // namespace
