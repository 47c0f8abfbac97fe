/*
 * Finds a UTF-16 needle by comparing its first and last units at sixteen places at once, checking
 * the middle of each candidate in ascending order, and leaving the tail to the SSE2 form.
 */
#include "engine/kernels/simd_utf16.h"

#include <cstring>

#if defined(QUONDEL_SIMD_AVX2)
#include <immintrin.h>

namespace quondel::simd16 {

namespace {

__attribute__((target("avx2"))) const char* findUnitsAvx2(const char* p, const char* e,
                                                          std::string_view needle) {
    const std::size_t n = needle.size();
    // Low byte first for either byte order: needle and text share one, so equal bytes give equal
    // lanes.
    auto unitOf = [&](std::size_t i) {
        return static_cast<short>(static_cast<unsigned char>(needle[i]) |
                                  (static_cast<unsigned char>(needle[i + 1]) << 8));
    };
    const __m256i first = _mm256_set1_epi16(unitOf(0));
    const __m256i last = _mm256_set1_epi16(unitOf(n - 2));
    // The second load ends at p + n + 30, so a 4-byte needle needs 34 bytes left.
    while (static_cast<std::size_t>(e - p) >= n + 30) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 2));
        // One bit for each unit that matches: the one for its first byte.
        unsigned m = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(
                         _mm256_cmpeq_epi16(a, first), _mm256_cmpeq_epi16(b, last)))) &
                     0x55555555u;
        for (; m; m &= m - 1) {
            const char* at = p + __builtin_ctz(m);
            // Both end units already match; testing n <= 4 first keeps n - 4 from wrapping when n
            // is 2.
            if (n <= 4 || std::memcmp(at + 2, needle.data() + 2, n - 4) == 0) return at;
        }
        p += 32;
    }
    return sse2::findUnits(p, e, needle);
}

}  // namespace

const char* avx2::findUnits(const char* p, const char* e, std::string_view needle) {
    return findUnitsAvx2(p, e, needle);
}

}  // namespace quondel::simd16
#endif
