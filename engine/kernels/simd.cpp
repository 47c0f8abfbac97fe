#include "engine/kernels/simd.h"

#include <string.h>

#include <cstdlib>

#include "engine/kernels/kernel_table.h"
#include "engine/kernels/simd_utf16.h"
#include "engine/text/cp932_tables.h"

#if defined(QUONDEL_SIMD_AVX2)
#include <immintrin.h>
#endif

namespace quondel::simd {

Level best() {
#if defined(QUONDEL_SIMD_AVX2)
    __builtin_cpu_init();  // this may run before the library's own initialisers
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi"))
        return Level::Avx512;
    if (__builtin_cpu_supports("avx2")) return Level::Avx2;
#endif
#if defined(__SSE2__)
    return Level::Sse2;
#else
    return Level::Scalar;
#endif
}

Level choose(const char* setting, Level best) {
    if (setting != nullptr && std::string_view(setting) == "scalar") return Level::Scalar;
    return best;
}

const Level detail::kActive = choose(std::getenv("QUONDEL_SIMD"), best());

namespace {

// Short texts: the first byte by `findByte`, then the rest; long ones by memmem.
template <const char* (*findByte)(const char*, const char*, char)>
const char* findTextBytewise(const char* p, const char* e, std::string_view needle) {
    if (static_cast<std::size_t>(e - p) < needle.size()) return e;
    if (e - p < 256) {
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

}  // namespace

const char* scalar::findText(const char* p, const char* e, std::string_view needle) {
    return findTextBytewise<scalar::findByte>(p, e, needle);
}

Utf8Check scalar::checkCp932(std::string_view s, std::size_t i) {
    const auto& t = cp932::tables();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    while (i < n) {
        const std::uint32_t c = t.single[p[i]];
        if (c == cp932::kInvalid) return {i, true};
        if (c == cp932::kLeadByte) {
            if (i + 1 >= n) return {i, false};  // cut off by the block end
            if (t.pair[p[i] * 256u + p[i + 1]] == 0) return {i, true};
            i += 2;
        } else {
            ++i;
        }
    }
    return {n, false};
}

#if defined(__SSE2__)
namespace {

// The byte classes the vector check of CP932 tests by range, and every valid
// pair as one bit. `fits` is false when the tables differ from the classes
// (the scalar twin then does all the checking).
struct Cp932Shape {
    bool fits = true;
    std::uint64_t pairs[65536 / 64] = {};
    // The rows of lead bytes 0x81 to 0x83 (symbols, kana: the commonest with
    // gaps) as two nibble tables each: trail byte t is in the row when
    // high[t >> 4] & low[t & 15] is not 0.
    unsigned char high[3][16] = {}, low[3][16] = {};
    // The byte classes of the 32-byte form in the same way, several to a
    // table pair: the bits `of[c]` of high[b >> 4] & low[b & 15] are not all
    // 0 when byte b is in class c.
    struct Classes {
        unsigned char high[16] = {}, low[16] = {}, of[5] = {};
    };
    Classes leadsAndGaps;  // lead-capable; rows with gaps but 0x81 to 0x83
    Classes singles;       // not trail-capable; invalid alone; 0x81; 0x82; 0x83
};

constexpr bool inRange(unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }
constexpr bool leadCapable(unsigned b) { return inRange(b, 0x81, 0x9F) || inRange(b, 0xE0, 0xFC); }
constexpr bool invalidSingle(unsigned b) { return b == 0x80 || b == 0xA0 || b >= 0xFD; }
constexpr bool trailCapable(unsigned b) { return inRange(b, 0x40, 0x7E) || inRange(b, 0x80, 0xFC); }
// Lead bytes whose row has gaps among the trail-capable bytes.
constexpr bool rowWithGaps(unsigned b) {
    return inRange(b, 0x81, 0x88) || b == 0x98 || inRange(b, 0xEA, 0xEC) ||
           inRange(b, 0xEE, 0xEF) || b == 0xFC;
}

// Lead bytes of rows with gaps whose pairs the 32-byte form looks up.
constexpr bool rowLookedUp(unsigned b) { return rowWithGaps(b) && !inRange(b, 0x81, 0x83); }

// Fills `c` for the classes `in` (at most five); false when they need more
// than eight bits.
template <class... In>
bool buildClasses(Cp932Shape::Classes& c, In... in) {
    bool (*const classes[])(unsigned) = {in...};
    unsigned used = 0;
    for (std::size_t k = 0; k < sizeof...(in); ++k) {
        std::uint16_t sets[8] = {};
        unsigned first = used;
        for (unsigned h = 0; h < 16; ++h) {
            std::uint16_t set = 0;
            for (unsigned l = 0; l < 16; ++l)
                if (classes[k](h * 16 + l)) set |= static_cast<std::uint16_t>(1u << l);
            if (set == 0) continue;
            unsigned bit = first;
            while (bit < used && sets[bit - first] != set) ++bit;
            if (bit == used) {
                if (used == 8) return false;
                sets[used++ - first] = set;
            }
            c.high[h] |= static_cast<unsigned char>(1u << bit);
            for (unsigned l = 0; l < 16; ++l)
                if (set & (1u << l)) c.low[l] |= static_cast<unsigned char>(1u << bit);
        }
        for (unsigned bit = first; bit < used; ++bit)
            c.of[k] |= static_cast<unsigned char>(1u << bit);
    }
    return true;
}

const Cp932Shape& cp932Shape() {
    static const Cp932Shape shape = [] {
        Cp932Shape sh;
        const auto& t = cp932::tables();
        for (unsigned b = 0; b < 256; ++b) {
            if (leadCapable(b) != (t.single[b] == cp932::kLeadByte)) sh.fits = false;
            if (invalidSingle(b) != (t.single[b] == cp932::kInvalid)) sh.fits = false;
            if (!leadCapable(b)) continue;
            for (unsigned trail = 0; trail < 256; ++trail) {
                const bool valid = t.pair[b * 256 + trail] != 0;
                if (valid) sh.pairs[(b * 256 + trail) / 64] |= 1ULL << (trail % 64);
                if (valid && !trailCapable(trail)) sh.fits = false;
                if (!valid && trailCapable(trail) && !rowWithGaps(b)) sh.fits = false;
            }
        }
        for (unsigned r = 0; r < 3; ++r) {
            // Each high nibble's set of low nibbles gets a bit; at most eight.
            std::uint16_t sets[8] = {};
            unsigned count = 0;
            for (unsigned h = 0; h < 16; ++h) {
                std::uint16_t set = 0;
                for (unsigned l = 0; l < 16; ++l)
                    if (t.pair[(0x81 + r) * 256 + h * 16 + l] != 0) set |= 1u << l;
                if (set == 0) continue;
                unsigned k = 0;
                while (k < count && sets[k] != set) ++k;
                if (k == count) {
                    if (count == 8) {
                        sh.fits = false;
                        break;
                    }
                    sets[count++] = set;
                }
                sh.high[r][h] = static_cast<unsigned char>(1u << k);
                for (unsigned l = 0; l < 16; ++l)
                    if (set & (1u << l)) sh.low[r][l] |= static_cast<unsigned char>(1u << k);
            }
        }
        if (!buildClasses(
                sh.leadsAndGaps, [](unsigned b) { return leadCapable(b); },
                [](unsigned b) { return rowLookedUp(b); }) ||
            !buildClasses(
                sh.singles, [](unsigned b) { return !trailCapable(b); },
                [](unsigned b) { return invalidSingle(b); }, [](unsigned b) { return b == 0x81; },
                [](unsigned b) { return b == 0x82; }, [](unsigned b) { return b == 0x83; }))
            sh.fits = false;
        return sh;
    }();
    return shape;
}

// Bytes of `x` in [lo, hi], as 0xFF.
inline __m128i bytesIn(__m128i x, unsigned char lo, unsigned char hi) {
    const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(lo)));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(static_cast<char>(hi - lo))), d);
}
inline __m128i bytesEqual(__m128i x, unsigned char c) {
    return _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(c)));
}

