// The engine's kernels for UTF-16 text kept in its own 16-bit units (finding
// delimiters, units and texts, surrogates, and turning commas into line
// feeds, counting records), each in a vector form and a scalar twin with the same contract,
// chosen by simd::active() as the byte kernels are.
//
// Every range is whole units of one byte order (`big`: most significant byte
// first): [p, e) has an even length, and units begin at p, p + 2, ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/kernels/kernel_table.h"
#include "engine/kernels/simd.h"

namespace quondel::simd16 {

// The unit at p.
inline unsigned unitAt(const char* p, bool big) {
    const auto a = static_cast<unsigned char>(p[0]), b = static_cast<unsigned char>(p[1]);
    return big ? (a << 8) | b : a | (b << 8);
}

inline bool isDelimiter(unsigned u) { return u == ',' || u == '\n' || u == '\r'; }
inline bool isSurrogate(unsigned u) { return (u & 0xF800) == 0xD800; }
inline bool isHighSurrogate(unsigned u) { return (u & 0xFC00) == 0xD800; }
inline bool isLowSurrogate(unsigned u) { return (u & 0xFC00) == 0xDC00; }

namespace scalar {

// The first comma, CR or LF unit in [p, e), or e.
inline const char* findDelimiter(const char* p, const char* e, bool big) {
    while (p < e && !isDelimiter(unitAt(p, big))) p += 2;
    return p;
}

// The first unit u in [p, e), or e.
inline const char* findUnit(const char* p, const char* e, unsigned u, bool big) {
    while (p < e && unitAt(p, big) != u) p += 2;
    return p;
}

// Just past the last comma, CR or LF unit in [b, p), or b.
inline const char* lastDelimiterEnd(const char* b, const char* p, bool big) {
    while (p > b && !isDelimiter(unitAt(p - 2, big))) p -= 2;
    return p;
}

// The first surrogate unit (high or low) in [p, e), or e.
inline const char* findSurrogate(const char* p, const char* e, bool big) {
    while (p < e && !isSurrogate(unitAt(p, big))) p += 2;
    return p;
}

// The first place in [p, e) where the units of `needle` (at least two
// units) begin, or e.
inline const char* findUnits(const char* p, const char* e, std::string_view needle) {
    const std::size_t n = needle.size();
    for (; static_cast<std::size_t>(e - p) >= n; p += 2)
        if (p[0] == needle[0] && p[1] == needle[1] && needle.compare(0, n, p, n) == 0) return p;
    return e;
}

// Copies n bytes (whole units) from `from` to `to` with every comma unit
// turned into an LF unit.
inline void commasToLineFeeds(char* to, const char* from, std::size_t n, bool big) {
    for (std::size_t i = 0; i + 2 <= n; i += 2) {
        if (unitAt(from + i, big) == ',') {
            to[i] = big ? '\0' : '\n';
            to[i + 1] = big ? '\n' : '\0';
        } else {
            to[i] = from[i];
            to[i + 1] = from[i + 1];
        }
    }
}

// The number of records in [p, e), a span whose records end at a comma, CR
// or LF unit, a CR LF pair ending one: its comma and CR units and the LF
// units that follow no CR. `afterCR`: the unit before p is a CR.
inline std::size_t countRecords(const char* p, const char* e, bool big, bool afterCR = false) {
    std::size_t count = 0;
    for (; p < e; p += 2) {
        const unsigned u = unitAt(p, big);
        count += (u == ',') | (u == '\r') | (u == '\n' && !afterCR);
        afterCR = u == '\r';
    }
    return count;
}

}  // namespace scalar

#if defined(__SSE2__)
// Eight units at a time; the last seven or fewer go to the scalar twin.
namespace sse2 {

using simd::sse2::load;

// A unit as the 16-bit lane that holds it after a load (x86 is little-endian).
inline short lane(unsigned u, bool big) {
    return static_cast<short>(big ? ((u & 0xFF) << 8) | (u >> 8) : u);
}

// Two bits (one per byte) for each unit of `a` that is a comma, CR or LF.
struct Delimiters {
    __m128i comma, cr, lf;
    explicit Delimiters(bool big)
        : comma(_mm_set1_epi16(lane(',', big))),
          cr(_mm_set1_epi16(lane('\r', big))),
          lf(_mm_set1_epi16(lane('\n', big))) {}
    unsigned operator()(__m128i a) const {
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(a, comma), _mm_cmpeq_epi16(a, cr)),
                         _mm_cmpeq_epi16(a, lf))));
    }
};

