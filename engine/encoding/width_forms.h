// The width forms of "linwid" (full-width and half-width letters, spaces and
// kana, hiragana and katakana): each one table over code points, the kana
// form with its rule for a following sound mark, and the forms of one ValueA
// fused into as few passes over a line as apply them in order, in UTF-8 and
// on CP932 text kept in its own bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kernels/byte_ranges.h"
#include "engine/kernels/simd.h"

namespace quondel::width {

enum class Form : std::uint8_t {
    Ascii,       // full-width ASCII to ASCII
    WideAscii,   // ASCII (not the space) to full-width
    Space,       // the ideographic space to the ASCII space
    WideSpace,   // the other way
    Kana,        // half-width katakana to full-width, sound marks joined
    NarrowKana,  // full-width katakana to half-width
    Katakana,    // hiragana to katakana
    Hiragana,    // katakana to hiragana
};

// Reads ValueA's words (separated by spaces or tabs, in any letter case) as
// forms, in order. False when there is no word, with `bad` empty, or when a
// word names no form, with `bad` that word.
bool parseForms(std::string_view valueA, std::vector<Form>& forms, std::string& bad);

// True when a form writes text that is not ASCII in place of ASCII.
bool widensAscii(const std::vector<Form>& forms);

// What a character becomes: `n` bytes of `b`, or (n == 0) itself, or (n ==
// kUnencodable) a character `bad` that the text's encoding cannot hold.
struct Out {
    std::uint8_t n = 0;
    char b[7] = {};
    char32_t bad = 0;
};
inline constexpr std::uint8_t kUnencodable = 0xFF;

struct PassForms;

using simd::ByteRange;

// One pass over text that applies some forms at once: a table for every
// character, and for the half-width kana of a kana form what they become with
// a following sound mark.
class Pass {
public:
    enum class Text { Utf8, Cp932 };

    // Calls keep(b, e) for each run [b, e) of [p, e) that stays as it is and
    // put(out) for what each changed character becomes, in order. [p, e) is
    // valid text that begins where a character begins and holds whole
    // characters.
    template <class Keep, class Put>
    void run(const char* p, const char* e, Keep&& keep, Put&& put) const {
        if (text_ == Text::Utf8)
            runUtf8(p, e, keep, put);
        else
            runCp932(p, e, keep, put);
    }

private:
    friend Pass buildPass(const PassForms& forms, Text text);
    friend void setRanges(Pass& pass);
    using Page = std::array<Out, 256>;

    template <class Keep, class Put>
    void runUtf8(const char* p, const char* e, Keep& keep, Put& put) const;
    template <class Keep, class Put>
    void runCp932(const char* p, const char* e, Keep& keep, Put& put) const;
    template <class Keep, class Put>
    const char* oneUtf8(const char* at, const char* e, const char*& kept, Keep& keep,
                        Put& put) const;
    template <class Keep, class Put>
    const char* oneCp932(const char* at, const char* e, const char*& kept, Keep& keep,
                         Put& put) const;

