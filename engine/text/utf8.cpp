#include "engine/text/utf8.h"

namespace quondel::utf8 {

std::size_t countCodePoints(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += !isContinuation(c);
    return n;
}

}  // namespace quondel::utf8
