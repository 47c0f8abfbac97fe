// The byte kernels: every vector form against its scalar twin and a known
// answer, at every alignment, every position of the byte looked for and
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

namespace simd = quondel::simd;
using simd::Level;

namespace {

// Where a text is placed: `align` bytes past a 64-byte boundary with 64
// bytes of a guard byte before and after it (a kernel that looks outside the
// text finds the guard and gives a wrong answer), or right against a page
// that cannot be read (a kernel that reads outside the text crashes).
constexpr std::size_t kAlignments = 32;
constexpr std::size_t kEndAtFence = kAlignments, kStartAtFence = kAlignments + 1;
constexpr std::size_t kPlacements = kAlignments + 2;

class Placed {
public:
    Placed(std::string_view text, std::size_t placement, char guard) {
        const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t room = (text.size() + 256 + page - 1) / page * page;
        size_ = room + 2 * page;
        void* map =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
        map_ = static_cast<char*>(map);
        ::mprotect(map_, page, PROT_NONE);
        ::mprotect(map_ + page + room, page, PROT_NONE);
        std::fill(map_ + page, map_ + page + room, guard);
        if (placement == kEndAtFence)
            begin_ = map_ + page + room - text.size();
        else if (placement == kStartAtFence)
            begin_ = map_ + page;
        else
            begin_ = map_ + page + 64 + placement;
        std::copy(text.begin(), text.end(), begin_);
        end_ = begin_ + text.size();
    }
    ~Placed() { ::munmap(map_, size_); }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;

    char* begin() { return begin_; }
    char* end() { return end_; }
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
    static const std::string bytes = "a+\x0b\x0c\xAC\x8A\x8D\xE3\x2E\x0e\t \"/\x80\xFF";
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) {
        const char c = bytes[(i * 7) % bytes.size()];
        if (c != avoid) s += c;
    }
    return s;
}

bool hasAvx2() { return simd::best() == Level::Avx2; }

template <class Fn>
using Forms = std::vector<std::pair<const char*, Fn>>;

// Lengths 0 to 80 cover every position within the 16-, 32- and 64-byte steps
// and the scalar ends after them.
constexpr std::size_t kMaxLength = 80;
// Where the second special byte goes, after (or before) the first one.
constexpr std::size_t kSecondAfter[] = {0, 1, 15, 16, 33};

using FindFn = const char* (*)(const char*, const char*);

