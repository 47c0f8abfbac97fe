// Scanning decoded text for record delimiters and for search texts, and
// walking the records of a span (see RecordReader::nextSpan).
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/kernels/simd.h"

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

// The CRs and LFs of a span, and its commas when `Commas`, an LF after a CR
// not counted.
template <bool Commas>
inline std::size_t countEnds(std::string_view span) {
    return simd::countEnds<Commas>(span.data(), span.data() + span.size());
}

// The number of records in a span (see forEachRecord): its commas, CRs and
// LFs, an LF after a CR not counted.
inline std::size_t countRecords(std::string_view span) { return countEnds<true>(span); }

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
