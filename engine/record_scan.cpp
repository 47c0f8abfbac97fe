#include "record_scan.h"

#include <string.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace quondel {

namespace {

const char* findTextPortable(const char* p, const char* e, std::string_view needle) {
    if (static_cast<std::size_t>(e - p) < needle.size()) return e;
    if (e - p < 256) {
        // Short texts: the first byte, then the rest.
        const char* last = e - needle.size();
        for (; p <= last; ++p) {
            p = findByte(p, last + 1, needle[0]);
            if (p > last) break;
            if (std::memcmp(p + 1, needle.data() + 1, needle.size() - 1) == 0) return p;
        }
        return e;
    }
    const void* hit = ::memmem(p, static_cast<std::size_t>(e - p), needle.data(), needle.size());
    return hit ? static_cast<const char*>(hit) : e;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Compares the first and the last byte of the needle at 32 positions at once
// and checks the rest only where both match.
__attribute__((target("avx2"))) const char* findTextAvx2(const char* p, const char* e,
                                                          std::string_view needle) {
    const std::size_t k = needle.size();
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[k - 1]);
    while (static_cast<std::size_t>(e - p) >= k + 31) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k - 1));
        auto m = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        while (m) {
            unsigned i = static_cast<unsigned>(__builtin_ctz(m));
            if (k == 2 || std::memcmp(p + i + 1, needle.data() + 1, k - 2) == 0) return p + i;
            m &= m - 1;
        }
        p += 32;
    }
    return findTextPortable(p, e, needle);
}
#endif

}  // namespace

const char* findText(const char* p, const char* e, std::string_view needle) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return findTextAvx2(p, e, needle);
#endif
    return findTextPortable(p, e, needle);
}

}  // namespace quondel
