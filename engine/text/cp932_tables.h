// CP932 mapping tables, generated at build time from the system's iconv
// (engine/cp932_tables_gen.cpp), so that a run needs no converter.
#pragma once

#include <cstdint>

namespace quondel::cp932 {

inline constexpr std::uint32_t kInvalid = 0xFFFFFFFFu;
inline constexpr std::uint32_t kLeadByte = 0xFFFFFFFEu;
inline constexpr std::uint16_t kUnmapped = 0xFFFF;

struct Tables {
    std::uint32_t single[256];      // code point (below 0x10000), kInvalid or kLeadByte
    std::uint16_t pair[256 * 256];  // code point of lead*256+trail, 0 = invalid
    std::uint16_t encode[65536];    // CP932 code of a BMP code point, kUnmapped
    bool asciiIdentity;             // 0x00-0x7F map to themselves both ways
};

// The tables as iconv's "CP932" converter gave them when the program was built.
const Tables& tables();

}  // namespace quondel::cp932