// The byte classes of 64 bytes, one bit a byte: lead-capable, invalid as a
// single byte, trail-capable, lead bytes of rows with gaps that are looked up
// in the bitmap, and for the rows checked by the nibble tables (see
// Cp932Shape) which bytes are that row's lead byte and which are in it.
struct Cp932Masks {
    std::uint64_t lead = 0, invalid = 0, trailOk = 0, gaps = 0;
    std::uint64_t row[3] = {}, inRow[3] = {};
};

inline Cp932Masks cp932Masks(const char* p, const Cp932Shape&) {
    Cp932Masks m;
    for (int k = 0; k < 4; ++k) {
        const __m128i x = sse2::load(p + 16 * k);
        auto bits = [k](__m128i v) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)))
                   << (16 * k);
        };
        m.lead |= bits(_mm_or_si128(bytesIn(x, 0x81, 0x9F), bytesIn(x, 0xE0, 0xFC)));
        m.invalid |= bits(_mm_or_si128(_mm_or_si128(bytesEqual(x, 0x80), bytesEqual(x, 0xA0)),
                                       bytesIn(x, 0xFD, 0xFF)));
        m.trailOk |= bits(_mm_or_si128(bytesIn(x, 0x40, 0x7E), bytesIn(x, 0x80, 0xFC)));
        m.gaps |= bits(
            _mm_or_si128(_mm_or_si128(_mm_or_si128(bytesIn(x, 0x81, 0x88), bytesEqual(x, 0x98)),
                                      _mm_or_si128(bytesIn(x, 0xEA, 0xEC), bytesIn(x, 0xEE, 0xEF))),
                         bytesEqual(x, 0xFC)));
    }
    return m;
}

