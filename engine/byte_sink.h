// Where a record writer's bytes go: an output file, or a block of memory.
#pragma once

#include <cstddef>
#include <string>

namespace quondel {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t n) = 0;
    // The output file the bytes are for (named in errors).
    virtual const std::string& path() const = 0;
};

}  // namespace quondel
