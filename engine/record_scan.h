// Scanning decoded text for record delimiters and for search texts, and
// walking the records of a span (see RecordReader::nextSpan).
#pragma once

#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quondel {

inline bool isDelimiter(char c) { return c == ',' || c == '\n' || c == '\r'; }

// True when `s` holds a comma, CR or LF.
inline bool holdsDelimiter(std::string_view s) {
    for (char c : s)
        if (isDelimiter(c)) return true;
    return false;
}

// The first comma, CR or LF in [p, e), or e.
inline const char* findDelimiter(const char* p, const char* e) {
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    auto mask = [&](const char* at) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(a, comma), _mm_cmpeq_epi8(a, cr)), _mm_cmpeq_epi8(a, lf))));
    };
    while (e - p >= 32) {
        unsigned m = mask(p) | (mask(p + 16) << 16);
        if (m) return p + __builtin_ctz(m);
        p += 32;
    }
    if (e - p >= 16) {
        unsigned m = mask(p);
        if (m) return p + __builtin_ctz(m);
        p += 16;
    }
#endif
    while (p < e && !isDelimiter(*p)) ++p;
    return p;
}

// Just past the last comma, CR or LF in [b, p), or b.
inline const char* startOfRecordAt(const char* b, const char* p) {
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    while (p - b >= 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 16));
        auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(a, comma), _mm_cmpeq_epi8(a, cr)), _mm_cmpeq_epi8(a, lf))));
        if (m) return p - 16 + (32 - __builtin_clz(m));
        p -= 16;
    }
#endif
    while (p > b && !isDelimiter(p[-1])) --p;
    return p;
}

// The first byte c in [p, e), or e; inline for the short distances within a
// record.
inline const char* findByte(const char* p, const char* e, char c) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi8(c);
    while (e - p >= 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, v)));
        if (m) return p + __builtin_ctz(m);
        p += 16;
    }
#endif
    while (p < e && *p != c) ++p;
    return p;
}

// The first occurrence of `needle` (at least two bytes) in [p, e), or e.
const char* findText(const char* p, const char* e, std::string_view needle);

// The first occurrence of `needle` (not empty) in [p, e), or e.
inline const char* find(const char* p, const char* e, std::string_view needle) {
    if (needle.size() == 1) return findByte(p, e, needle[0]);
    return findText(p, e, needle);
}

// Calls f(record) for each record of a span: records end at a comma, CR or
// LF, and a CR LF pair ends one record.
template <class F>
inline void forEachRecord(std::string_view span, F&& f) {
    const char* p = span.data();
    const char* const e = p + span.size();
    while (p < e) {
        const char* d = findDelimiter(p, e);
        f(std::string_view(p, static_cast<std::size_t>(d - p)));
        p = d + 1;
        if (*d == '\r' && p < e && *p == '\n') ++p;
    }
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
        const char* b = startOfRecordAt(p, hit);
        const char* d = findDelimiter(hit + needle.size(), e);
        f(std::string_view(b, static_cast<std::size_t>(d - b)), static_cast<std::size_t>(hit - b));
        p = d + 1;
    }
}

}  // namespace quondel
