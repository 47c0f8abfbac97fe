// The record keywords on CP932 text kept in the bytes it was read in: search
// texts encoded once and found only where a character begins, in every code
// CP932 has for each of their characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/keywords/keywords.h"
#include "engine/writing/record_writer.h"

namespace quondel {

// True when every byte of `s` is below 0x80.
inline bool isAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

namespace cp932text {

// A byte that begins a pair when a character begins at it; as the second
// byte of a pair it may be any of these too.
inline bool isLeadCapable(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
inline bool isLeadCapable(char c) { return isLeadCapable(static_cast<unsigned char>(c)); }

// True when a character begins at `at`, in valid CP932 text in which a
// character begins at `begin` (at or before `at`): the lead-capable bytes
// right before `at` pair up. A byte that cannot be a lead ends a character,
// so the count stops there.
inline bool startsCharacter(const char* begin, const char* at) {
    const char* p = at;
    while (p > begin && isLeadCapable(p[-1])) --p;
    return ((at - p) & 1) == 0;
}

// The number of characters of valid CP932 text.
std::size_t countCharacters(std::string_view s);

// A search text, encoded once, found where a character of a record begins.
class SearchText {
public:
    // `utf8` as the script holds it.
    explicit SearchText(std::string_view utf8);

    bool empty() const { return bytes_.empty() && !never_; }
    // A character of it has no code that reads back as that character: it
    // is found in no CP932 text.
    bool never() const { return never_; }
    // Its bytes (each character in the code iconv gives it), as long as any
    // form of it found.
    std::string_view bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    // A character of it has more than one code.
    bool anyCode() const { return anyCode_; }

    // The first position at or after `from` where it begins in `record`
    // (a character begins at `from`, or at `from - 1`), or npos. Not for an
    // empty or never-found text.
    std::size_t find(std::string_view record, std::size_t from) const;

private:
    bool matchesAt(std::string_view record, std::size_t at) const;

    std::string bytes_;
    bool never_ = false;
    bool anyCode_ = false;
};

}  // namespace cp932text

// The CP932 forms of the record keywords (see keywords.h), made once a pass
// knows its input is CP932. `bringsText`: the keyword writes text of the
// script's that is not ASCII, so the pass must know the input's encoding
// before it writes anything. Such a text without a CP932 form is an error
// when it is first written, as it is for a decoded file.

struct SearchKeyword::Cp932 {
    cp932text::SearchText a;
    static bool bringsText(const SearchKeyword&) { return false; }
    explicit Cp932(const SearchKeyword& k) : a(k.a) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

struct ReplaceKeyword::Cp932 {
    cp932text::SearchText a;
    std::string b;
    char32_t badInB = 0;  // a character of b without a CP932 form
    static bool bringsText(const ReplaceKeyword& k) { return !isAscii(k.b); }
    explicit Cp932(const ReplaceKeyword& k);
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

struct CutAfterSeparatorsKeyword::Cp932 {
    cp932text::SearchText separator;
    bool oneCharacter;
    static bool bringsText(const CutAfterSeparatorsKeyword&) { return false; }
    explicit Cp932(const CutAfterSeparatorsKeyword& k)
        : separator(k.separator), oneCharacter(isOneCharacter(k.separator)) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

struct TextBetweenSeparatorsKeyword::Cp932 {
    cp932text::SearchText separator;
    bool oneCharacter;
    static bool bringsText(const TextBetweenSeparatorsKeyword&) { return false; }
    explicit Cp932(const TextBetweenSeparatorsKeyword& k)
        : separator(k.separator), oneCharacter(isOneCharacter(k.separator)) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

struct AffixKeyword::Cp932 {
    std::string a;
    std::string_view side;
    char32_t badInA = 0;  // a character of a without a CP932 form
    static bool bringsText(const AffixKeyword& k) { return !isAscii(k.a); }
    explicit Cp932(const AffixKeyword& k);
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

}  // namespace quondel
