// Splits decoded text into lines, in runs of whole lines at once.
//
// A line ends at LF, CRLF or a lone CR; commas and double quotes are plain
// text. The last line end of a file starts no further line; text after it is
// a line of its own. A line longer than the reader's limit (in bytes of the
// text read) is an error naming the file and the line's number, so memory
// stays bounded by the limit whatever the file holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/host/run_host.h"
#include "engine/reading/decoding_reader.h"
#include "engine/text/text_buffer.h"

namespace quondel {

class LineReader {
public:
    // `bufferSize` is the initial size of the text buffer; it grows to hold
    // the longest line, up to `maxLineBytes`.
    explicit LineReader(DecodingReader& source, std::size_t bufferSize = 1 << 20,
                        std::size_t maxLineBytes = kDefaultMaxRecordBytes);

    // The next run of whole lines, valid until the next call; false at the
    // end. It begins where a line begins and ends with the line end of its
    // last line, except for a last line of the file that has none; a CR at
    // its end may be the first half of a CR LF pair whose LF is skipped by
    // the next call (see lines::forEachLine). Throws ScriptError
    // (RecordTooLong) for a line longer than the limit.
    bool next(std::string_view& span);

    // The lines returned so far, counted only once countLines() is on
    // (counting them reads each span once more).
    std::uint64_t linesRead() const { return linesRead_; }
    void countLines() { countLines_ = true; }

    // Called after every block the source delivers.
    void setBlockHook(std::function<void()> hook) { hook_ = std::move(hook); }

private:
    bool refill();
    void checkLines(const char* p, const char* e);
    [[noreturn]] void lineTooLong(long linesBefore);

    DecodingReader& src_;
    TextBuffer buf_;
    std::size_t begin_ = 0, end_ = 0;
    // buf_[begin_, begin_ + noLineEnd_) is known to hold no line end: a line
    // longer than a block is looked through once, not again at each block.
    std::size_t noLineEnd_ = 0;
    bool eof_ = false;
    bool afterCR_ = false;  // the last span ended with a CR: skip one LF
    std::size_t maxLine_;
    // This reader only counts lines for an error: lines_ of the spans given.
    bool counting_ = false;
    long lines_ = 0;
    bool countLines_ = false;
    std::uint64_t linesRead_ = 0;
    std::function<void()> hook_;
};

}  // namespace quondel
