// The code units a record reader splits (see record_reader.h): bytes (UTF-8,
// or CP932 kept in its bytes) or the 16-bit units of UTF-16 kept in its own
// byte order; how the comma, CR, LF and double quote are found in them, and
// how many bytes of UTF-8 a run of them counts for against the record limit.
#pragma once

#include <cstddef>
#include <cstring>

#include "engine/encoding/text_encoding.h"
#include "engine/kernels/record_scan.h"
#include "engine/kernels/simd.h"
#include "engine/kernels/simd_utf16.h"
#include "engine/reading/decoding_reader.h"

namespace quondel {

// Bytes: a record's length is its bytes.
struct ByteUnits {
    static constexpr std::size_t kWidth = 1;

    explicit ByteUnits(const DecodingReader&) {}

    unsigned at(const char* p) const { return static_cast<unsigned char>(*p); }
    // The first comma, CR or LF in [p, e), or e.
    const char* findDelimiter(const char* p, const char* e) const {
        return simd::findDelimiter(p, e);
    }
    // The first double quote in [p, e), or e.
    const char* findQuote(const char* p, const char* e) const {
        const void* q = std::memchr(p, '"', static_cast<std::size_t>(e - p));
        return q ? static_cast<const char*>(q) : e;
    }
    // Just past the last comma, CR or LF in [b, p), or b.
    const char* lastDelimiterEnd(const char* b, const char* p) const {
        return simd::lastDelimiterEnd(b, p);
    }
    // The records of a span (see RecordReader::nextSpan).
    std::size_t countRecords(const char* p, const char* e) const {
        return quondel::countRecords(std::string_view(p, static_cast<std::size_t>(e - p)));
    }
    // Whether the n bytes at p may be longer than `limit` (the cheap test),
    // and their length.
    bool mayBeLonger(std::size_t n, std::size_t limit) const { return n > limit; }
    std::size_t utf8Length(const char*, std::size_t n) const { return n; }
};

namespace utf16text {

// The number of bytes the UTF-16 units [p, p + n) take in UTF-8 (a pair cut
// in two counts its halves, two bytes each).
std::size_t utf8Length(const char* p, std::size_t n, bool big);

}  // namespace utf16text

// UTF-16 units of one byte order (the source's textEncoding()): a record's
// length is the bytes it has in UTF-8, as it is for the decoded text, so the
// same records are too long.
struct Utf16Units {
    static constexpr std::size_t kWidth = 2;

    explicit Utf16Units(const DecodingReader& source)
        : big(source.textEncoding() == Encoding::Utf16BE) {}

    unsigned at(const char* p) const { return simd16::unitAt(p, big); }
    const char* findDelimiter(const char* p, const char* e) const {
        return simd16::findDelimiter(p, e, big);
    }
    const char* findQuote(const char* p, const char* e) const {
        return simd16::findUnit(p, e, '"', big);
    }
    const char* lastDelimiterEnd(const char* b, const char* p) const {
        return simd16::lastDelimiterEnd(b, p, big);
    }
    std::size_t countRecords(const char* p, const char* e) const {
        return simd16::countRecords(p, e, big);
    }
    // A unit is at most three bytes in UTF-8: counted only when that may pass
    // the limit.
    bool mayBeLonger(std::size_t n, std::size_t limit) const { return n / 2 * 3 > limit; }
    std::size_t utf8Length(const char* p, std::size_t n) const {
        return utf16text::utf8Length(p, n, big);
    }

    bool big;  // most significant byte first
};

}  // namespace quondel
