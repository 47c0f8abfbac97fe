// Scanning text for line ends (CR and LF, never commas) and walking the lines
// of a span of whole lines (see LineReader::next).
#pragma once

#include <cstring>
#include <string_view>

#include "engine/kernels/record_scan.h"
#include "engine/kernels/simd.h"

namespace quondel::lines {

inline bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// True when `s` holds a CR or LF: no line can hold it.
inline bool holdsLineEnd(std::string_view s) {
    return std::memchr(s.data(), '\n', s.size()) || std::memchr(s.data(), '\r', s.size());
}

namespace scalar {

// The first CR or LF in [p, e), or e.
inline const char* findLineEnd(const char* p, const char* e) {
    while (p < e && !isLineEnd(*p)) ++p;
    return p;
}

// Just past the last CR or LF in [b, p), or b.
inline const char* lastLineEndEnd(const char* b, const char* p) {
    while (p > b && !isLineEnd(p[-1])) --p;
    return p;
}

// True when every CR in [p, e) is followed by an LF and every LF follows a
// CR: the text's line ends are all CR LF pairs.
inline bool lineEndsAreCrLf(const char* p, const char* e) {
    bool afterCR = false;
    for (; p < e; ++p) {
        if (*p == '\n' ? !afterCR : afterCR) return false;
        afterCR = *p == '\r';
    }
    return !afterCR;
}

}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {

// One bit for each of the 16 bytes of `a` that is a CR or LF.
inline unsigned lineEnds(__m128i a) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(a, lf))));
}

inline const char* findLineEnd(const char* p, const char* e) {
    if (const char* hit = simd::sse2::firstMarked(p, e, [](__m128i a) { return lineEnds(a); }))
        return hit;
    return scalar::findLineEnd(p, e);
}

inline const char* lastLineEndEnd(const char* b, const char* p) {
    for (; p - b >= 16; p -= 16) {
        unsigned m = lineEnds(simd::sse2::load(p - 16));
        if (m) return p - 16 + (32 - __builtin_clz(m));
    }
    return scalar::lastLineEndEnd(b, p);
}

// Every LF is right after a CR: the LF bits are the CR bits moved up one,
// with the last CR of the 16 bytes before.
inline bool lineEndsAreCrLf(const char* p, const char* e) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    unsigned carry = 0;  // the byte before is a CR
    for (; e - p >= 16; p += 16) {
        const __m128i a = simd::sse2::load(p);
        const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, cr)));
        const auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, lf)));
        if (lfs != (((crs << 1) | carry) & 0xFFFFu)) return false;
        carry = crs >> 15;
    }
    if (carry) {
        if (p == e || *p != '\n') return false;
        ++p;
    }
    return scalar::lineEndsAreCrLf(p, e);
}

}  // namespace sse2
#endif

// The kernels a run calls, in the forms simd::active() names.

inline const char* findLineEnd(const char* p, const char* e) {
#if defined(__SSE2__)
    if (simd::active() != simd::Level::Scalar) return sse2::findLineEnd(p, e);
#endif
    return scalar::findLineEnd(p, e);
}

inline const char* lastLineEndEnd(const char* b, const char* p) {
#if defined(__SSE2__)
    if (simd::active() != simd::Level::Scalar) return sse2::lastLineEndEnd(b, p);
#endif
    return scalar::lastLineEndEnd(b, p);
}

inline bool lineEndsAreCrLf(const char* p, const char* e) {
#if defined(__SSE2__)
    if (simd::active() != simd::Level::Scalar) return sse2::lineEndsAreCrLf(p, e);
#endif
    return scalar::lineEndsAreCrLf(p, e);
}

// True when every line end of `s` is `lineEnd` (LF, CR LF or CR).
inline bool lineEndsAre(std::string_view s, std::string_view lineEnd) {
    if (lineEnd == "\n") return !std::memchr(s.data(), '\r', s.size());
    if (lineEnd == "\r") return !std::memchr(s.data(), '\n', s.size());
    return lineEndsAreCrLf(s.data(), s.data() + s.size());
}

// Just past the last CR or LF of [b, e), or b when there is none: found from
// the end with memrchr, the CR only after the last LF.
inline const char* endOfWholeLines(const char* b, const char* e) {
    const void* lf = ::memrchr(b, '\n', static_cast<std::size_t>(e - b));
    const char* from = lf ? static_cast<const char*>(lf) + 1 : b;
    const void* cr = ::memrchr(from, '\r', static_cast<std::size_t>(e - from));
    return cr ? static_cast<const char*>(cr) + 1 : from;
}

// Just past the line end at `at` (a CR or LF inside [at, e)): a CR LF pair
// is one line end.
inline const char* pastLineEnd(const char* at, const char* e) {
    return at[0] == '\r' && at + 1 < e && at[1] == '\n' ? at + 2 : at + 1;
}

// Calls f(line) for each line of a span: lines end at CR, LF or CR LF, and
// text after the last line end is a line too when there is any.
template <class F>
inline void forEachLine(std::string_view span, F&& f) {
    const char* p = span.data();
    const char* const e = p + span.size();
    while (p < e) {
        const char* d = findLineEnd(p, e);
        f(std::string_view(p, static_cast<std::size_t>(d - p)));
        if (d == e) return;
        p = pastLineEnd(d, e);
    }
}

// The number of lines of a span (see forEachLine): its line ends, and one
// more when text follows the last.
inline std::size_t countLines(std::string_view span) {
    return countEnds<false>(span) + (!span.empty() && !isLineEnd(span.back()));
}

}  // namespace quondel::lines
