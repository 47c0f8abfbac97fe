#include "engine/reading/record_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/kernels/record_scan.h"
#include "engine/kernels/simd.h"
#include "engine/reading/text_buffer.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel {

namespace {
// Free room the text buffer always keeps for the next read.
// Thrown by a reader that only counts records, at the record that is too long.
struct CountedToTheLongRecord {};
}  // namespace

RecordReader::RecordReader(DecodingReader& source, std::size_t bufferSize,
                           std::size_t maxRecordBytes)
    : src_(source),
      bufferSize_(std::max(bufferSize, kMinReadRoom)),
      maxRecord_(std::min(maxRecordBytes, SIZE_MAX / 4)) {}

// Moves buf_[keepFrom, end_) to the front and reads more after it; false at
// the end of the input. The text kept is the start of the record in progress.
bool RecordReader::refill(std::size_t keepFrom) {
    if (eof_) return false;
    if (buf_.empty()) buf_.resize(bufferSize_);
    if (end_ - keepFrom > maxRecord_) recordTooLong();
    begin_ -= std::min(begin_, keepFrom);
    const std::size_t n = moveAndFill(buf_, keepFrom, end_, maxRecord_, src_);
    if (hook_) hook_();
    if (n == 0) {
        eof_ = true;
        return false;
    }
    return true;
}

void RecordReader::endRecord(char terminator) {
    if (terminator == ',') {
        recordPending_ = true;
    } else {
        ++line_;
        afterCR_ = terminator == '\r';
    }
}

void RecordReader::countLineEnds(const char* p, const char* e) {
    for (; p < e; ++p) {
        if (*p == '\n') {
            if (!quotedCR_) ++line_;
            quotedCR_ = false;
        } else if (*p == '\r') {
            ++line_;
            quotedCR_ = true;
        } else {
            quotedCR_ = false;
        }
    }
}

bool RecordReader::nextRecord(std::string_view& record) {
    if (begin_ == end_) refill(begin_);
    if (afterCR_) {
        if (begin_ < end_) {
            afterCR_ = false;
            if (buf_[begin_] == '\n') {
                ++begin_;
                if (begin_ == end_) refill(begin_);
            }
        }
        // At the end of the input a pending CR has nothing to skip.
    }
    recordLine_ = line_;
    if (begin_ == end_) {
        // End of the input.
        if (recordPending_) {
            recordPending_ = false;
            record = {};
            return true;
        }
        return false;
    }
    recordPending_ = false;
    if (buf_[begin_] == '"') return nextQuoted(record);

    std::size_t scan = begin_;
    for (;;) {
        const char* e = buf_.data() + end_;
        const char* d = simd::findDelimiter(buf_.data() + scan, e);
        if (d < e) {
            std::size_t at = static_cast<std::size_t>(d - buf_.data());
            if (at - begin_ > maxRecord_) [[unlikely]]
                recordTooLong();  // refill() sees a record only up to the last read
            record = std::string_view(buf_.data() + begin_, at - begin_);
            endRecord(*d);
            begin_ = at + 1;
            return true;
        }
        std::size_t scanned = end_ - begin_;
        if (!refill(begin_)) {
            record = std::string_view(buf_.data() + begin_, end_ - begin_);
            begin_ = end_;
            return true;
        }
        scan = begin_ + scanned;
    }
}

bool RecordReader::nextSpan(std::string_view& span) {
    if (afterCR_) {
        if (begin_ == end_) return false;
        afterCR_ = false;
        if (buf_[begin_] == '\n') ++begin_;
    }
    if (begin_ == end_ || buf_[begin_] == '"') return false;
    const char* b = buf_.data() + begin_;
    const char* e = buf_.data() + end_;
    const void* q = std::memchr(b, '"', static_cast<std::size_t>(e - b));
    const char* stop = simd::lastDelimiterEnd(b, q ? static_cast<const char*>(q) : e);
    if (stop == b) return false;  // the first record holds a quote or is cut off
    if (static_cast<std::size_t>(stop - b) > maxRecord_) [[unlikely]]
        checkSpan(b, stop);  // only when the buffer is larger than the limit
    span = std::string_view(b, static_cast<std::size_t>(stop - b));
    recordPending_ = stop[-1] == ',';
    afterCR_ = stop[-1] == '\r';
    begin_ = static_cast<std::size_t>(stop - buf_.data());
    if (countSpans_) records_ += countRecords(span);
    return true;
}

bool RecordReader::nextQuoted(std::string_view& record) {
    enum class State { InQuotes, QuoteSeen, AfterClose };
    State state = State::InQuotes;
    quoted_.clear();
    quotedCR_ = false;
    std::size_t pos = begin_ + 1;
    for (;;) {
        if (pos == end_) {
            if (!refill(pos)) {  // the end of the input ends the record
                endedInQuotes_ = state == State::InQuotes;
                break;
            }
            pos = begin_;
        }
        const char* p = buf_.data() + pos;
        const char* e = buf_.data() + end_;
        if (state == State::InQuotes) {
            const char* q = static_cast<const char*>(std::memchr(p, '"', e - p));
            const char* stop = q ? q : e;
            appendQuoted(p, stop);
            countLineEnds(p, stop);
            pos = static_cast<std::size_t>(stop - buf_.data()) + (q ? 1 : 0);
            if (q) state = State::QuoteSeen;
        } else if (state == State::QuoteSeen) {
            if (*p == '"') {
                quoted_.push_back('"');
                quotedCR_ = false;
                ++pos;
                state = State::InQuotes;
            } else {
                state = State::AfterClose;
            }
        } else {
            const char* d = simd::findDelimiter(p, e);
            appendQuoted(p, d);
            if (d < e) {
                endRecord(*d);
                begin_ = static_cast<std::size_t>(d - buf_.data()) + 1;
                record = quoted_;
                return true;
            }
            pos = end_;
        }
    }
    if (quoted_.size() > maxRecord_) recordTooLong();  // a doubled quote at the very end
    begin_ = end_;
    record = quoted_;
    return true;
}

void RecordReader::appendQuoted(const char* p, const char* e) {
    if (quoted_.size() + static_cast<std::size_t>(e - p) > maxRecord_) recordTooLong();
    quoted_.append(p, e);
}

// Stops at the first record of the span [p, e) that is longer than the limit.
void RecordReader::checkSpan(const char* p, const char* e) {
    while (p < e) {
        const char* d = simd::findDelimiter(p, e);
        if (static_cast<std::size_t>(d - p) > maxRecord_) recordTooLong();
        p = d + 1;
    }
}

// The record in progress is longer than the limit. Its number is found by
// reading the file again from the start, counting records up to it.
void RecordReader::recordTooLong() {
    if (counting_) throw CountedToTheLongRecord();
    const InputFile& file = src_.file();
    long counted = 0;
    bool reached = false;
    try {
        DecodingReader again(file);
        RecordReader counter(again, buf_.size(), maxRecord_);
        counter.counting_ = true;
        std::string_view r;
        while (counter.next(r)) ++counted;
    } catch (const CountedToTheLongRecord&) {
        reached = true;
    } catch (const ScriptError&) {
        // The file changed under the run; the error goes without a number.
    }
    const long number = reached ? counted + 1 : 0;
    throw ScriptError(ErrorKind::RecordTooLong, texts::recordTooLong(number, maxRecord_),
                      file.path());
}

}  // namespace quondel
