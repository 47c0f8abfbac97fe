// Marking the bytes of a text that lie in one of a few byte ranges, 64 bytes
// at once, in an SSE2 form and a scalar twin with the same contract.
#pragma once

#include <cstdint>

#include "engine/kernels/simd.h"

namespace quondel::simd {

// Bytes [low, low + span].
struct ByteRange {
    unsigned char low, span;
};

namespace scalar {

// One bit for each of the 64 bytes at p that lies in one of the N ranges.
template <int N>
struct Ranges {
    const ByteRange* r;
    explicit Ranges(const ByteRange* ranges) : r(ranges) {}
    std::uint64_t operator()(const char* p) const {
        std::uint64_t m = 0;
        for (int k = 0; k < 64; ++k)
            for (int i = 0; i < N; ++i)
                if (static_cast<unsigned char>(static_cast<unsigned char>(p[k]) - r[i].low) <=
                    r[i].span)
                    m |= std::uint64_t{1} << k;
        return m;
    }
};

}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {

// The ranges held in vectors, each byte tested by a subtraction that wraps
// and one that saturates.
template <int N>
struct Ranges {
    __m128i low[N], span[N];
    explicit Ranges(const ByteRange* r) {
        for (int i = 0; i < N; ++i) {
            low[i] = _mm_set1_epi8(static_cast<char>(r[i].low));
            span[i] = _mm_set1_epi8(static_cast<char>(r[i].span));
        }
    }
    std::uint64_t operator()(const char* p) const {
        std::uint64_t m = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i x = load(p + 16 * k);
            __m128i any = _mm_setzero_si128();
            for (int i = 0; i < N; ++i)
                any = _mm_or_si128(any,
                                   _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(x, low[i]), span[i]),
                                                  _mm_setzero_si128()));
            m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(any)))
                 << (16 * k);
        }
        return m;
    }
};

}  // namespace sse2
#endif

}  // namespace quondel::simd
