// The engine's byte kernels (finding delimiters, bytes and texts, ASCII runs,
// counting bytes and record ends, checking UTF-8 and CP932), each in vector forms and a scalar twin
// with the same contract, and the one choice of which forms a run uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The AVX2 and AVX-512 kernels are built with function-level target
// attributes, so the rest of the program keeps to the baseline instruction
// set.
#if defined(__x86_64__) && defined(__GNUC__)
#define QUONDEL_SIMD_AVX2 1
#endif

namespace quondel::simd {

// The kernel forms, from plain C++ up; a processor that runs one runs those
// below it too.
// Avx512 is AVX-512 with its byte instructions (BW) and byte permutations
// (VBMI).
enum class Level : unsigned char { Scalar, Sse2, Avx2, Avx512 };

// The best forms this processor runs.
Level best();

// The forms to use, given the text of QUONDEL_SIMD (nullptr when it is not
// set): "scalar" forces the scalar twins, anything else leaves `best`.
Level choose(const char* setting, Level best);

namespace detail {
// choose(getenv("QUONDEL_SIMD"), best()), set once at start-up. Before that
// it reads as Level::Scalar, which does the same work.
extern const Level kActive;
}  // namespace detail

// The forms every kernel below uses.
inline Level active() { return detail::kActive; }

// The record delimiters: comma, CR and LF.
inline bool isDelimiter(char c) { return c == ',' || c == '\n' || c == '\r'; }

// The result of checking UTF-8.
struct Utf8Check {
    std::size_t validEnd;  // bytes [0, validEnd) are complete, valid UTF-8
    bool invalid;          // true: s[validEnd] starts an invalid sequence
};

// What countPlainLines gives for a text that is not plain.
constexpr std::size_t kNotPlain = static_cast<std::size_t>(-1);

// The scalar twins: the contracts of the kernels, in plain C++.
namespace scalar {

// The first comma, CR or LF in [p, e), or e.
inline const char* findDelimiter(const char* p, const char* e) {
    while (p < e && !isDelimiter(*p)) ++p;
    return p;
}

// Calls f(at) for each comma, CR, LF or byte c in [p, e), in order.
template <class F>
inline void forEachDelimiterOr(const char* p, const char* e, char c, F&& f) {
    for (; p < e; ++p)
        if (*p == c || isDelimiter(*p)) f(p);
}

// Just past the last comma, CR or LF in [b, p), or b.
inline const char* lastDelimiterEnd(const char* b, const char* p) {
    while (p > b && !isDelimiter(p[-1])) --p;
    return p;
}

// The first byte c in [p, e), or e.
inline const char* findByte(const char* p, const char* e, char c) {
    while (p < e && *p != c) ++p;
    return p;
}

// The first occurrence of `needle` (at least two bytes) in [p, e), or e.
const char* findText(const char* p, const char* e, std::string_view needle);

// The length of the run of ASCII bytes (below 0x80) that p[0, n) starts with.
inline std::size_t asciiRunEnd(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ULL) break;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

// Checks s[from...] (from: a character boundary). A sequence cut off by the
// end of `s` is not invalid: validEnd stops before it (the caller supplies the
// rest later, or reports it at the end of the file).
Utf8Check checkUtf8(std::string_view s, std::size_t from = 0);

// Copies n bytes from `from` to `to` with every comma turned into an LF.
inline void commasToLineFeeds(char* to, const char* from, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i] == ',' ? '\n' : from[i];
}

// Copies the run of ASCII bytes that p[0, n) starts with to `o` and returns
// its length. The vector forms store more than the run: while 16 bytes or
// more remain, 16 whatever the run's length, so `o` has room for n bytes.
inline std::size_t copyAsciiRun(const unsigned char* p, std::size_t n, char* o) {
    std::size_t i = 0;
    for (; i < n && p[i] < 0x80; ++i) o[i] = static_cast<char>(p[i]);
    return i;
}

// How many bytes c there are in p[0, n).
inline std::size_t countByte(const char* p, std::size_t n, char c) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) count += p[i] == c;
    return count;
}

