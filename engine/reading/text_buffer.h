// The buffer a reader splits its text in: what it keeps of the last block is
// moved to the front, and the next block is read after it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/reading/decoding_reader.h"

namespace quondel {

// The least room a buffer is read into (DecodingReader::fill needs 16).
inline constexpr std::size_t kMinReadRoom = 64;

// Past this much free room a buffer does not grow: a read of this size is
// as cheap a byte as a larger one.
inline constexpr std::size_t kEnoughReadRoom = std::size_t{1} << 20;

// Bytes that grow without being set: a buffer grown for a long line is moved
// by the system rather than copied (realloc), and only the bytes read into it
// are ever touched, so a line of 100 MB holds about 100 MB, where zeroed
// copies at each doubling held close to four times as much.
class TextBuffer {
public:
    TextBuffer() = default;
    explicit TextBuffer(std::size_t size) { resize(size); }
    ~TextBuffer() { std::free(data_); }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    char& operator[](std::size_t i) { return data_[i]; }
    char operator[](std::size_t i) const { return data_[i]; }

    // Gives the memory back; the buffer is then empty.
    void release() {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
    }

    // Keeps the first min(n, size()) bytes; those after them are not set.
    void resize(std::size_t n) {
        if (n == size_) return;
        void* p = std::realloc(data_, n == 0 ? 1 : n);
        if (!p) throw std::bad_alloc();
        data_ = static_cast<char*>(p);
        size_ = n;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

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