// The check of CP932 64 bytes a step, with the classes of each step from
// `masks`.
// Inlined into each caller, so that `masks` is built for the caller's
// instruction set.
template <class Masks>
[[gnu::always_inline]] inline Utf8Check checkCp932Steps(std::string_view s, const Cp932Shape& shape,
                                                        const Masks& masks) {
    constexpr std::uint64_t kEven = 0x5555555555555555ULL, kOdd = ~kEven;
    const char* const p = s.data();
    const std::size_t n = s.size();
    std::uint64_t carry = 0;  // 1: p[i] is the trail of the lead byte p[i - 1]
    std::size_t i = 0;
    // The byte after each step exists: a lead byte at its end has its trail.
    for (; i + 64 < n; i += 64) {
        const Cp932Masks m = masks(p + i);
        // A run of lead-capable bytes alternates lead, trail, ... from its
        // first byte that is not a trail: runs that begin at an even bit have
        // their lead bytes at even bits, the others at odd bits. Adding the
        // even starts clears exactly the runs that begin at an even bit.
        const std::uint64_t runs = m.lead & ~carry;
        const std::uint64_t starts = runs & ~(runs << 1);
        const std::uint64_t oddRuns = (runs + (starts & kEven)) & runs;
        const std::uint64_t leads = ((runs & ~oddRuns) & kEven) | (oddRuns & kOdd);
        const std::uint64_t trails = (leads << 1) | carry;
        const std::uint64_t bad = (m.invalid & ~trails) | (trails & ~m.trailOk);
        // The pairs of the rows with nibble tables (but a lead byte at the
        // end, whose trail is in the next step), then every other pair of a
        // row with gaps looked up, without a branch on each.
        std::uint64_t missing = 0, last = 0;
        for (int r = 0; r < 3; ++r) {
            missing |= ((leads & m.row[r]) << 1) & ~m.inRow[r];
            last |= m.row[r];
        }
        for (std::uint64_t g = leads & (m.gaps | (last & (1ULL << 63))); g != 0; g &= g - 1) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(g));
            const unsigned code =
                static_cast<unsigned char>(p[at]) * 256u + static_cast<unsigned char>(p[at + 1]);
            missing |= ~shape.pairs[code / 64] & (1ULL << (code % 64));
        }
        const bool fault = (bad | missing) != 0;
        if (fault) break;
        carry = leads >> 63;
    }
    return scalar::checkCp932(s, i - carry);
}

}  // namespace

Utf8Check sse2::checkCp932(std::string_view s) {
    const Cp932Shape& shape = cp932Shape();
    if (!shape.fits) return scalar::checkCp932(s);
    return checkCp932Steps(s, shape, [&shape](const char* p) { return cp932Masks(p, shape); });
}