// How many LFs p[0, n) holds when it holds no comma, CR or quote (lines
// that go out as they are read); kNotPlain when it holds one.
inline std::size_t countPlainLines(const char* p, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == ',' || c == '\r' || c == '"') return kNotPlain;
        count += c == '\n';
    }
    return count;
}

// The CRs and LFs of [p, e), and its commas when `Commas`, an LF after a CR
// not counted. `afterCR`: the byte before p is a CR.
template <bool Commas>
inline std::size_t countEnds(const char* p, const char* e, bool afterCR = false) {
    std::size_t count = 0;
    for (; p < e; ++p) {
        const char c = *p;
        count += (Commas && c == ',') | (c == '\r') | (c == '\n' && !afterCR);
        afterCR = c == '\r';
    }
    return count;
}

// Checks s[from...] (from: a character boundary) as CP932, as checkUtf8 does
// UTF-8: a lead byte cut off by the end of `s` is not invalid; validEnd is
// the offset of the first invalid character (of its lead byte for a pair).
Utf8Check checkCp932(std::string_view s, std::size_t from = 0);

}  // namespace scalar

#if defined(__SSE2__)
// 16 bytes at a time; the last 15 bytes or fewer go to the scalar twin.
namespace sse2 {

inline __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// One bit for each of the 16 bytes of `a` that is a comma, CR or LF.
inline unsigned delimiters(__m128i a) {
    const __m128i comma = _mm_set1_epi8(','), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(a, comma), _mm_cmpeq_epi8(a, cr)), _mm_cmpeq_epi8(a, lf))));
}

// One bit for each of the 16 bytes of `a` that equals the bytes of `v`.
inline unsigned equal(__m128i a, __m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, v)));
}

// The first byte of [p, e) that `mask` marks, 32 bytes a step and then 16;
// nullptr, with p moved on to the last 15 bytes or fewer, when there is none.
template <class Mask>
inline const char* firstMarked(const char*& p, const char* e, Mask mask) {
    while (e - p >= 32) {
        unsigned m = mask(load(p)) | (mask(load(p + 16)) << 16);
        if (m) return p + __builtin_ctz(m);
        p += 32;
    }
    if (e - p >= 16) {
        unsigned m = mask(load(p));
        if (m) return p + __builtin_ctz(m);
        p += 16;
    }
    return nullptr;
}

inline const char* findDelimiter(const char* p, const char* e) {
    if (const char* hit = firstMarked(p, e, [](__m128i a) { return delimiters(a); })) return hit;
    return scalar::findDelimiter(p, e);
}

template <class F>
inline void forEachDelimiterOr(const char* p, const char* e, char c, F&& f) {
    const __m128i v = _mm_set1_epi8(c);
    for (; e - p >= 16; p += 16) {
        const __m128i a = load(p);
        for (unsigned m = delimiters(a) | equal(a, v); m; m &= m - 1) f(p + __builtin_ctz(m));
    }
    scalar::forEachDelimiterOr(p, e, c, f);
}

inline const char* lastDelimiterEnd(const char* b, const char* p) {
    for (; p - b >= 16; p -= 16) {
        unsigned m = delimiters(load(p - 16));
        if (m) return p - 16 + (32 - __builtin_clz(m));
    }
    return scalar::lastDelimiterEnd(b, p);
}

inline const char* findByte(const char* p, const char* e, char c) {
    const __m128i v = _mm_set1_epi8(c);
    if (const char* hit = firstMarked(p, e, [v](__m128i a) { return equal(a, v); })) return hit;
    return scalar::findByte(p, e, c);
}

// The first byte by findByte, then memmem for long stretches.
const char* findText(const char* p, const char* e, std::string_view needle);

inline std::size_t asciiRunEnd(const char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // The top bit of every byte.
        auto m = static_cast<unsigned>(_mm_movemask_epi8(load(p + i)));
        if (m) return i + static_cast<std::size_t>(__builtin_ctz(m));
    }
    return i + scalar::asciiRunEnd(p + i, n - i);
}

