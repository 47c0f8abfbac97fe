// The kernels that turn UTF-16 into UTF-8, in a scalar form, an SSE2 form and
// an AVX2 form with the same contract, chosen by simd::active() as the byte
// kernels are.
#pragma once

#include <cstddef>

namespace quondel::conv {

// What one call did: the input bytes used, the UTF-8 bytes written, and
// whether p[consumed] begins an invalid sequence (a lone surrogate). A unit or
// a high surrogate cut off at the end of the input is left unconsumed.
struct Step {
    std::size_t consumed;
    std::size_t produced;
    bool invalid;
};

// UTF-16 in byte order `big` (most significant byte first) at p[0, n) to
// UTF-8 at `out`, which has room for 3 * n + 4 bytes (the forms below store
// a few bytes past what they keep).
namespace scalar {
Step utf16ToUtf8(const unsigned char* p, std::size_t n, char* out, bool big);
}
namespace sse2 {
Step utf16ToUtf8(const unsigned char* p, std::size_t n, char* out, bool big);
}
namespace avx2 {
Step utf16ToUtf8(const unsigned char* p, std::size_t n, char* out, bool big);
}

// The form simd::active() names.
Step utf16ToUtf8(const unsigned char* p, std::size_t n, char* out, bool big);

}  // namespace quondel::conv