const char* sse2::findText(const char* p, const char* e, std::string_view needle) {
    return findTextBytewise<sse2::findByte>(p, e, needle);
}
#endif

Utf8Check scalar::checkUtf8(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    while (i < n) {
        i += scalar::asciiRunEnd(s.data() + i, n - i);
        if (i >= n) break;
        const unsigned char c = p[i];
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;  // no overlong forms
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return {i, true};
        }
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k >= n) return {i, false};  // cut off by the block end
            const unsigned char b = p[i + k];
            if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return {i, true};
        }
        i += len;
    }
    return {n, false};
}

#if defined(QUONDEL_SIMD_AVX2)

namespace {

__attribute__((target("avx2"))) const char* findTextAvx2(const char* p, const char* e,
                                                         std::string_view needle) {
    const std::size_t k = needle.size();
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[k - 1]);
    while (static_cast<std::size_t>(e - p) >= k + 31) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k - 1));
        auto m = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        while (m) {
            unsigned i = static_cast<unsigned>(__builtin_ctz(m));
            if (k == 2 || std::memcmp(p + i + 1, needle.data() + 1, k - 2) == 0) return p + i;
            m &= m - 1;
        }
        p += 32;
    }
    return sse2::findText(p, e, needle);
}

// The UTF-8 check looks at every pair of neighbouring bytes: the high nibble
// of the first byte, its low nibble and the high nibble of the second each
// index a table of error classes, and the pair is wrong when a class is in all
// three entries. The bit of each class:
constexpr char kTooShort = 1 << 0;      // a lead byte not followed by a continuation
constexpr char kTooLong = 1 << 1;       // ASCII followed by a continuation
constexpr char kOverlong3 = 1 << 2;     // E0 80..9F: a 3-byte form of a smaller code point
constexpr char kTooLarge = 1 << 3;      // F4 90..BF, F5..FF 90..BF: above U+10FFFF
constexpr char kSurrogate = 1 << 4;     // ED A0..BF: U+D800..DFFF
constexpr char kOverlong2 = 1 << 5;     // C0, C1 and a continuation: a 2-byte form of ASCII
constexpr char kTooLarge1000 = 1 << 6;  // F5..FF 80..8F: above U+10FFFF
constexpr char kOverlong4 = 1 << 6;     // F0 80..8F: a 4-byte form of a smaller code point
// Two continuations in a row: right only as the 2nd and 3rd byte of a 3- or
// 4-byte sequence or the 3rd and 4th of a 4-byte one, which the check knows
// from the bytes two and three back, and cancels.
constexpr char kTwoConts = static_cast<char>(1 << 7);
// The classes the first byte's high nibble decides alone.
constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

// The error classes of the 32 bytes `in`, each paired with the byte before
// it; `prev` holds the 32 bytes checked before `in`.
__attribute__((target("avx2"), always_inline)) inline __m256i errors(__m256i in, __m256i prev,
                                                                     __m256i byte1High,
                                                                     __m256i byte1Low,
                                                                     __m256i byte2High) {
    const __m256i low4 = _mm256_set1_epi8(0x0F);
    const __m256i third = _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80));
    const __m256i fourth = _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80));
    const __m256i high = _mm256_set1_epi8(static_cast<char>(0x80));
    // The bytes one, two and three before each byte of `in`.
    __m256i carried = _mm256_permute2x128_si256(prev, in, 0x21);
    __m256i prev1 = _mm256_alignr_epi8(in, carried, 15);
    __m256i prev2 = _mm256_alignr_epi8(in, carried, 14);
    __m256i prev3 = _mm256_alignr_epi8(in, carried, 13);
    __m256i sc = _mm256_and_si256(
        _mm256_and_si256(
            _mm256_shuffle_epi8(byte1High, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low4)),
            _mm256_shuffle_epi8(byte1Low, _mm256_and_si256(prev1, low4))),
        _mm256_shuffle_epi8(byte2High, _mm256_and_si256(_mm256_srli_epi16(in, 4), low4)));
    // The top bit where a continuation is wanted: two bytes after E0 or more,
    // three after F0 or more. It cancels kTwoConts there and is an error
    // where the byte is no continuation.
    __m256i must23 =
        _mm256_or_si256(_mm256_subs_epu8(prev2, third), _mm256_subs_epu8(prev3, fourth));
    return _mm256_xor_si256(_mm256_and_si256(must23, high), sc);
}