inline void commasToLineFeeds(char* to, const char* from, std::size_t n) {
    const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n');
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i x = load(from + i);
        __m128i m = _mm_cmpeq_epi8(x, comma);
        x = _mm_or_si128(_mm_andnot_si128(m, x), _mm_and_si128(m, lf));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), x);
    }
    scalar::commasToLineFeeds(to + i, from + i, n - i);
}

inline std::size_t copyAsciiRun(const unsigned char* p, std::size_t n, char* o) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), v);
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (high) return i + static_cast<std::size_t>(__builtin_ctz(high));
    }
    return i + scalar::copyAsciiRun(p + i, n - i, o + i);
}

// Each byte of a vector counts the hits in its lane, for at most 255 steps;
// then the lanes are summed.
inline std::size_t countByte(const char* p, std::size_t n, char c) {
    std::size_t count = 0, i = 0;
    const __m128i v = _mm_set1_epi8(c);
    while (i + 16 <= n) {
        __m128i acc = _mm_setzero_si128();
        for (int step = 0; step < 255 && i + 16 <= n; ++step, i += 16)
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(load(p + i), v));
        const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
    return count + scalar::countByte(p + i, n - i, c);
}

// The LFs counted per lane as by countByte, the other bytes looked for
// marked in one vector, which is tested after each run of 255 steps.
inline std::size_t countPlainLines(const char* p, std::size_t n) {
    std::size_t count = 0, i = 0;
    const __m128i lf = _mm_set1_epi8('\n'), comma = _mm_set1_epi8(','), cr = _mm_set1_epi8('\r'),
                  quote = _mm_set1_epi8('"');
    while (i + 16 <= n) {
        __m128i acc = _mm_setzero_si128(), other = _mm_setzero_si128();
        for (int step = 0; step < 255 && i + 16 <= n; ++step, i += 16) {
            const __m128i v = load(p + i);
            acc = _mm_sub_epi8(acc, _mm_cmpeq_epi8(v, lf));
            other = _mm_or_si128(
                other, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, cr)),
                                    _mm_cmpeq_epi8(v, quote)));
        }
        if (_mm_movemask_epi8(other)) return kNotPlain;
        const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
    const std::size_t rest = scalar::countPlainLines(p + i, n - i);
    return rest == kNotPlain ? kNotPlain : count + rest;
}

// The first byte has no CR before it; then each step compares 16 bytes and
// the 16 that start one byte earlier, counts kept per lane for at most 255
// steps.
template <bool Commas>
inline std::size_t countEnds(const char* p, const char* e) {
    const std::size_t n = static_cast<std::size_t>(e - p);
    if (n <= 16) return scalar::countEnds<Commas>(p, e);
    std::size_t count = (Commas && p[0] == ',') | (p[0] == '\r') | (p[0] == '\n');
    std::size_t i = 1;
    const __m128i comma = _mm_set1_epi8(','), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    while (i + 16 <= n) {
        __m128i counts = _mm_setzero_si128();
        for (int step = 0; step < 255 && i + 16 <= n; ++step, i += 16) {
            const __m128i v = load(p + i);
            const __m128i lfAlone =
                _mm_andnot_si128(_mm_cmpeq_epi8(load(p + i - 1), cr), _mm_cmpeq_epi8(v, lf));
            __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, cr), lfAlone);
            if constexpr (Commas) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, comma));
            counts = _mm_sub_epi8(counts, hit);
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    return count + scalar::countEnds<Commas>(p + i, e, p[i - 1] == '\r');
}

// 64 bytes a step (four vectors): the lead bytes found from the runs of
// lead-capable bytes, the trail bytes and the single bytes checked by range,
// the pairs of rows with gaps by a bitmap; a fault, and the rest after the
// last whole step, go to the scalar twin.
Utf8Check checkCp932(std::string_view s);

}  // namespace sse2
#endif

#if defined(QUONDEL_SIMD_AVX2)
// 32 or 64 bytes at a time; only to be called when best() is Level::Avx2 or
// above.
namespace avx2 {

// The first and the last byte of the needle compared at 32 positions at once,
// the rest only where both match.
const char* findText(const char* p, const char* e, std::string_view needle);

// The three-table check over 64 bytes a step; the rest by the scalar twin.
Utf8Check checkUtf8(std::string_view s);

// sse2::checkCp932 with each step in two vectors, its bytes classed by
// nibble tables, and the pairs of the symbol and kana rows checked by them too.
Utf8Check checkCp932(std::string_view s);

}  // namespace avx2

