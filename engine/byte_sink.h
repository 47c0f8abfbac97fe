// Where a record writer's bytes go: an output file, or a block of memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quondel {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t n) = 0;
    // The output file the bytes are for (named in errors).
    virtual const std::string& path() const = 0;
    // How many bytes `c` the bytes written so far hold (for an error's
    // report; a sink that cannot read them back says 0).
    virtual std::uint64_t countWritten(char /*c*/) const { return 0; }
};

}  // namespace quondel