// Returns the offset of the first 64-byte chunk whose check failed, or the
// offset where fewer than 64 bytes remain; every byte before the character
// that starts before it is valid.
__attribute__((target("avx2"))) std::size_t validChunks(const unsigned char* p, std::size_t n) {
    // clang-format off
    // Indexed by the first byte's high nibble.
    const __m256i byte1High = _mm256_setr_epi8(
        // 0_ to 7_, ASCII: wrong before a continuation.
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
        // 8_ to B_, a continuation: wrong before another unless a lead wants it.
        kTwoConts, kTwoConts, kTwoConts, kTwoConts,
        // C_: a 2-byte lead (C0 and C1 are overlong).
        kTooShort | kOverlong2,
        // D_: a 2-byte lead.
        kTooShort,
        // E_: a 3-byte lead (E0 can be overlong, ED can be a surrogate).
        kTooShort | kOverlong3 | kSurrogate,
        // F_: a 4-byte lead (F0 can be overlong, F4 to FF too large).
        kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
        // The same for the upper 16 bytes.
        kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
        kTwoConts, kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
        kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4);
    // Indexed by the first byte's low nibble; every entry lets the classes of
    // the high nibble through.
    constexpr char kLarge = kCarry | kTooLarge | kTooLarge1000;  // _5 to _F: F5 to FF
    const __m256i byte1Low = _mm256_setr_epi8(
        // _0: C0, E0 and F0 are the leads of overlong forms.
        kCarry | kOverlong3 | kOverlong2 | kOverlong4,
        // _1: C1 leads an overlong form.
        kCarry | kOverlong2,
        // _2, _3: nothing more.
        kCarry, kCarry,
        // _4: F4 is too large before 90 to BF.
        kCarry | kTooLarge,
        // _5 to _C: F5 to FC are always too large.
        kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
        // _D: ED leads a surrogate; FD is too large.
        kLarge | kSurrogate,
        // _E, _F: FE and FF are too large.
        kLarge, kLarge,
        // The same for the upper 16 bytes.
        kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
        kCarry | kTooLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge, kLarge,
        kLarge | kSurrogate, kLarge, kLarge);
    // Indexed by the second byte's high nibble.
    // 8_: a continuation 80 to 8F, which E0 and F0 make overlong, F5 to FF too large.
    constexpr char kCont8 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
    // 9_: 90 to 9F, overlong after E0, too large after F4 to FF.
    constexpr char kCont9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
    // A_, B_: A0 to BF, a surrogate after ED, too large after F4 to FF.
    constexpr char kContAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;
    const __m256i byte2High = _mm256_setr_epi8(
        // 0_ to 7_, ASCII: wrong after a lead.
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kCont8, kCont9, kContAB, kContAB,
        // C_ to F_, a lead: wrong after a lead.
        kTooShort, kTooShort, kTooShort, kTooShort,
        // The same for the upper 16 bytes.
        kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
        kCont8, kCont9, kContAB, kContAB, kTooShort, kTooShort, kTooShort, kTooShort);
    // clang-format on

    const __m256i high = _mm256_set1_epi8(static_cast<char>(0x80));
    __m256i prev = _mm256_setzero_si256();  // the last 32 bytes checked
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        // ASCII after complete characters needs no check.
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0 && _mm256_testz_si256(prev, high)) {
            prev = b;
            continue;
        }
        __m256i err = _mm256_or_si256(errors(a, prev, byte1High, byte1Low, byte2High),
                                      errors(b, a, byte1High, byte1Low, byte2High));
        if (!_mm256_testz_si256(err, err)) return i;
        prev = b;
    }
    return i;
}

}  // namespace

const char* avx2::findText(const char* p, const char* e, std::string_view needle) {
    return findTextAvx2(p, e, needle);
}

