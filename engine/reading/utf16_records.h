// Splits UTF-16 text kept in its own units (see DecodingReader's keepUtf16)
// into records, by the rules RecordReader applies to decoded text: a comma,
// CR, LF and double quote are those units, found at unit boundaries. Records
// are the file's own bytes; the record limit counts the bytes the record has
// in UTF-8, as it does for decoded text, so the same records are too long.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/host/run_host.h"
#include "engine/kernels/simd_utf16.h"
#include "engine/reading/decoding_reader.h"

namespace quondel {

namespace utf16text {

// The number of bytes the UTF-16 units [p, p + n) take in UTF-8 (a pair cut
// in two counts its halves, two bytes each).
std::size_t utf8Length(const char* p, std::size_t n, bool big);

// True when the units [p, p + n) are longer than `limit` bytes in UTF-8.
inline bool longerInUtf8(const char* p, std::size_t n, std::size_t limit, bool big) {
    // A unit is at most three bytes in UTF-8: the count only when that may
    // pass the limit.
    return n / 2 * 3 > limit && utf8Length(p, n, big) > limit;
}

}  // namespace utf16text

class Utf16RecordReader {
public:
    // As RecordReader's; `source` gives UTF-16 text (its textEncoding()).
    explicit Utf16RecordReader(DecodingReader& source, std::size_t bufferSize = 1 << 20,
                               std::size_t maxRecordBytes = kDefaultMaxRecordBytes);

    // As RecordReader::next and nextSpan, on units: the records and spans are
    // whole units of the file's byte order, a span's records ending at a
    // comma, CR or LF unit.
    bool next(std::string_view& record) {
        if (!nextRecord(record)) return false;
        ++records_;
        return true;
    }
    bool nextSpan(std::string_view& span);

    long recordLine() const { return recordLine_; }
    // As RecordReader's: the input ended inside a quoted record.
    bool endedInsideQuotes() const { return endedInQuotes_; }
    // As RecordReader's: the records returned, those of spans only once
    // countSpans() is on.
    std::uint64_t recordsRead() const { return records_; }
    void countSpans() { countSpans_ = true; }
    void setBlockHook(std::function<void()> hook) { hook_ = std::move(hook); }
    bool bigEndian() const { return big_; }

private:
    unsigned unitAt(std::size_t i) const { return simd16::unitAt(buf_.data() + i, big_); }
    bool nextRecord(std::string_view& record);
    bool refill(std::size_t keepFrom);
    bool nextQuoted(std::string_view& record);
    void endRecord(unsigned terminator);
    void countLineEnds(const char* p, const char* e);
    void appendQuoted(const char* p, const char* e);
    void checkSpan(const char* p, const char* e);
    [[noreturn]] void recordTooLong();

    DecodingReader& src_;
    bool big_;
    std::vector<char> buf_;  // allocated at the first read
    std::size_t bufferSize_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    bool afterCR_ = false;
    bool recordPending_ = false;
    bool quotedCR_ = false;
    bool endedInQuotes_ = false;  // see endedInsideQuotes()
    long line_ = 1, recordLine_ = 1;
    std::string quoted_;
    // UTF-8 length of quoted_[0, quotedCounted_), counted once it may matter.
    std::size_t quotedCounted_ = 0, quotedUtf8_ = 0;
    std::size_t maxRecord_;
    bool countSpans_ = false;
    std::uint64_t records_ = 0;
    std::function<void()> hook_;
};

}  // namespace quondel
