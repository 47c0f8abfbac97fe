// How a reader refills the buffer it splits its text in: what it keeps of the
// last block is moved to the front, and the next block is read after it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/reading/decoding_reader.h"
#include "engine/text/text_buffer.h"

namespace quondel {

// The least room a buffer is read into (DecodingReader::fill needs 16).
inline constexpr std::size_t kMinReadRoom = 64;

// Past this much free room a buffer does not grow: a read of this size is
// as cheap a byte as a larger one.
inline constexpr std::size_t kEnoughReadRoom = std::size_t{1} << 20;

// Moves buf[keepFrom, end) to the front and reads more from `src` after it;
// sets `end` and returns the bytes read (0 at the end of the input). A buffer
// grows, doubling, when less than half of it is free unless kEnoughReadRoom
// is, or when less than kMinReadRoom is; never past `most` + kMinReadRoom
// bytes: what the longest text kept needs.
inline std::size_t moveAndFill(TextBuffer& buf, std::size_t keepFrom, std::size_t& end,
                               std::size_t most, DecodingReader& src) {
    const std::size_t keep = end - keepFrom;
    if (keepFrom > 0 && keep > 0) std::memmove(buf.data(), buf.data() + keepFrom, keep);
    end = keep;
    const std::size_t room = buf.size() - end;
    if (room < std::min(buf.size() / 2, kEnoughReadRoom) || room < kMinReadRoom) {
        const std::size_t grown =
            std::min(buf.size() * 2, std::max(buf.size(), most + kMinReadRoom));
        if (grown > buf.size()) buf.resize(grown);
    }
    const std::size_t n = src.fill(buf.data() + end, buf.size() - end);
    end += n;
    return n;
}

}  // namespace quondel
