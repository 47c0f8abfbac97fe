// What each processing keyword does with one record.
#pragma once

#include <string>
#include <string_view>

#include "engine/writing/record_writer.h"

namespace quondel {

// "strsrc": writes the record once for every position where `a` begins in it,
// overlapping occurrences included. An empty `a` begins at every character.
void searchRecord(std::string_view record, std::string_view a, RecordWriter& out);

// "strcng": for every occurrence of `a`, writes the record with that one
// occurrence replaced by `b`. An empty `a` puts `b` in front of each character.
void replaceRecord(std::string_view record, std::string_view a, std::string_view b,
                   RecordWriter& out);

// "endsep": writes each piece that ends with the separator, separator
// included; the text after the last separator is dropped.
void cutAfterSeparators(std::string_view record, std::string_view separator, RecordWriter& out);

// "chrsep": writes the text strictly between the first and the second
// separator, when there are two.
void textBetweenSeparators(std::string_view record, std::string_view separator, RecordWriter& out);

// "strpls": `a` in front of the record when `side` is "F", behind it when "B".
void affixRecord(std::string_view record, std::string_view a, std::string_view side,
                 RecordWriter& out);

// The same for every record of a span (see RecordReader::nextSpan); records
// that cannot give output are skipped without being split out.
void searchSpan(std::string_view span, std::string_view a, RecordWriter& out);
void replaceSpan(std::string_view span, std::string_view a, std::string_view b, RecordWriter& out);
void cutAfterSeparatorsInSpan(std::string_view span, std::string_view separator, RecordWriter& out);
void textBetweenSeparatorsInSpan(std::string_view span, std::string_view separator,
                                 RecordWriter& out);
void affixSpan(std::string_view span, std::string_view a, std::string_view side, RecordWriter& out);

// True when `s` is exactly one character (code point) long.
bool isOneCharacter(std::string_view s);

// Each record keyword as one type, made from the two value registers: what
// it does with one record, and with a run of records at once. A pass takes
// any of them (see runRecordPass).
struct SearchKeyword {  // "strsrc"
    struct Cp932;       // the same on CP932 bytes (cp932_keywords.h)
    struct Utf16;       // the same on UTF-16 units (utf16_keywords.h)
    std::string_view a;
    SearchKeyword(std::string_view a, std::string_view /*b*/) : a(a) {}
    void record(std::string_view r, RecordWriter& out) const { searchRecord(r, a, out); }
    void span(std::string_view s, RecordWriter& out) const { searchSpan(s, a, out); }
};

struct ReplaceKeyword {  // "strcng"
    struct Cp932;        // the same on CP932 bytes (cp932_keywords.h)
    struct Utf16;        // the same on UTF-16 units (utf16_keywords.h)
    std::string_view a, b;
    ReplaceKeyword(std::string_view a, std::string_view b) : a(a), b(b) {}
    void record(std::string_view r, RecordWriter& out) const { replaceRecord(r, a, b, out); }
    void span(std::string_view s, RecordWriter& out) const { replaceSpan(s, a, b, out); }
};

struct CutAfterSeparatorsKeyword {  // "endsep"
    struct Cp932;                   // the same on CP932 bytes (cp932_keywords.h)
    struct Utf16;                   // the same on UTF-16 units (utf16_keywords.h)
    std::string_view separator;
    CutAfterSeparatorsKeyword(std::string_view a, std::string_view /*b*/) : separator(a) {}
    void record(std::string_view r, RecordWriter& out) const {
        cutAfterSeparators(r, separator, out);
    }
    void span(std::string_view s, RecordWriter& out) const {
        cutAfterSeparatorsInSpan(s, separator, out);
    }
};

struct TextBetweenSeparatorsKeyword {  // "chrsep"
    struct Cp932;                      // the same on CP932 bytes (cp932_keywords.h)
    struct Utf16;                      // the same on UTF-16 units (utf16_keywords.h)
    std::string_view separator;
    TextBetweenSeparatorsKeyword(std::string_view a, std::string_view /*b*/) : separator(a) {}
    void record(std::string_view r, RecordWriter& out) const {
        textBetweenSeparators(r, separator, out);
    }
    void span(std::string_view s, RecordWriter& out) const {
        textBetweenSeparatorsInSpan(s, separator, out);
    }
};

struct AffixKeyword {  // "strpls"
    struct Cp932;      // the same on CP932 bytes (cp932_keywords.h)
    struct Utf16;      // the same on UTF-16 units (utf16_keywords.h)
    std::string_view a, side;
    AffixKeyword(std::string_view a, std::string_view b) : a(a), side(b) {}
    void record(std::string_view r, RecordWriter& out) const { affixRecord(r, a, side, out); }
    void span(std::string_view s, RecordWriter& out) const { affixSpan(s, a, side, out); }
};

}  // namespace quondel

// Each keyword's CP932 and UTF-16 forms, defined in their own files: a pass
// over a keyword type (see runRecordPass) sees them whole.
#include "engine/keywords/cp932_keywords.h"  // IWYU pragma: export
#include "engine/keywords/utf16_keywords.h"  // IWYU pragma: export