namespace {

__attribute__((target("avx2"))) std::uint64_t bits256(__m256i v, int k) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(v))) << (32 * k);
}

// cp932Masks in two 32-byte vectors, with the rows 0x81 to 0x83 checked by
// their nibble tables, which it holds in vectors.
struct Cp932MasksAvx2 {
    __m256i high[3], low[3];
    __m256i leadsHigh, leadsLow, singlesHigh, singlesLow;
    __m256i lead, gaps, notTrail, invalid, row[3];

    __attribute__((target("avx2"))) static __m256i table(const unsigned char* t) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
    }
    __attribute__((target("avx2"))) static __m256i of(unsigned char bits) {
        return _mm256_set1_epi8(static_cast<char>(bits));
    }

    __attribute__((target("avx2"))) explicit Cp932MasksAvx2(const Cp932Shape& sh)
        : leadsHigh(table(sh.leadsAndGaps.high)),
          leadsLow(table(sh.leadsAndGaps.low)),
          singlesHigh(table(sh.singles.high)),
          singlesLow(table(sh.singles.low)),
          lead(of(sh.leadsAndGaps.of[0])),
          gaps(of(sh.leadsAndGaps.of[1])),
          notTrail(of(sh.singles.of[0])),
          invalid(of(sh.singles.of[1])) {
        for (int r = 0; r < 3; ++r) {
            high[r] = table(sh.high[r]);
            low[r] = table(sh.low[r]);
            row[r] = of(sh.singles.of[2 + r]);
        }
    }

    // One bit for each byte of the k-th half where v & c is 0.
    __attribute__((target("avx2"))) static std::uint64_t none(__m256i v, __m256i c, int k) {
        return bits256(_mm256_cmpeq_epi8(_mm256_and_si256(v, c), _mm256_setzero_si256()), k);
    }

    __attribute__((target("avx2"))) Cp932Masks operator()(const char* p) const {
        Cp932Masks m;
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        for (int k = 0; k < 2; ++k) {
            const std::uint64_t half = 0xFFFFFFFFULL << (32 * k);
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
            const __m256i lo = _mm256_and_si256(x, nibble);
            const __m256i a = _mm256_and_si256(_mm256_shuffle_epi8(leadsHigh, hi),
                                               _mm256_shuffle_epi8(leadsLow, lo));
            const __m256i b = _mm256_and_si256(_mm256_shuffle_epi8(singlesHigh, hi),
                                               _mm256_shuffle_epi8(singlesLow, lo));
            m.lead |= ~none(a, lead, k) & half;
            m.gaps |= ~none(a, gaps, k) & half;
            m.trailOk |= none(b, notTrail, k);
            m.invalid |= ~none(b, invalid, k) & half;
            for (int r = 0; r < 3; ++r) {
                const __m256i in = _mm256_and_si256(_mm256_shuffle_epi8(high[r], hi),
                                                    _mm256_shuffle_epi8(low[r], lo));
                m.inRow[r] |= ~bits256(_mm256_cmpeq_epi8(in, _mm256_setzero_si256()), k) & half;
                m.row[r] |= ~none(b, row[r], k) & half;
            }
        }
        return m;
    }
};

}  // namespace

__attribute__((target("avx2"))) Utf8Check avx2::checkCp932(std::string_view s) {
    const Cp932Shape& shape = cp932Shape();
    if (!shape.fits) return scalar::checkCp932(s);
    const Cp932MasksAvx2 masks(shape);
    return checkCp932Steps(s, shape, masks);
}

Utf8Check avx2::checkUtf8(std::string_view s) {
    if (s.size() < 64) return scalar::checkUtf8(s);
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t c = validChunks(p, s.size());
    // Go back to the start of the last character that begins before c.
    std::size_t from = c;
    for (std::size_t k = 1; k <= 3 && k <= c; ++k) {
        if ((p[c - k] & 0xC0) != 0x80) {
            if (p[c - k] >= 0xC0) from = c - k;
            break;
        }
    }
    return scalar::checkUtf8(s, from);
}

