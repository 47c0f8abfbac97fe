// Scanning decoded text for record delimiters and for search texts, and
// walking the records of a span (see RecordReader::nextSpan).
#pragma once

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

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
// not counted. Sixteen bytes a step where SSE2 is.
template <bool Commas>
inline std::size_t countEnds(std::string_view span) {
    const char* p = span.data();
    const std::size_t n = span.size();
    std::size_t i = 0, count = 0;
#if defined(__x86_64__)
    if (n > 16) {
        // The first byte has no CR before it in the span; then each step
        // compares 16 bytes and the 16 that start one byte earlier.
        count += (Commas && p[0] == ',') | (p[0] == '\r') | (p[0] == '\n');
        i = 1;
        const __m128i comma = _mm_set1_epi8(','), cr = _mm_set1_epi8('\r'),
                      lf = _mm_set1_epi8('\n');
        auto load = [p](std::size_t at) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        };
        while (i + 16 <= n) {
            __m128i counts = _mm_setzero_si128();  // per byte: at most 255 steps
            for (int step = 0; step < 255 && i + 16 <= n; ++step, i += 16) {
                const __m128i v = load(i);
                const __m128i lfAlone =
                    _mm_andnot_si128(_mm_cmpeq_epi8(load(i - 1), cr), _mm_cmpeq_epi8(v, lf));
                __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, cr), lfAlone);
                if constexpr (Commas) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, comma));
                counts = _mm_sub_epi8(counts, hit);
            }
            const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
            count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                     static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        }
    }
#endif
    bool afterCR = i > 0 && p[i - 1] == '\r';
    for (; i < n; ++i) {
        const char c = p[i];
        count += (Commas && c == ',') | (c == '\r') | (c == '\n' && !afterCR);
        afterCR = c == '\r';
    }
    return count;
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
