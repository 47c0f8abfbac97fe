// Where a record writer's bytes go: an output file, or a block of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quondel {

// The line ends in bytes given piece by piece: a CR, an LF and a CR LF pair
// are one line end each, a pair split between two pieces too.
struct LineEndCount {
    std::uint64_t ends = 0;
    bool afterCr = false;  // the last byte given was a CR
    void add(const char* p, std::size_t n);
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t n) = 0;
    // The output file the bytes are for (named in errors).
    virtual const std::string& path() const = 0;
    // Adds the line ends of the bytes written so far to `count` (for an
    // error's report; a sink that cannot read them back adds none).
    virtual void countLineEnds(LineEndCount& /*count*/) const {}
};

}  // namespace quondel
