#include "engine/kernels/conversion_kernels.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/kernels/kernel_table.h"
#include "engine/kernels/simd.h"
#include "engine/text/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(QUONDEL_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace quondel::conv {

namespace {

template <bool Big>
inline char32_t unitAt(const unsigned char* p) {
    return Big ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8);
}

// One character from the unit at p[i] (and the next, for a surrogate pair)
// written at o. False when it is invalid, or a high surrogate cut off at
// the end (`cut` set).
template <bool Big>
inline bool oneCharacter(const unsigned char* p, std::size_t n, std::size_t& i, char*& o,
                         bool& cut) {
    const char32_t u = unitAt<Big>(p + i);
    if ((u & 0xF800) != 0xD800) {
        // Not a surrogate: its one to three bytes chosen without a jump, four
        // stored (the output has room).
        const std::uint32_t one = u;
        const std::uint32_t two = (0xC0 | (u >> 6)) | ((0x80 | (u & 0x3F)) << 8);
        const std::uint32_t three =
            (0xE0 | (u >> 12)) | ((0x80 | ((u >> 6) & 0x3F)) << 8) | ((0x80 | (u & 0x3F)) << 16);
        std::uint32_t form = u < 0x80 ? one : u < 0x800 ? two : three;
        if constexpr (std::endian::native == std::endian::big) form = __builtin_bswap32(form);
        std::memcpy(o, &form, 4);
        o += 1 + (u >= 0x80) + (u >= 0x800);
        i += 2;
        return true;
    }
    if (u > 0xDBFF) return false;
    if (i + 4 > n) {
        cut = true;
        return false;
    }
    const char32_t v = unitAt<Big>(p + i + 2);
    if (v < 0xDC00 || v > 0xDFFF) return false;
    o = utf8::encode(o, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
    i += 4;
    return true;
}

template <bool Big>
Step scalarForm(const unsigned char* p, std::size_t n, char* out) {
    char* o = out;
    std::size_t i = 0;
    bool cut = false;
    while (i + 2 <= n)
        if (!oneCharacter<Big>(p, n, i, o, cut))
            return {i, static_cast<std::size_t>(o - out), !cut};
    return {i, static_cast<std::size_t>(o - out), false};
}

#if defined(__SSE2__)
// Runs of ASCII eight units at a time, every other unit on its own.
template <bool Big>
Step sse2Form(const unsigned char* p, std::size_t n, char* out) {
    char* o = out;
    std::size_t i = 0;
    bool cut = false;
    while (i + 2 <= n) {
        if (unitAt<Big>(p + i) < 0x80 && i + 16 <= n) {
            // Eight ASCII units at a time; `o` has room for the eight bytes
            // stored (at most 3 bytes come from each 2).
            do {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                if (Big) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
                const __m128i ascii =
                    _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))),
                                    _mm_setzero_si128());
                _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
                const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ascii)) & 0xFFFF;
                if (other) {
                    const unsigned units = static_cast<unsigned>(__builtin_ctz(other)) / 2;
                    o += units;
                    i += 2 * units;
                    break;
                }
                o += 8;
                i += 16;
            } while (i + 16 <= n);
            continue;
        }
        if (!oneCharacter<Big>(p, n, i, o, cut))
            return {i, static_cast<std::size_t>(o - out), !cut};
    }
    return {i, static_cast<std::size_t>(o - out), false};
}
#endif

#if defined(QUONDEL_SIMD_AVX2)
// Four characters below U+10000, each laid out as the four bytes of its UTF-8
// form (lead byte first, then zeros), close up to their UTF-8 by one byte
// shuffle. The shuffle is chosen by the lengths: bit k set when character k
// takes two bytes or more, bit 4 + k when it takes three.
struct Compaction {
    alignas(16) std::array<std::array<std::uint8_t, 16>, 256> shuffle{};
};

constexpr Compaction makeCompaction() {
    Compaction c;
    for (unsigned index = 0; index < 256; ++index) {
        unsigned at = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned len = 1 + ((index >> k) & 1) + ((index >> (4 + k)) & 1);
            for (unsigned b = 0; b < len; ++b)
                c.shuffle[index][at++] = static_cast<std::uint8_t>(4 * k + b);
        }
        for (unsigned rest = at; rest < 16; ++rest) c.shuffle[index][rest] = 0x80;  // zero
    }
    return c;
}

constexpr Compaction kCompaction = makeCompaction();

