#include "engine/host/run_host.h"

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

bool parseJobCount(const std::string& text, unsigned& jobs) {
    if (text.empty() || text.size() > 3) return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v < 1 || v > 256) return false;
    jobs = v;
    return true;
}

RunOptions runOptionsFromEnvironment() {
    RunOptions o;
    if (const char* v = std::getenv("QUONDEL_MAX_RECORD")) parseByteCount(v, o.maxRecordBytes);
    if (const char* v = std::getenv("QUONDEL_SYNC")) o.syncOutputs = std::string(v) == "1";
    if (const char* v = std::getenv("QUONDEL_JOBS")) parseJobCount(v, o.jobs);
    if (const char* v = std::getenv("QUONDEL_BACKUP")) parseBackupMode(v, o.backup);
    return o;
}

}  // namespace quondel