inline const char* findDelimiter(const char* p, const char* e, bool big) {
    const Delimiters d(big);
    if (const char* hit = simd::sse2::firstMarked(p, e, d)) return hit;
    return scalar::findDelimiter(p, e, big);
}

inline const char* findUnit(const char* p, const char* e, unsigned u, bool big) {
    const __m128i v = _mm_set1_epi16(lane(u, big));
    auto mask = [v](__m128i a) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(a, v)));
    };
    if (const char* hit = simd::sse2::firstMarked(p, e, mask)) return hit;
    return scalar::findUnit(p, e, u, big);
}

inline const char* lastDelimiterEnd(const char* b, const char* p, bool big) {
    const Delimiters d(big);
    for (; p - b >= 16; p -= 16) {
        const unsigned m = d(load(p - 16));
        if (m) return p - 16 + (32 - __builtin_clz(m));
    }
    return scalar::lastDelimiterEnd(b, p, big);
}

inline const char* findSurrogate(const char* p, const char* e, bool big) {
    const __m128i top = _mm_set1_epi16(lane(0xF800, big));
    const __m128i sur = _mm_set1_epi16(lane(0xD800, big));
    auto mask = [top, sur](__m128i a) {
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(a, top), sur)));
    };
    if (const char* hit = simd::sse2::firstMarked(p, e, mask)) return hit;
    return scalar::findSurrogate(p, e, big);
}

// The first and the last unit of the needle compared at eight places at
// once, the rest only where both match.
inline const char* findUnits(const char* p, const char* e, std::string_view needle) {
    const std::size_t n = needle.size();
    const __m128i first = _mm_set1_epi16(static_cast<short>(
        static_cast<unsigned char>(needle[0]) | (static_cast<unsigned char>(needle[1]) << 8)));
    const __m128i last =
        _mm_set1_epi16(static_cast<short>(static_cast<unsigned char>(needle[n - 2]) |
                                          (static_cast<unsigned char>(needle[n - 1]) << 8)));
    while (static_cast<std::size_t>(e - p) >= n + 14) {
        // One bit for each unit that matches: the one for its first byte.
        unsigned m =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
                _mm_cmpeq_epi16(load(p), first), _mm_cmpeq_epi16(load(p + n - 2), last)))) &
            0x5555u;
        for (; m; m &= m - 1) {
            const char* at = p + __builtin_ctz(m);
            if (needle.compare(0, n, at, n) == 0) return at;
        }
        p += 16;
    }
    return scalar::findUnits(p, e, needle);
}

inline void commasToLineFeeds(char* to, const char* from, std::size_t n, bool big) {
    const __m128i comma = _mm_set1_epi16(lane(',', big)), lf = _mm_set1_epi16(lane('\n', big));
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = load(from + i);
        const __m128i m = _mm_cmpeq_epi16(x, comma);
        x = _mm_or_si128(_mm_andnot_si128(m, x), _mm_and_si128(m, lf));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), x);
    }
    scalar::commasToLineFeeds(to + i, from + i, n - i, big);
}

// Eight units a step, each compared with the eight that start one unit
// earlier for the CR before an LF; counts kept per lane, summed every 4096
// steps.
inline std::size_t countRecords(const char* p, const char* e, bool big) {
    if (e - p < 18) return scalar::countRecords(p, e, big);
    std::size_t count = scalar::countRecords(p, p + 2, big);
    const char* q = p + 2;
    const Delimiters d(big);
    const __m128i cr = d.cr, lf = d.lf, comma = d.comma;
    while (e - q >= 16) {
        __m128i counts = _mm_setzero_si128();
        for (int step = 0; step < 4096 && e - q >= 16; ++step, q += 16) {
            const __m128i v = load(q);
            const __m128i lfAlone =
                _mm_andnot_si128(_mm_cmpeq_epi16(load(q - 2), cr), _mm_cmpeq_epi16(v, lf));
            const __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi16(v, comma), _mm_cmpeq_epi16(v, cr)), lfAlone);
            counts = _mm_sub_epi16(counts, hit);
        }
        // Four sums of two lanes each, then those four.
        __m128i sums = _mm_madd_epi16(counts, _mm_set1_epi16(1));
        sums = _mm_add_epi32(sums, _mm_unpackhi_epi64(sums, sums));
        sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 1));
        count += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums));
    }
    return count + scalar::countRecords(q, e, big, simd16::unitAt(q - 2, big) == '\r');
}

}  // namespace sse2
#endif

