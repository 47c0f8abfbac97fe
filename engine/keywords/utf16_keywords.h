// The record keywords on UTF-16 text kept in its own units: search texts
// encoded once and found only at unit boundaries, characters counted (a
// surrogate pair as one) only where a keyword needs positions.
#pragma once

#include <string>
#include <string_view>

#include "engine/keywords/keywords.h"
#include "engine/writing/record_writer.h"

namespace quondel {

namespace utf16text {

// `utf8` (valid UTF-8) in UTF-16 of the given byte order.
std::string encode(std::string_view utf8, bool big);

// A text in UTF-16 units of one byte order, found in records at unit
// boundaries only. A surrogate unit never equals a unit that is not one, so
// a text found begins and ends on whole characters.
class SearchText {
public:
    SearchText(std::string_view utf8, bool big) : units_(encode(utf8, big)), big_(big) {}

    bool empty() const { return units_.empty(); }
    std::string_view units() const { return units_; }
    std::size_t size() const { return units_.size(); }
    bool holdsDelimiter() const;

    // The first place at or after `from` (a unit boundary) where it begins in
    // [p, e), or e. Not for an empty text.
    const char* find(const char* p, const char* e) const;
    // The same as an offset into `record`, or npos.
    std::size_t find(std::string_view record, std::size_t from) const {
        if (from > record.size() || units_.size() > record.size() - from)
            return std::string_view::npos;
        const char* e = record.data() + record.size();
        const char* hit = find(record.data() + from, e);
        return hit == e ? std::string_view::npos : static_cast<std::size_t>(hit - record.data());
    }

private:
    std::string units_;
    bool big_;
};

}  // namespace utf16text

// The UTF-16 forms of the record keywords (see keywords.h), made once a pass
// knows its input is UTF-16 and in which byte order; the text they write is
// in that order. UTF-16 holds every character, so nothing the script brings
// can fail to be written.

struct SearchKeyword::Utf16 {
    utf16text::SearchText a;
    bool big;
    Utf16(const SearchKeyword& k, bool big) : a(k.a, big), big(big) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

struct ReplaceKeyword::Utf16 {
    utf16text::SearchText a;
    std::string b;
    bool big;
    Utf16(const ReplaceKeyword& k, bool big)
        : a(k.a, big), b(utf16text::encode(k.b, big)), big(big) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

struct CutAfterSeparatorsKeyword::Utf16 {
    utf16text::SearchText separator;
    bool oneCharacter;
    bool big;
    Utf16(const CutAfterSeparatorsKeyword& k, bool big)
        : separator(k.separator, big), oneCharacter(isOneCharacter(k.separator)), big(big) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

struct TextBetweenSeparatorsKeyword::Utf16 {
    utf16text::SearchText separator;
    bool oneCharacter;
    bool big;
    Utf16(const TextBetweenSeparatorsKeyword& k, bool big)
        : separator(k.separator, big), oneCharacter(isOneCharacter(k.separator)), big(big) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

struct AffixKeyword::Utf16 {
    std::string a;
    std::string_view side;
    bool big;
    Utf16(const AffixKeyword& k, bool big)
        : a(utf16text::encode(k.a, big)), side(k.side), big(big) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

}  // namespace quondel