namespace {

// Lead bytes whose pairs the AVX-512 form checks by its bitmap.
constexpr unsigned kBitmapRows[] = {0x81, 0x82, 0x83, 0x88, 0x98};
constexpr bool bitmapRow(unsigned b) {
    for (unsigned r : kBitmapRows)
        if (b == r) return true;
    return false;
}

// The tables of the AVX-512 form, built from Cp932Shape's checked classes.
struct Cp932Avx512Tables {
    // The class bits of each byte value.
    enum : unsigned char { kLead = 1, kInvalid = 2, kNotTrail = 4, kLookedUp = 8, kBitmap = 16 };
    alignas(64) unsigned char classOf[256] = {};
    // For a lead byte of a bitmap row (by its low seven bits), the first byte
    // of its row in `bitmap`.
    alignas(64) unsigned char rowStart[128] = {};
    // Each bitmap row: bit (trail - 0x40) % 8 of byte (trail - 0x40) / 8 is
    // set when the pair is valid, 24 bytes a row.
    alignas(64) unsigned char bitmap[128] = {};
};

const Cp932Avx512Tables& cp932Avx512Tables() {
    static const Cp932Avx512Tables tables = [] {
        Cp932Avx512Tables tb;
        const auto& t = cp932::tables();
        for (unsigned b = 0; b < 256; ++b) {
            unsigned char c = 0;
            if (leadCapable(b)) c |= Cp932Avx512Tables::kLead;
            if (invalidSingle(b)) c |= Cp932Avx512Tables::kInvalid;
            if (!trailCapable(b)) c |= Cp932Avx512Tables::kNotTrail;
            if (rowWithGaps(b) && !bitmapRow(b)) c |= Cp932Avx512Tables::kLookedUp;
            if (bitmapRow(b)) c |= Cp932Avx512Tables::kBitmap;
            tb.classOf[b] = c;
        }
        unsigned start = 0;
        for (unsigned lead : kBitmapRows) {
            tb.rowStart[lead & 0x7F] = static_cast<unsigned char>(start);
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail)
                if (t.pair[lead * 256 + trail] != 0)
                    tb.bitmap[start + (trail - 0x40) / 8] |=
                        static_cast<unsigned char>(1u << ((trail - 0x40) % 8));
            start += 24;
        }
        return tb;
    }();
    return tables;
}

// cp932Masks in one 64-byte vector: row[0] marks the lead bytes of the bitmap
// rows and inRow[0] the bytes that are valid trails of the byte before them
// when that is such a lead byte; `gaps` the other rows with gaps.
struct Cp932MasksAvx512 {
    __m512i classes[4], rowStart[2], bitmap[2], bitOf, shiftBack;
    const char* first;  // the start of the text: the byte before it is not read