// 64 bytes a vector; only to be called when best() is Level::Avx512.
namespace avx512 {

// avx2::checkCp932 with each step in one vector: its bytes classed by one
// 256-entry table, and the pairs of the symbol, kana and first kanji rows
// (lead bytes 0x81 to 0x83, 0x88 and 0x98) checked by a bitmap of their
// trail bytes, both looked up by byte permutations.
Utf8Check checkCp932(std::string_view s);

}  // namespace avx512
#endif

// The kernels a run calls, in the forms active() names.

inline const char* findDelimiter(const char* p, const char* e) {
#if defined(__SSE2__)
    if (active() != Level::Scalar) return sse2::findDelimiter(p, e);
#endif
    return scalar::findDelimiter(p, e);
}

template <class F>
inline void forEachDelimiterOr(const char* p, const char* e, char c, F&& f) {
#if defined(__SSE2__)
    if (active() != Level::Scalar) return sse2::forEachDelimiterOr(p, e, c, f);
#endif
    scalar::forEachDelimiterOr(p, e, c, f);
}

inline const char* lastDelimiterEnd(const char* b, const char* p) {
#if defined(__SSE2__)
    if (active() != Level::Scalar) return sse2::lastDelimiterEnd(b, p);
#endif
    return scalar::lastDelimiterEnd(b, p);
}

inline const char* findByte(const char* p, const char* e, char c) {
#if defined(__SSE2__)
    if (active() != Level::Scalar) return sse2::findByte(p, e, c);
#endif
    return scalar::findByte(p, e, c);
}

inline std::size_t asciiRunEnd(const char* p, std::size_t n) {
#if defined(__SSE2__)
    if (active() != Level::Scalar) return sse2::asciiRunEnd(p, n);
#endif
    return scalar::asciiRunEnd(p, n);
}
inline std::size_t asciiRunEnd(const unsigned char* p, std::size_t n) {
    return asciiRunEnd(reinterpret_cast<const char*>(p), n);
}

inline void commasToLineFeeds(char* to, const char* from, std::size_t n) {
#if defined(__SSE2__)
    if (active() != Level::Scalar) return sse2::commasToLineFeeds(to, from, n);
#endif
    scalar::commasToLineFeeds(to, from, n);
}

// With the level given: a loop that calls it often asks for the level once
// (a global read again after every store through `o`, which may alias it).
inline std::size_t copyAsciiRun(Level level, const unsigned char* p, std::size_t n, char* o) {
#if defined(__SSE2__)
    if (level != Level::Scalar) return sse2::copyAsciiRun(p, n, o);
#else
    (void)level;
#endif
    return scalar::copyAsciiRun(p, n, o);
}
inline std::size_t copyAsciiRun(const unsigned char* p, std::size_t n, char* o) {
    return copyAsciiRun(active(), p, n, o);
}

inline std::size_t countByte(const char* p, std::size_t n, char c) {
#if defined(__SSE2__)
    if (active() != Level::Scalar) return sse2::countByte(p, n, c);
#endif
    return scalar::countByte(p, n, c);
}

inline std::size_t countPlainLines(const char* p, std::size_t n) {
#if defined(__SSE2__)
    if (active() != Level::Scalar) return sse2::countPlainLines(p, n);
#endif
    return scalar::countPlainLines(p, n);
}

template <bool Commas>
inline std::size_t countEnds(const char* p, const char* e) {
#if defined(__SSE2__)
    if (active() != Level::Scalar) return sse2::countEnds<Commas>(p, e);
#endif
    return scalar::countEnds<Commas>(p, e);
}

const char* findText(const char* p, const char* e, std::string_view needle);

// Checks `s` as scalar::checkUtf8 does.
Utf8Check checkUtf8(std::string_view s);

// Checks `s` as scalar::checkCp932 does.
Utf8Check checkCp932(std::string_view s);

}  // namespace quondel::simd
