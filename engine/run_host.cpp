#include "run_host.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace quondel {

bool parseByteCount(const std::string& text, std::size_t& bytes) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    unsigned shift = 0;
    std::string unit(end);
    if (unit == "K" || unit == "k" || unit == "KiB")
        shift = 10;
    else if (unit == "M" || unit == "m" || unit == "MiB")
        shift = 20;
    else if (unit == "G" || unit == "g" || unit == "GiB")
        shift = 30;
    else if (!unit.empty())
        return false;
    if (v == 0 || v > (std::numeric_limits<std::size_t>::max() >> shift)) return false;
    bytes = static_cast<std::size_t>(v) << shift;
    return true;
}

RunOptions runOptionsFromEnvironment() {
    RunOptions o;
    if (const char* v = std::getenv("QUONDEL_MAX_RECORD")) parseByteCount(v, o.maxRecordBytes);
    if (const char* v = std::getenv("QUONDEL_SYNC")) o.syncOutputs = std::string(v) == "1";
    return o;
}

}  // namespace quondel
