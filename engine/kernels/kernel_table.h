// The one dispatch table of the out-of-line kernels: for each kernel level,
// the form of every such kernel it runs. The level chosen at start-up picks
// the row; the kernels' entry points call through it.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/kernels/conversion_kernels.h"
#include "engine/kernels/simd.h"

namespace quondel::simd {

struct KernelTable {
    const char* (*findText)(const char*, const char*, std::string_view);
    Utf8Check (*checkUtf8)(std::string_view);
    Utf8Check (*checkCp932)(std::string_view);
    conv::Step (*utf16ToUtf8)(const unsigned char*, std::size_t, char*, bool);
    const char* (*findUnits)(const char*, const char*, std::string_view);  // simd16::findUnits
};

// One row for each Level, in its order.
extern const KernelTable kKernelTables[4];

// The row of `level`.
inline const KernelTable& kernelsOf(Level level) { return kKernelTables[static_cast<int>(level)]; }

// The row active() names.
inline const KernelTable& kernels() { return kernelsOf(active()); }

}  // namespace quondel::simd