#if defined(QUONDEL_SIMD_AVX2)
namespace avx2 {

// sse2::findUnits at sixteen places at once; a needle of two units or fewer
// is whole once its first and last unit match.
const char* findUnits(const char* p, const char* e, std::string_view needle);

}  // namespace avx2
#endif

// The kernels a run calls, in the forms simd::active() names.

inline const char* findDelimiter(const char* p, const char* e, bool big) {
#if defined(__SSE2__)
    if (simd::active() != simd::Level::Scalar) return sse2::findDelimiter(p, e, big);
#endif
    return scalar::findDelimiter(p, e, big);
}

inline const char* findUnit(const char* p, const char* e, unsigned u, bool big) {
#if defined(__SSE2__)
    if (simd::active() != simd::Level::Scalar) return sse2::findUnit(p, e, u, big);
#endif
    return scalar::findUnit(p, e, u, big);
}

inline const char* lastDelimiterEnd(const char* b, const char* p, bool big) {
#if defined(__SSE2__)
    if (simd::active() != simd::Level::Scalar) return sse2::lastDelimiterEnd(b, p, big);
#endif
    return scalar::lastDelimiterEnd(b, p, big);
}

inline const char* findSurrogate(const char* p, const char* e, bool big) {
#if defined(__SSE2__)
    if (simd::active() != simd::Level::Scalar) return sse2::findSurrogate(p, e, big);
#endif
    return scalar::findSurrogate(p, e, big);
}

// `needle` is whole units of the text's byte order; a needle of one unit is
// found by findUnit.
inline const char* findUnits(const char* p, const char* e, std::string_view needle) {
    return simd::kernels().findUnits(p, e, needle);
}

inline void commasToLineFeeds(char* to, const char* from, std::size_t n, bool big) {
#if defined(__SSE2__)
    if (simd::active() != simd::Level::Scalar) return sse2::commasToLineFeeds(to, from, n, big);
#endif
    scalar::commasToLineFeeds(to, from, n, big);
}

inline std::size_t countRecords(const char* p, const char* e, bool big) {
#if defined(__SSE2__)
    if (simd::active() != simd::Level::Scalar) return sse2::countRecords(p, e, big);
#endif
    return scalar::countRecords(p, e, big);
}

// Checks s[0...] as UTF-16 (whole units from the start): validEnd is the
// offset of the first unpaired surrogate (invalid), or of the end of the
// last whole character: an odd last byte, or a high surrogate cut off by the
// end of `s`, is not invalid (the caller supplies the rest later, or reports
// it at the end of the file). Surrogates are looked for with findSurrogate;
// only the pairs found are checked one by one.
inline simd::Utf8Check checkUtf16(std::string_view s, bool big) {
    const char* const b = s.data();
    const char* const e = b + (s.size() & ~std::size_t{1});
    const char* p = b;
    for (;;) {
        p = findSurrogate(p, e, big);
        if (p == e) return {static_cast<std::size_t>(e - b), false};
        if (!isHighSurrogate(unitAt(p, big))) return {static_cast<std::size_t>(p - b), true};
        if (e - p < 4) return {static_cast<std::size_t>(p - b), false};
        if (!isLowSurrogate(unitAt(p + 2, big))) return {static_cast<std::size_t>(p - b), true};
        p += 4;
    }
}
inline simd::Utf8Check checkUtf16LE(std::string_view s) { return checkUtf16(s, false); }
inline simd::Utf8Check checkUtf16BE(std::string_view s) { return checkUtf16(s, true); }

}  // namespace quondel::simd16
