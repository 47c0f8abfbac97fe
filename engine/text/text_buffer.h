// Bytes that grow without being set: the buffers a text is read into or
// written from.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace quondel {

// A buffer grown for a long line is moved by the system rather than copied
// (realloc), and only the bytes put into it are ever touched: a line of 100 MB
// holds about 100 MB, where zeroed copies at each doubling held close to four
// times as much, and a writer whose pass never fills its buffer (an unchanged
// copy) sets none of its pages.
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

    // At least n bytes, none of them kept: a buffer too small is given back
    // and made anew rather than moved.
    void growUnkept(std::size_t n) {
        if (n <= size_) return;
        release();
        resize(n);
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

}  // namespace quondel
