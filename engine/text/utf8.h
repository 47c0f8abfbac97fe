// Small UTF-8 helpers over byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quondel::utf8 {

inline bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// True when every byte of `s` is below 0x80.
inline bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Number of code points in a valid UTF-8 text.
std::size_t countCodePoints(std::string_view s);

// Byte length of the code point that starts at s[i] in a valid UTF-8 text.
inline std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Writes the UTF-8 form of code point `cp` (one to four bytes) at `o`;
// returns the end of it.
inline char* encode(char* o, char32_t cp) {
    if (cp < 0x80) {
        *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *o++ = static_cast<char>(0xC0 | (cp >> 6));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *o++ = static_cast<char>(0xE0 | (cp >> 12));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 | (cp >> 18));
        *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return o;
}

// Appends the UTF-8 form of code point `cp` to `out`.
inline void append(std::string& out, char32_t cp) {
    char form[4];
    out.append(form, encode(form, cp));
}

// Decodes the code point at s[i] (valid UTF-8) and advances i.
inline char32_t decodeAt(std::string_view s, std::size_t& i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    unsigned char c = b(0);
    char32_t cp;
    if (c < 0x80) {
        cp = c;
        i += 1;
    } else if (c < 0xE0) {
        cp = ((c & 0x1F) << 6) | (b(1) & 0x3F);
        i += 2;
    } else if (c < 0xF0) {
        cp = ((c & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        i += 3;
    } else {
        cp = ((c & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        i += 4;
    }
    return cp;
}

}  // namespace quondel::utf8