TEST(SimdKernels, TheFirstAndTheLastDelimiterAreFoundAtEveryPositionAndAlignment) {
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
                Placed in(text, align, '\n');
                char* t = in.begin();
                // i == len: no delimiter at all.
                for (std::size_t i = 0; i <= len; ++i) {
                    for (std::size_t after : kSecondAfter) {
                        const std::size_t j = i + after;
                        if (i < len) t[i] = delimiter;
                        if (after > 0 && j < len) t[j] = ',';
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

TEST(SimdKernels, AByteIsFoundAtEveryPositionAndAlignment) {
    using Fn = const char* (*)(const char*, const char*, char);
    Forms<Fn> forms = {{"scalar", simd::scalar::findByte}, {"in use", simd::findByte}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", simd::sse2::findByte);
#endif
    for (char c : {'"', '/', '\xE3', '\0'}) {
        for (std::size_t len = 0; len <= kMaxLength; ++len) {
            const std::string text = filler(len, c);
            for (std::size_t align = 0; align < kPlacements; ++align) {
                Placed in(text, align, c);
                char* t = in.begin();
                for (std::size_t i = 0; i <= len; ++i) {
                    if (i < len) t[i] = c;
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

TEST(SimdKernels, EveryDelimiterAndSeparatorIsVisitedInOrder) {
    using Visits = std::vector<std::size_t>;
    using Fn = void (*)(Placed&, char, Visits&);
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
    for (char c : {'/', '\t', '\xE3'}) {
        for (std::size_t len = 0; len <= kMaxLength; ++len) {
            const std::string text = filler(len, c);
            for (std::size_t align = 0; align < kPlacements; ++align) {
                Placed in(text, align, c);
                char* t = in.begin();
                for (std::size_t i = 0; i <= len; ++i) {
                    for (std::size_t after : kSecondAfter) {
                        Visits want, got;
                        if (i < len) t[i] = c, want.push_back(i);
                        if (after > 0 && i + after < len)
                            t[i + after] = '\r', want.push_back(i + after);
                        for (const auto& [name, fn] : forms) {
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

TEST(SimdKernels, AnAsciiRunEndsAtTheFirstByteFromEightyOn) {
    using Fn = std::size_t (*)(const char*, std::size_t);
    Forms<Fn> forms = {{"scalar", simd::scalar::asciiRunEnd}, {"in use", simd::asciiRunEnd}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", simd::sse2::asciiRunEnd);
#endif
    const std::string ascii = "abc\x7F\x01,\n\"0";
    for (char high : {'\x80', '\xE3', '\xFF'}) {
        for (std::size_t len = 0; len <= kMaxLength; ++len) {
            std::string text;
            for (std::size_t k = 0; k < len; ++k) text += ascii[k % ascii.size()];
            for (std::size_t align = 0; align < kPlacements; ++align) {
                Placed in(text, align, high);
                for (std::size_t i = 0; i <= len; ++i) {
                    if (i < len) in.begin()[i] = high;
                    for (const auto& [name, fn] : forms)
                        ASSERT_EQ(fn(in.begin(), len), i)
                            << name << ", length " << len << ", align " << align;
                    if (i < len) in.begin()[i] = text[i];
                }
            }
        }
    }
}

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
            for (std::size_t k = align % 5; k < len; k += 1 + k % 4) text[k] = ',', want[k] = '\n';
            Placed from(text, align, ',');
            for (const auto& [name, fn] : forms) {
                Placed to(std::string(len, '?'), (align * 7) % kAlignments, '#');
                fn(to.begin(), from.begin(), len);
                ASSERT_EQ(std::string(to.begin(), to.end()), want) << name << ", length " << len;
                ASSERT_EQ(to.end()[0], '#') << name << " wrote past the end";
                ASSERT_EQ(to.begin()[-1], '#') << name << " wrote before the start";
            }
        }
    }
}

TEST(SimdKernels, TextsAreFoundPastNearMissesOnEitherSideOfTheLongTextSearch) {
    using Fn = const char* (*)(const char*, const char*, std::string_view);
    Forms<Fn> forms = {{"scalar", simd::scalar::findText}, {"in use", simd::findText}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", simd::sse2::findText);
#endif
#if defined(QUONDEL_SIMD_AVX2)
    if (hasAvx2()) forms.emplace_back("avx2", simd::avx2::findText);
#endif
    // Lengths around the 32-byte step and around 256, where the search of a
    // long stretch takes over.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 72; ++n) lengths.push_back(n);
    for (std::size_t n = 250; n <= 262; ++n) lengths.push_back(n);
    const std::string needles[] = {"an", "東京", "a,b", "abcdefgh", std::string(33, 'x') + "y"};
    for (const std::string& needle : needles) {
        // The first and the last byte right and one in the middle wrong (of
        // two bytes, the last wrong): no match.
        std::string nearMiss = needle;
        if (needle.size() > 2)
            nearMiss[needle.size() / 2] ^= 1;
        else
            nearMiss[1] ^= 1;
        for (std::size_t len : lengths) {
            for (std::size_t align :
                 {std::size_t{0}, std::size_t{1}, std::size_t{31}, kEndAtFence, kStartAtFence}) {
                Placed in(std::string(len, '.'), align, needle[0]);
                for (std::size_t i = 0; i <= len; ++i) {
                    std::string text(len, '.');
                    for (std::size_t k = 0; k + nearMiss.size() <= len; k += nearMiss.size() + 3)
                        text.replace(k, nearMiss.size(), nearMiss);
                    if (i + needle.size() <= len) text.replace(i, needle.size(), needle);
                    const std::size_t want = std::string_view(text).find(needle);
                    std::copy(text.begin(), text.end(), in.begin());
                    for (const auto& [name, fn] : forms)
                        ASSERT_EQ(in.at(fn(in.begin(), in.end(), needle)),
                                  want == std::string_view::npos ? len : want)
                            << name << ", needle " << needle << ", length " << len << ", at " << i;
                    if (len > 100) i += 6;  // fewer positions in the long texts
                }
            }
        }
    }
}

// Broken sequences, with the offset of the byte where the check must stop.
struct Broken {
    std::string bytes;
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

TEST(SimdKernels, Utf8IsCheckedAlikeWithAFaultAtEveryPosition) {
    using Fn = simd::Utf8Check (*)(std::string_view);
    Forms<Fn> forms = {{"scalar", [](std::string_view s) { return simd::scalar::checkUtf8(s); }},
                       {"in use", simd::checkUtf8}};
#if defined(QUONDEL_SIMD_AVX2)
    if (hasAvx2()) forms.emplace_back("avx2", simd::avx2::checkUtf8);
#endif
    // ASCII stretches longer than a 64-byte chunk around mixed characters.
    std::string base(70, 'a');
    std::vector<std::size_t> boundaries;
    for (int k = 0; k < 4; ++k) base += "東京ｱé😀〒x";
    base += std::string(66, 'b');
    for (std::size_t i = 0; i < base.size(); ++i)
        if ((static_cast<unsigned char>(base[i]) & 0xC0) != 0x80) boundaries.push_back(i);
    auto check = [&](const std::string& s, std::size_t align, simd::Utf8Check want,
                     const std::string& what) {
        Placed in(s, align, '\x80');
        const std::string_view v(in.begin(), s.size());
        for (const auto& [name, fn] : forms) {
            const auto got = fn(v);
            ASSERT_EQ(got.validEnd, want.validEnd) << name << ": " << what;
            ASSERT_EQ(got.invalid, want.invalid) << name << ": " << what;
        }
    };
    check(base, 0, {base.size(), false}, "valid");
    for (std::size_t cut = 0; cut <= base.size(); ++cut) {
        // Cut anywhere, even inside a character: what is complete is valid.
        std::size_t end = cut;
        while (end < base.size() && (static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) --end;
        check(base.substr(0, cut), cut % kPlacements, {end, false},
              "cut at " + std::to_string(cut));
    }
    for (const auto& broken : kBroken) {
        for (std::size_t i : boundaries) {
            const std::string s = base.substr(0, i) + broken.bytes + base.substr(i);
            for (std::size_t align : {std::size_t{0}, std::size_t{5}, kEndAtFence}) {
                // Followed by a whole character or ASCII: invalid where it breaks.
                check(s, align, {i + broken.fault, true}, "fault at " + std::to_string(i));
                // The same text ending at each 64-byte chunk's edge.
                for (std::size_t end : {std::size_t{64}, std::size_t{128}, i + broken.fault + 1}) {
                    if (end > s.size() || end <= i + broken.fault) continue;
                    const std::string head = s.substr(0, end);
                    check(head, align, simd::scalar::checkUtf8(head),
                          "fault at " + std::to_string(i) + ", end " + std::to_string(end));
                }
            }
        }
        // Inside a character too: the vector forms must agree with the twin.
        for (std::size_t i = 0; i <= base.size(); ++i) {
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
    for (int k = 0; k < 3; ++k)
        for (std::string_view p : pieces) s += p;
    return s + std::string(66, 'b');
}

// Where each character of CP932 text begins.
std::vector<std::size_t> cp932Starts(const std::string& s) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < s.size();) {
        at.push_back(i);
        const auto c = static_cast<unsigned char>(s[i]);
        i += (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
    }
    return at;
}

TEST(SimdKernels, Cp932IsCheckedAlikeWithAFaultAtEveryPosition) {
    using Fn = simd::Utf8Check (*)(std::string_view);
    Forms<Fn> forms = {{"scalar", [](std::string_view s) { return simd::scalar::checkCp932(s); }},
                       {"in use", simd::checkCp932}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", simd::sse2::checkCp932);
#endif
#if defined(QUONDEL_SIMD_AVX2)
    if (hasAvx2()) forms.emplace_back("avx2", simd::avx2::checkCp932);
#endif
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
    for (std::size_t align = 0; align < kPlacements; ++align)
        check(base, align, {base.size(), false}, "valid, placement " + std::to_string(align));
    for (std::size_t cut = 0; cut <= base.size(); ++cut) {
        // Cut anywhere, even inside a pair: what is complete is valid.
        const std::size_t end = *(std::upper_bound(starts.begin(), starts.end(), cut) - 1);
        const bool whole =
            std::binary_search(starts.begin(), starts.end(), cut) || cut == base.size();
        check(base.substr(0, cut), cut % kPlacements, {whole ? cut : end, false},
              "cut at " + std::to_string(cut));
    }
    // Each fault: its bytes, and how far into them the fault lies.
    const struct {
        std::string_view bytes;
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
    };
    for (const auto& b : broken) {
        for (std::size_t i : starts) {
            const std::string s = base.substr(0, i) + std::string(b.bytes) + base.substr(i);
            for (std::size_t align : {std::size_t{0}, std::size_t{5}, kEndAtFence})
                check(s, align, {i + b.fault, true}, "fault at " + std::to_string(i));
        }
        // Inside a pair too: the vector forms must agree with the twin.
        for (std::size_t i = 0; i <= base.size(); ++i) {
            const std::string s = base.substr(0, i) + std::string(b.bytes) + base.substr(i);
            check(s, i % kPlacements, simd::scalar::checkCp932(s),
                  "inserted at " + std::to_string(i));
        }
    }
}

TEST(SimdDispatch, OnlyTheSettingScalarForcesTheScalarTwins) {
    const struct {
        const char* setting;
        Level best, want;
    } cases[] = {
        {nullptr, Level::Avx2, Level::Avx2},    {"scalar", Level::Avx2, Level::Scalar},
        {"scalar", Level::Sse2, Level::Scalar}, {"", Level::Avx2, Level::Avx2},
        {"Scalar", Level::Sse2, Level::Sse2},  // the setting is exact
        {"avx2", Level::Sse2, Level::Sse2},    // nothing above what the processor runs
    };
    for (const auto& c : cases)
        EXPECT_EQ(simd::choose(c.setting, c.best), c.want) << (c.setting ? c.setting : "(unset)");
    // This process chose at start-up, from its own environment.
    EXPECT_EQ(simd::active(), simd::choose(std::getenv("QUONDEL_SIMD"), simd::best()));
    std::printf("kernel forms in use: %s\n", simd::active() == Level::Avx2   ? "AVX2"
                                             : simd::active() == Level::Sse2 ? "SSE2"
                                                                             : "scalar");
}

}  // namespace
