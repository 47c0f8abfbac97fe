// The width forms of "linwid" (full-width and half-width letters, spaces and
// kana, hiragana and katakana): each one table over code points, the kana
// form with its rule for a following sound mark, and the forms of one ValueA
// fused into as few passes over a line as apply them in order, in UTF-8 and
// on CP932 text kept in its own bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
    using Page = std::array<Out, 256>;

    template <class Keep, class Put>
    void runUtf8(const char* p, const char* e, Keep& keep, Put& put) const;
    template <class Keep, class Put>
    void runCp932(const char* p, const char* e, Keep& keep, Put& put) const;

    Text text_ = Text::Utf8;
    // How far to go past a byte that begins a character no form changes (the
    // character's length), 0 for one that begins a character that may change.
    std::array<std::uint8_t, 256> step_{};
    // UTF-8: by code point >> 8; CP932: the characters of two bytes by their
    // lead byte. Null where nothing changes.
    std::array<const Page*, 256> pages_{};
    Page single_{};  // CP932: the characters of one byte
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

template <class Keep, class Put>
void Pass::runUtf8(const char* p, const char* e, Keep& keep, Put& put) const {
    auto byte = [](const char* q) { return static_cast<unsigned char>(*q); };
    const char* kept = p;
    while (p < e) {
        for (unsigned s; p < e && (s = step_[byte(p)]) != 0;) p += s;
        if (p >= e) break;
        const unsigned c0 = byte(p);
        char32_t c;
        int n;
        if (c0 < 0x80) {
            c = c0;
            n = 1;
        } else if (c0 < 0xE0) {
            c = ((c0 & 0x1F) << 6) | (byte(p + 1) & 0x3F);
            n = 2;
        } else {
            // Four-byte characters are changed by no form: their lead bytes
            // are never marked.
            c = ((c0 & 0x0F) << 12) | ((byte(p + 1) & 0x3F) << 6) | (byte(p + 2) & 0x3F);
            n = 3;
        }
        if (joins_ && c >= 0xFF61 && c <= 0xFF9D && e - p >= 6 && byte(p + 3) == 0xEF &&
            byte(p + 4) == 0xBE && (byte(p + 5) == 0x9E || byte(p + 5) == 0x9F)) {
            const Out& j = joined_[c - 0xFF61][byte(p + 5) - 0x9E];
            if (j.n) {
                keep(kept, p);
                put(j);
                kept = p += 6;
                continue;
            }
        }
        const Page* page = pages_[c >> 8];
        if (page && (*page)[c & 0xFF].n) {
            keep(kept, p);
            put((*page)[c & 0xFF]);
            kept = p + n;
        }
        p += n;
    }
    if (kept < e) keep(kept, e);
}

template <class Keep, class Put>
void Pass::runCp932(const char* p, const char* e, Keep& keep, Put& put) const {
    auto byte = [](const char* q) { return static_cast<unsigned char>(*q); };
    const char* kept = p;
    while (p < e) {
        for (unsigned s; p < e && (s = step_[byte(p)]) != 0;) p += s;
        if (p >= e) break;
        const unsigned b = byte(p);
        if (const Page* page = pages_[b]) {  // a lead byte
            const Out& o = (*page)[byte(p + 1)];
            if (o.n) {
                keep(kept, p);
                put(o);
                kept = p + 2;
            }
            p += 2;
            continue;
        }
        if (joins_ && b >= 0xA1 && b <= 0xDD && e - p >= 2 &&
            (byte(p + 1) == 0xDE || byte(p + 1) == 0xDF)) {
            const Out& j = joined_[b - 0xA1][byte(p + 1) - 0xDE];
            if (j.n) {
                keep(kept, p);
                put(j);
                kept = p += 2;
                continue;
            }
        }
        const Out& o = single_[b];
        if (o.n) {
            keep(kept, p);
            put(o);
            kept = p + 1;
        }
        ++p;
    }
    if (kept < e) keep(kept, e);
}

}  // namespace quondel::width
