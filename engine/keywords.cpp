/*
 * Turns one record, or a span of them, into zero or more outputs handed to a RecordWriter. The
 * record functions match and cut through findFrom, which compares plain bytes; the span functions
 * decide which records to visit and pass each one to its record function. Nothing is kept between
 * calls, and the pieces handed to the writer are views into the caller's record and arguments.
 */
#include "keywords.h"

#include <string.h>

#include "record_scan.h"
#include "utf8.h"

namespace quondel {

namespace {

// The first occurrence of `needle` (non-empty) in hay[from...], or npos.
inline std::size_t findFrom(std::string_view hay, std::string_view needle, std::size_t from) {
    // After a one-byte match on the last byte the next search starts at hay.size(); this test ends
    // it there, and also keeps hay.size() - from below from wrapping around.
    if (from + needle.size() > hay.size()) return std::string_view::npos;
    const char* base = hay.data();
    const void* hit;
    if (needle.size() == 1)
        hit = std::memchr(base + from, needle[0], hay.size() - from);
    else
        hit = ::memmem(base + from, hay.size() - from, needle.data(), needle.size());
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base)
               : std::string_view::npos;
}

}  // namespace

bool isOneCharacter(std::string_view s) {
    // Compares the length told by the first byte with the whole size, so the bytes after the first
    // are not checked.
    return !s.empty() && utf8::sequenceLength(static_cast<unsigned char>(s[0])) == s.size();
}

void searchRecord(std::string_view record, std::string_view a, RecordWriter& out) {
    if (record.empty()) return;
    if (a.empty()) {
        // With no needle to look for, characters are counted instead: "abc" is written three
        // times.
        for (std::size_t n = utf8::countCodePoints(record); n > 0; --n) out.write(record);
        return;
    }
    // A UTF-8 needle can only match where a character begins, so stepping one
    // byte past each match finds every overlapping occurrence.
    for (std::size_t p = findFrom(record, a, 0); p != std::string_view::npos;
         p = findFrom(record, a, p + 1))
        out.write(record);
}

void replaceRecord(std::string_view record, std::string_view a, std::string_view b,
                   RecordWriter& out) {
    if (record.empty()) return;
    if (a.empty()) {
        // Stops before the end, so `b` is never put after the last character: "ab" with `b` as "x"
        // gives "xab" and "axb".
        for (std::size_t p = 0; p < record.size();
             p += utf8::sequenceLength(static_cast<unsigned char>(record[p])))
            out.write(record.substr(0, p), b, record.substr(p));
        return;
    }
    // Each output starts from the unchanged record, and matches may overlap: "aaa" with "aa"
    // replaced by "x" gives "xa" and "ax".
    for (std::size_t p = findFrom(record, a, 0); p != std::string_view::npos;
         p = findFrom(record, a, p + 1))
        out.write(record.substr(0, p), b, record.substr(p + a.size()));
}

void cutAfterSeparators(std::string_view record, std::string_view separator, RecordWriter& out) {
    if (!isOneCharacter(separator)) return;
    std::size_t start = 0;
    for (std::size_t p = findFrom(record, separator, 0); p != std::string_view::npos;
         p = findFrom(record, separator, start)) {
        // The next search starts at `end`, so pieces never overlap: "p;q;r" cut at ";" gives "p;"
        // and "q;".
        std::size_t end = p + separator.size();
        out.write(record.substr(start, end - start));
        start = end;
    }
}

void textBetweenSeparators(std::string_view record, std::string_view separator,
                           RecordWriter& out) {
    if (!isOneCharacter(separator)) return;
    std::size_t first = findFrom(record, separator, 0);
    if (first == std::string_view::npos) return;
    std::size_t from = first + separator.size();
    std::size_t second = findFrom(record, separator, from);
    if (second == std::string_view::npos) return;
    // Two adjacent separators make this an empty text, which is still passed to the writer.
    out.write(record.substr(from, second - from));
}

void affixRecord(std::string_view record, std::string_view a, std::string_view side,
                 RecordWriter& out) {
    // An empty record is not skipped here, unlike in searchRecord: it comes out as `a` alone.
    if (side == "F") out.write(a, record);
    if (side == "B") out.write(record, a);
}

}  // namespace quondel

namespace quondel {

// A record that gives output holds `a`; one without a comma, CR or LF in it
// cannot hold an `a` that has one.
void searchSpan(std::string_view span, std::string_view a, RecordWriter& out) {
    auto each = [&](std::string_view record) { searchRecord(record, a, out); };
    if (a.empty())
        forEachRecord(span, each);
    else if (!holdsDelimiter(a))
        forEachRecordHolding(span, a, each);
}

void replaceSpan(std::string_view span, std::string_view a, std::string_view b, RecordWriter& out) {
    auto each = [&](std::string_view record) { replaceRecord(record, a, b, out); };
    if (a.empty())
        forEachRecord(span, each);
    else if (!holdsDelimiter(a))
        forEachRecordHolding(span, a, each);
}

void cutAfterSeparatorsInSpan(std::string_view span, std::string_view separator, RecordWriter& out) {
    // The one-character test also keeps an empty separator from reaching forEachRecordHolding.
    if (!isOneCharacter(separator) || holdsDelimiter(separator)) return;
    forEachRecordHolding(span, separator, [&](std::string_view record) {
        cutAfterSeparators(record, separator, out);
    });
}

void textBetweenSeparatorsInSpan(std::string_view span, std::string_view separator,
                                 RecordWriter& out) {
    if (!isOneCharacter(separator) || holdsDelimiter(separator)) return;
    forEachRecordHolding(span, separator, [&](std::string_view record) {
        textBetweenSeparators(record, separator, out);
    });
}

void affixSpan(std::string_view span, std::string_view a, std::string_view side, RecordWriter& out) {
    // affixRecord would write nothing for another side, so the walk over the records is spared.
    if (side != "F" && side != "B") return;
    forEachRecord(span, [&](std::string_view record) { affixRecord(record, a, side, out); });
}

}  // namespace quondel
