// Scanning decoded text for record delimiters and for search texts, and
// walking the records of a span (see RecordReader::nextSpan).
#pragma once

#include <string_view>

#include "simd.h"

namespace quondel {

// True when `s` holds a comma, CR or LF.
inline bool holdsDelimiter(std::string_view s) {
    for (char c : s)
        if (simd::isDelimiter(c)) return true;
    return false;
}

// The first occurrence of `needle` (not empty) in [p, e), or e.
inline const char* find(const char* p, const char* e, std::string_view needle) {
    if (needle.size() == 1) return simd::findByte(p, e, needle[0]);
    return simd::findText(p, e, needle);
}

// Calls f(record) for each record of a span: records end at a comma, CR or
// LF, and a CR LF pair ends one record.
template <class F>
inline void forEachRecord(std::string_view span, F&& f) {
    const char* p = span.data();
    const char* const e = p + span.size();
    while (p < e) {
        const char* d = simd::findDelimiter(p, e);
        f(std::string_view(p, static_cast<std::size_t>(d - p)));
        p = d + 1;
        if (*d == '\r' && p < e && *p == '\n') ++p;
    }
}

// The number of records in a span (see forEachRecord).
inline std::size_t countRecords(std::string_view span) {
    std::size_t n = 0;
    char previous = 0;
    for (char c : span) {
        n += (c == ',') | (c == '\r') | (c == '\n' && previous != '\r');
        previous = c;
    }
    return n;
}

// Calls f(record, at) for each record of a span that holds `needle` (not
// empty, without comma, CR or LF), in order, with the offset of its first
// occurrence; the others are skipped unseen.
template <class F>
inline void forEachRecordHolding(std::string_view span, std::string_view needle, F&& f) {
    const char* p = span.data();
    const char* const e = p + span.size();
    while (p < e) {
        const char* hit = find(p, e, needle);
        if (hit == e) return;
        const char* b = simd::lastDelimiterEnd(p, hit);
        const char* d = simd::findDelimiter(hit + needle.size(), e);
        f(std::string_view(b, static_cast<std::size_t>(d - b)), static_cast<std::size_t>(hit - b));
        p = d + 1;
    }
}

}  // namespace quondel
