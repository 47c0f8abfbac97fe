// Splits text into records, in the code units the source gives (see
// record_units.h): decoded text or CP932 kept in its bytes (RecordReader),
// or UTF-16 kept in its own units (Utf16RecordReader).
//
// A record ends at a comma or a line end (LF, CRLF or a lone CR). A record
// whose first character is a double quote runs to the closing quote: a doubled
// quote inside stands for one, commas and line ends belong to the record, and
// text after the closing quote up to the next comma or line end is appended.
// The last line end of a file starts no further record; a trailing comma does.
// A record longer than the reader's limit (in bytes of UTF-8 text) is an
// error naming the file and the record's number: memory stays bounded by the
// limit whatever the file holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/host/run_host.h"
#include "engine/reading/decoding_reader.h"
#include "engine/reading/record_units.h"
#include "engine/text/text_buffer.h"

namespace quondel {

template <class Units>
class BasicRecordReader {
public:
    // `bufferSize` is the initial size of the text buffer (allocated at the
    // first read); it grows to hold the longest record, up to `maxRecordBytes`.
    explicit BasicRecordReader(DecodingReader& source, std::size_t bufferSize = 1 << 20,
                               std::size_t maxRecordBytes = kDefaultMaxRecordBytes);

    // The next record, valid until the next call; false at the end. Throws
    // ScriptError (RecordTooLong) for a record longer than the limit.
    bool next(std::string_view& record) {
        if (!nextRecord(record)) return false;
        ++records_;
        return true;
    }

    // A run of whole records, when the text read ahead begins with some that
    // hold no double quote: it begins where a record begins and ends with the
    // comma or line end of its last record. Records in it end at a comma, CR
    // or LF, a CR LF pair ending one. Valid until the next call. False when
    // the next record must be taken with next(); never reads the file. Throws
    // as next() does for a record in it longer than the limit.
    bool nextSpan(std::string_view& span);

    // The line (1-based) on which the last record returned began (by next()
    // only: nextSpan does not count lines).
    long recordLine() const { return recordLine_; }

    // The records returned so far; those of spans only once countSpans() is
    // on (counting them reads each span once more).
    std::uint64_t recordsRead() const { return records_; }
    void countSpans() { countSpans_ = true; }
    // True when the end of the input ended a quoted record before its closing
    // quote (the record was given as it stood).
    bool endedInsideQuotes() const { return endedInQuotes_; }

    // Called after every block the source delivers.
    void setBlockHook(std::function<void()> hook) { hook_ = std::move(hook); }

    // The units split (for UTF-16, their byte order).
    const Units& units() const { return units_; }

private:
    template <class>
    friend class BasicRecordReader;  // the reader that counts records for an error

    static constexpr std::size_t W = Units::kWidth;

    bool nextRecord(std::string_view& record);
    bool refill(std::size_t keepFrom);
    bool nextQuoted(std::string_view& record);
    void endRecord(unsigned terminator);
    void countLineEnds(const char* p, const char* e);
    void appendQuoted(const char* p, const char* e);
    void checkSpan(const char* p, const char* e);
    bool longer(const char* p, std::size_t n) const {
        return units_.mayBeLonger(n, maxRecord_) && units_.utf8Length(p, n) > maxRecord_;
    }
    [[noreturn]] void recordTooLong();
    void giveUpText();  // what is read so far, and reads no more

    DecodingReader& src_;
    Units units_;
    TextBuffer buf_;
    std::size_t bufferSize_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
    bool afterCR_ = false;        // the last record ended at a CR: skip one LF
    bool recordPending_ = false;  // a comma ended the last record
    bool quotedCR_ = false;       // line counting inside a quoted record
    bool endedInQuotes_ = false;  // see endedInsideQuotes()
    long line_ = 1, recordLine_ = 1;
    std::string quoted_;
    // The UTF-8 length of quoted_[0, quotedCounted_), counted once it may
    // matter.
    std::size_t quotedCounted_ = 0, quotedUtf8_ = 0;
    std::size_t maxRecord_;
    bool counting_ = false;  // this reader only counts records for an error
    bool countSpans_ = false;
    std::uint64_t records_ = 0;
    std::function<void()> hook_;
};

extern template class BasicRecordReader<ByteUnits>;
extern template class BasicRecordReader<Utf16Units>;

using RecordReader = BasicRecordReader<ByteUnits>;
using Utf16RecordReader = BasicRecordReader<Utf16Units>;

// Takes every record of `in` in turn: runs of records without quotes at once
// as spans, onSpan(span) (see nextSpan), the others one by one,
// onRecord(record).
template <class Reader, class OnSpan, class OnRecord>
void forEachPiece(Reader& in, OnSpan&& onSpan, OnRecord&& onRecord) {
    std::string_view text;
    for (;;) {
        if (in.nextSpan(text))
            onSpan(text);
        else if (in.next(text))
            onRecord(text);
        else
            return;
    }
}

}  // namespace quondel