    Text text_ = Text::Utf8;
    // How far to go past a byte that begins a character no form changes (the
    // character's length), 0 for one that begins a character that may change.
    std::array<std::uint8_t, 256> step_{};
    // UTF-8: by code point >> 8; CP932: the characters of two bytes by their
    // lead byte. Null where nothing changes.
    std::array<const Page*, 256> pages_{};
    Page single_{};  // CP932: the characters of one byte
    // The bytes of step_ 0 as up to four ranges (the first repeated to make
    // four), for the vector scan; 0 when they take more.
    std::array<ByteRange, 4> ranges_{};
    int vectorRanges_ = 0;
    // CP932: the second bytes of the pairs that change, the same way; every
    // byte when they take more than four ranges.
    std::array<ByteRange, 4> seconds_{};
    std::vector<std::unique_ptr<Page>> owned_;
    // A half-width kana (by its offset from U+FF61, or from byte 0xA1)
    // followed by the voiced or semi-voiced mark: n == 0 when they do not join.
    bool joins_ = false;
    std::array<std::array<Out, 2>, 63> joined_{};
};

// The passes of a ValueA's forms, in the order they are applied; usually one.
class Forms {
public:
    Forms(const std::vector<Form>& forms, Pass::Text text);
    const std::vector<Pass>& passes() const { return passes_; }

private:
    std::vector<Pass> passes_;
};

// What the character at `at` becomes (put, after keep of the text before it
// since `kept`); returns where the next character begins.
template <class Keep, class Put>
__attribute__((always_inline)) inline const char* Pass::oneUtf8(const char* at, const char* e,
                                                                const char*& kept, Keep& keep,
                                                                Put& put) const {
    auto byte = [](const char* q) { return static_cast<unsigned char>(*q); };
    const unsigned c0 = byte(at);
    char32_t c;
    int n;
    if (c0 < 0x80) {
        c = c0;
        n = 1;
    } else if (c0 < 0xE0) {
        c = ((c0 & 0x1F) << 6) | (byte(at + 1) & 0x3F);
        n = 2;
    } else {
        // Four-byte characters are changed by no form: their lead bytes are
        // never looked at.
        c = ((c0 & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
        n = 3;
    }
    if (joins_ && c >= 0xFF61 && c <= 0xFF9D && e - at >= 6 && byte(at + 3) == 0xEF &&
        byte(at + 4) == 0xBE && (byte(at + 5) == 0x9E || byte(at + 5) == 0x9F)) {
        const Out& j = joined_[c - 0xFF61][byte(at + 5) - 0x9E];
        if (j.n) {
            keep(kept, at);
            put(j);
            return kept = at + 6;
        }
    }
    const Page* page = pages_[c >> 8];
    if (page && (*page)[c & 0xFF].n) {
        keep(kept, at);
        put((*page)[c & 0xFF]);
        kept = at + n;
    }
    return at + n;
}

template <class Keep, class Put>
__attribute__((always_inline)) inline const char* Pass::oneCp932(const char* at, const char* e,
                                                                 const char*& kept, Keep& keep,
                                                                 Put& put) const {
    auto byte = [](const char* q) { return static_cast<unsigned char>(*q); };
    const unsigned b = byte(at);
    if (const Page* page = pages_[b]) {  // a lead byte
        const Out& o = (*page)[byte(at + 1)];
        if (o.n) {
            keep(kept, at);
            put(o);
            kept = at + 2;
        }
        return at + 2;
    }
    if (joins_ && b >= 0xA1 && b <= 0xDD && e - at >= 2 &&
        (byte(at + 1) == 0xDE || byte(at + 1) == 0xDF)) {
        const Out& j = joined_[b - 0xA1][byte(at + 1) - 0xDE];
        if (j.n) {
            keep(kept, at);
            put(j);
            return kept = at + 2;
        }
    }
    const Out& o = single_[b];
    if (o.n) {
        keep(kept, at);
        put(o);
        kept = at + 1;
    }
    return at + 1;
}

template <class Keep, class Put>
void Pass::runUtf8(const char* p, const char* e, Keep& keep, Put& put) const {
    const char* kept = p;
#if defined(__SSE2__)
    // Only a marked byte begins a character that may change, and a marked
    // byte is never inside another character: 64 bytes are looked at at once.
    if (vectorRanges_ > 0 && simd::active() != simd::Level::Scalar) {
        const char* next = p;  // where the next character not yet seen begins
        const simd::sse2::Ranges<4> marked(ranges_.data());
        for (; e - p >= 64; p += 64)
            for (std::uint64_t hits = marked(p); hits; hits &= hits - 1) {
                const char* at = p + __builtin_ctzll(hits);
                if (at >= next) next = oneUtf8(at, e, kept, keep, put);
            }
        p = std::max(p, next);
    }
#endif
    auto byte = [](const char* q) { return static_cast<unsigned char>(*q); };
    while (p < e) {
        for (unsigned s; p < e && (s = step_[byte(p)]) != 0;) p += s;
        if (p >= e) break;
        p = oneUtf8(p, e, kept, keep, put);
    }
    if (kept < e) keep(kept, e);
}

template <class Keep, class Put>
void Pass::runCp932(const char* p, const char* e, Keep& keep, Put& put) const {
    const char* kept = p;
#if defined(__SSE2__)
    // A marked byte may be the second of a pair: where characters begin is
    // worked out for 64 bytes at once. A byte that cannot begin a pair ends
    // a character, so each run of bytes that can begins a character, and
    // pairs up from there.
    if (vectorRanges_ > 0 && simd::active() != simd::Level::Scalar) {
        static constexpr ByteRange kLeadCapable[] = {{0x81, 0x9F - 0x81}, {0xE0, 0xFC - 0xE0}};
        constexpr std::uint64_t kEven = 0x5555555555555555ULL;
        const char* next = p;
        const simd::sse2::Ranges<4> marked(ranges_.data());
        const simd::sse2::Ranges<2> leadCapable(kLeadCapable);
        std::uint64_t inPair = 0;  // the first byte is the second of a pair
        const simd::sse2::Ranges<4> changedSeconds(seconds_.data());
        // 65 bytes: the second byte of a pair that begins at the 64th.
        for (; e - p >= 65; p += 64) {
            const std::uint64_t capable = leadCapable(p);
            const std::uint64_t lead = capable & ~inPair;
            const std::uint64_t runStarts = lead & ~(lead << 1);
            const std::uint64_t fromEven = lead & ~(lead + (runStarts & kEven));
            const std::uint64_t leads = (fromEven & kEven) | (lead & ~fromEven & ~kEven);
            const std::uint64_t seconds = (leads << 1) | inPair;
            inPair = leads >> 63;
            // A pair is looked up only when its second byte is one of a pair
            // that changes (most hiragana are not, in a lead byte's page
            // that holds full-width letters).
            const std::uint64_t starts = marked(p) & ~seconds;
            for (std::uint64_t hits = (starts & ~capable) | (starts & changedSeconds(p + 1)); hits;
                 hits &= hits - 1) {
                const char* at = p + __builtin_ctzll(hits);
                if (at >= next) next = oneCp932(at, e, kept, keep, put);
            }
        }
        p = std::max(p + inPair, next);
    }
#endif
    auto byte = [](const char* q) { return static_cast<unsigned char>(*q); };
    while (p < e) {
        for (unsigned s; p < e && (s = step_[byte(p)]) != 0;) p += s;
        if (p >= e) break;
        p = oneCp932(p, e, kept, keep, put);
    }
    if (kept < e) keep(kept, e);
}

}  // namespace quondel::width