// Eight units, none a surrogate, at a time, laid out as four bytes a
// character and closed up by shuffles, without a jump between forms: the
// length of four characters is 4 + the bits of their shuffle's index. A step
// that holds a surrogate goes a character at a time up to and through it.
template <bool Big>
__attribute__((target("avx2,popcnt"))) Step avx2Form(const unsigned char* p, std::size_t n,
                                                     char* out) {
    char* o = out;
    std::size_t i = 0;
    bool cut = false;
    const __m128i zero = _mm_setzero_si128();
    const __m128i maskFF80 = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i maskF800 = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    const __m128i low6 = _mm_set1_epi16(0x3F);
    const __m128i cont = _mm_set1_epi16(0x80);
    const __m128i lead2 = _mm_set1_epi16(0xC0);
    const __m128i lead3 = _mm_set1_epi16(0xE0);
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    // Room: before a step at input byte i, at most 3 * i / 2 bytes are out;
    // a step stores at most 12 + 16 bytes, within 3 * (i + 16) + 4.
    while (i + 16 <= n) {
        __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (Big) u = _mm_shuffle_epi8(u, swap);
        const __m128i high = _mm_and_si128(u, maskF800);
        const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(u, maskFF80), zero);
        const __m128i sur = _mm_cmpeq_epi16(high, surrogate);
        if (!_mm_testz_si128(sur, sur)) {
            // Up to and through the first surrogate (and its pair) a
            // character at a time.
            const std::size_t units = static_cast<unsigned>(__builtin_ctz(
                                          static_cast<unsigned>(_mm_movemask_epi8(sur)))) /
                                          2 +
                                      1;
            const std::size_t end = i + 2 * units;
            while (i < end)
                if (!oneCharacter<Big>(p, n, i, o, cut))
                    return {i, static_cast<std::size_t>(o - out), !cut};
            continue;
        }
        const __m128i below800 = _mm_cmpeq_epi16(high, zero);
        // Bits 0-7: below U+0080; bits 8-15: below U+0800, for units 0-7.
        const unsigned longer =
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii, below800))) & 0xFFFF;
        const __m128i trail = _mm_or_si128(_mm_and_si128(u, low6), cont);
        const __m128i middle = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(u, 6), low6), cont);
        // First byte: the unit (ASCII), 0xC0 | u >> 6 (two bytes) or
        // 0xE0 | u >> 12 (three); second: the trail (two bytes) or the middle
        // (an ASCII character's is dropped by the shuffle).
        __m128i first = _mm_or_si128(_mm_srli_epi16(u, 12), lead3);
        first = _mm_blendv_epi8(first, _mm_or_si128(_mm_srli_epi16(u, 6), lead2), below800);
        first = _mm_blendv_epi8(first, u, ascii);
        const __m128i second = _mm_blendv_epi8(middle, trail, below800);
        const __m128i firstTwo = _mm_or_si128(first, _mm_slli_epi16(second, 8));
        const __m128i lo = _mm_unpacklo_epi16(firstTwo, trail);
        const __m128i hi = _mm_unpackhi_epi16(firstTwo, trail);
        const unsigned index0 = (longer & 0xF) | ((longer >> 4) & 0xF0);
        const unsigned index1 = ((longer >> 4) & 0xF) | ((longer >> 8) & 0xF0);
        const auto* shuffles = kCompaction.shuffle.data();
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(o),
            _mm_shuffle_epi8(
                lo, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffles[index0].data()))));
        o += 4 + std::popcount(index0);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(o),
            _mm_shuffle_epi8(
                hi, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffles[index1].data()))));
        o += 4 + std::popcount(index1);
        i += 16;
    }
    while (i + 2 <= n)
        if (!oneCharacter<Big>(p, n, i, o, cut))
            return {i, static_cast<std::size_t>(o - out), !cut};
    return {i, static_cast<std::size_t>(o - out), false};
}
#endif

}  // namespace

Step scalar::utf16ToUtf8(const unsigned char* p, std::size_t n, char* out, bool big) {
    return big ? scalarForm<true>(p, n, out) : scalarForm<false>(p, n, out);
}

Step sse2::utf16ToUtf8(const unsigned char* p, std::size_t n, char* out, bool big) {
#if defined(__SSE2__)
    return big ? sse2Form<true>(p, n, out) : sse2Form<false>(p, n, out);
#else
    return scalar::utf16ToUtf8(p, n, out, big);
#endif
}

Step avx2::utf16ToUtf8(const unsigned char* p, std::size_t n, char* out, bool big) {
#if defined(QUONDEL_SIMD_AVX2)
    return big ? avx2Form<true>(p, n, out) : avx2Form<false>(p, n, out);
#else
    return sse2::utf16ToUtf8(p, n, out, big);
#endif
}

Step utf16ToUtf8(const unsigned char* p, std::size_t n, char* out, bool big) {
    return simd::kernels().utf16ToUtf8(p, n, out, big);
}

}  // namespace quondel::conv