    __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) static inline __m512i
    load(const void* p) {
        return _mm512_loadu_si512(p);
    }
    // One bit for each byte of `c` that has the class bit `bit`.
    __attribute__((target("avx512f,avx512bw,avx512vbmi"),
                   always_inline)) static inline std::uint64_t
    has(__m512i c, unsigned char bit) {
        return _mm512_test_epi8_mask(c, _mm512_set1_epi8(static_cast<char>(bit)));
    }

    __attribute__((target("avx512f,avx512bw,avx512vbmi")))
    Cp932MasksAvx512(const Cp932Avx512Tables& tb, const char* text)
        : first(text) {
        for (int k = 0; k < 4; ++k) classes[k] = load(tb.classOf + 64 * k);
        for (int k = 0; k < 2; ++k) {
            rowStart[k] = load(tb.rowStart + 64 * k);
            bitmap[k] = load(tb.bitmap + 64 * k);
        }
        bitOf = _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ULL));
        alignas(64) unsigned char back[64];
        for (int j = 0; j < 64; ++j) back[j] = static_cast<unsigned char>(j == 0 ? 0 : j - 1);
        shiftBack = load(back);
    }

    __attribute__((target("avx512f,avx512bw,avx512vbmi"))) Cp932Masks operator()(
        const char* p) const {
        Cp932Masks m;
        const __m512i x = load(p);
        // The byte before each: the step before's last byte, or none.
        const __m512i prev =
            p == first ? _mm512_maskz_permutexvar_epi8(~1ULL, shiftBack, x) : load(p - 1);
        const __m512i c = _mm512_mask_blend_epi8(
            _mm512_movepi8_mask(x), _mm512_permutex2var_epi8(classes[0], x, classes[1]),
            _mm512_permutex2var_epi8(classes[2], x, classes[3]));
        m.lead = has(c, Cp932Avx512Tables::kLead);
        m.invalid = has(c, Cp932Avx512Tables::kInvalid);
        m.trailOk = ~has(c, Cp932Avx512Tables::kNotTrail);
        m.gaps = has(c, Cp932Avx512Tables::kLookedUp);
        m.row[0] = has(c, Cp932Avx512Tables::kBitmap);
        // Where the byte before is a lead byte of a bitmap row, this byte's
        // bit in that row (other bytes give bits that are not used).
        const __m512i start = _mm512_permutex2var_epi8(rowStart[0], prev, rowStart[1]);
        const __m512i t = _mm512_sub_epi8(x, _mm512_set1_epi8(0x40));
        const __m512i at = _mm512_add_epi8(
            start, _mm512_and_si512(_mm512_srli_epi16(t, 3), _mm512_set1_epi8(0x1F)));
        const __m512i bits = _mm512_permutex2var_epi8(bitmap[0], at, bitmap[1]);
        const __m512i bit = _mm512_shuffle_epi8(bitOf, _mm512_and_si512(x, _mm512_set1_epi8(7)));
        m.inRow[0] = static_cast<std::uint64_t>(_mm512_test_epi8_mask(bits, bit));
        return m;
    }
};

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) Utf8Check avx512::checkCp932(
    std::string_view s) {
    const Cp932Shape& shape = cp932Shape();
    if (!shape.fits) return scalar::checkCp932(s);
    const Cp932MasksAvx512 masks(cp932Avx512Tables(), s.data());
    return checkCp932Steps(s, shape, masks);
}

#endif

namespace {
Utf8Check scalarCheckUtf8(std::string_view s) { return scalar::checkUtf8(s); }
Utf8Check scalarCheckCp932(std::string_view s) { return scalar::checkCp932(s); }
}  // namespace

// Without a form of its own at a level, a kernel runs the form of the level
// below.
const KernelTable kKernelTables[4] = {
    {scalar::findText, scalarCheckUtf8, scalarCheckCp932, conv::scalar::utf16ToUtf8,
     simd16::scalar::findUnits},
#if defined(__SSE2__)
    {sse2::findText, scalarCheckUtf8, sse2::checkCp932, conv::sse2::utf16ToUtf8,
     simd16::sse2::findUnits},
#else
    {scalar::findText, scalarCheckUtf8, scalarCheckCp932, conv::scalar::utf16ToUtf8,
     simd16::scalar::findUnits},
#endif
#if defined(QUONDEL_SIMD_AVX2)
    {avx2::findText, avx2::checkUtf8, avx2::checkCp932, conv::avx2::utf16ToUtf8,
     simd16::avx2::findUnits},
    {avx2::findText, avx2::checkUtf8, avx512::checkCp932, conv::avx2::utf16ToUtf8,
     simd16::avx2::findUnits},
#elif defined(__SSE2__)
    {sse2::findText, scalarCheckUtf8, sse2::checkCp932, conv::sse2::utf16ToUtf8,
     simd16::sse2::findUnits},
    {sse2::findText, scalarCheckUtf8, sse2::checkCp932, conv::sse2::utf16ToUtf8,
     simd16::sse2::findUnits},
#else
    {scalar::findText, scalarCheckUtf8, scalarCheckCp932, conv::scalar::utf16ToUtf8,
     simd16::scalar::findUnits},
    {scalar::findText, scalarCheckUtf8, scalarCheckCp932, conv::scalar::utf16ToUtf8,
     simd16::scalar::findUnits},
#endif
};

const char* findText(const char* p, const char* e, std::string_view needle) {
    return kernels().findText(p, e, needle);
}

Utf8Check checkUtf8(std::string_view s) { return kernels().checkUtf8(s); }

Utf8Check checkCp932(std::string_view s) { return kernels().checkCp932(s); }

}  // namespace quondel::simd
