// How a script record is read: a six-letter keyword, one separator character
// that is never examined, and the argument from the eighth character on.
#pragma once

#include <string>
#include <string_view>

#include "engine/text/utf8.h"

namespace quondel {

// The record's argument; false when the record is the keyword alone (no
// separator, so no argument at all, which differs from an empty one).
inline bool recordArgument(std::string_view record, std::string& arg) {
    if (record.size() <= 6) return false;
    const std::size_t sep = 6 + utf8::sequenceLength(static_cast<unsigned char>(record[6]));
    arg = sep < record.size() ? std::string(record.substr(sep)) : std::string();
    return true;
}

}  // namespace quondel
