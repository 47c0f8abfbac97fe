#include "engine/reading/record_reader.h"

#include <algorithm>
#include <cstdint>

#include "engine/reading/buffer_fill.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel {

namespace {
// Thrown by a reader that only counts records, at the record that is too long.
struct CountedToTheLongRecord {};
}  // namespace

std::size_t utf16text::utf8Length(const char* p, std::size_t n, bool big) {
    std::size_t len = 0;
    for (std::size_t i = 0; i + 2 <= n; i += 2) {
        const unsigned u = simd16::unitAt(p + i, big);
        len += u < 0x80 ? 1 : u < 0x800 || simd16::isSurrogate(u) ? 2 : 3;
    }
    return len;
}

template <class Units>
BasicRecordReader<Units>::BasicRecordReader(DecodingReader& source, std::size_t bufferSize,
                                            std::size_t maxRecordBytes)
    : src_(source),
      units_(source),
      bufferSize_(std::max(bufferSize, kMinReadRoom) & ~(W - 1)),
      maxRecord_(std::min(maxRecordBytes, SIZE_MAX / 4)) {}

// Moves buf_[keepFrom, end_) to the front and reads more after it; false at
// the end of the input. The text kept is the start of the record in progress.
template <class Units>
bool BasicRecordReader<Units>::refill(std::size_t keepFrom) {
    if (eof_) return false;
    if (buf_.empty()) buf_.resize(bufferSize_);
    if (longer(buf_.data() + keepFrom, end_ - keepFrom)) recordTooLong();
    begin_ -= std::min(begin_, keepFrom);
    // A record of up to the limit's UTF-8 bytes takes up to W times as many
    // bytes in units (ASCII); the buffer's size stays whole units.
    const std::size_t n = moveAndFill(buf_, keepFrom, end_, W * maxRecord_, src_);
    if (hook_) hook_();
    if (n == 0) {
        eof_ = true;
        return false;
    }
    return true;
}

template <class Units>
void BasicRecordReader<Units>::endRecord(unsigned terminator) {
    if (terminator == ',') {
        recordPending_ = true;
    } else {
        ++line_;
        afterCR_ = terminator == '\r';
    }
}

template <class Units>
void BasicRecordReader<Units>::countLineEnds(const char* p, const char* e) {
    for (; p < e; p += W) {
        const unsigned u = units_.at(p);
        if (u == '\n') {
            if (!quotedCR_) ++line_;
            quotedCR_ = false;
        } else if (u == '\r') {
            ++line_;
            quotedCR_ = true;
        } else {
            quotedCR_ = false;
        }
    }
}

template <class Units>
bool BasicRecordReader<Units>::nextRecord(std::string_view& record) {
    if (begin_ == end_) refill(begin_);
    if (afterCR_) {
        if (begin_ < end_) {
            afterCR_ = false;
            if (units_.at(buf_.data() + begin_) == '\n') {
                begin_ += W;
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
    if (units_.at(buf_.data() + begin_) == '"') return nextQuoted(record);

    std::size_t scan = begin_;
    for (;;) {
        const char* e = buf_.data() + end_;
        const char* d = units_.findDelimiter(buf_.data() + scan, e);
        if (d < e) {
            const std::size_t at = static_cast<std::size_t>(d - buf_.data());
            if (longer(buf_.data() + begin_, at - begin_)) [[unlikely]]
                recordTooLong();  // refill() sees a record only up to the last read
            record = std::string_view(buf_.data() + begin_, at - begin_);
            endRecord(units_.at(d));
            begin_ = at + W;
            return true;
        }
        const std::size_t scanned = end_ - begin_;
        if (!refill(begin_)) {
            record = std::string_view(buf_.data() + begin_, end_ - begin_);
            begin_ = end_;
            return true;
        }
        scan = begin_ + scanned;
    }
}

template <class Units>
bool BasicRecordReader<Units>::nextSpan(std::string_view& span) {
    if (afterCR_) {
        if (begin_ == end_) return false;
        afterCR_ = false;
        if (units_.at(buf_.data() + begin_) == '\n') begin_ += W;
    }
    if (begin_ == end_ || units_.at(buf_.data() + begin_) == '"') return false;
    const char* b = buf_.data() + begin_;
    const char* e = buf_.data() + end_;
    const char* stop = units_.lastDelimiterEnd(b, units_.findQuote(b, e));
    if (stop == b) return false;  // the first record holds a quote or is cut off
    if (units_.mayBeLonger(static_cast<std::size_t>(stop - b), maxRecord_)) [[unlikely]]
        checkSpan(b, stop);  // only when the buffer is larger than the limit
    span = std::string_view(b, static_cast<std::size_t>(stop - b));
    const unsigned last = units_.at(stop - W);
    recordPending_ = last == ',';
    afterCR_ = last == '\r';
    begin_ = static_cast<std::size_t>(stop - buf_.data());
    if (countSpans_) records_ += units_.countRecords(b, stop);
    return true;
}

template <class Units>
bool BasicRecordReader<Units>::nextQuoted(std::string_view& record) {
    enum class State { InQuotes, QuoteSeen, AfterClose };
    State state = State::InQuotes;
    quoted_.clear();
    quotedCounted_ = quotedUtf8_ = 0;
    quotedCR_ = false;
    std::size_t pos = begin_ + W;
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
            const char* q = units_.findQuote(p, e);
            appendQuoted(p, q);
            countLineEnds(p, q);
            pos = static_cast<std::size_t>(q - buf_.data()) + (q < e ? W : 0);
            if (q < e) state = State::QuoteSeen;
        } else if (state == State::QuoteSeen) {
            if (units_.at(p) == '"') {
                appendQuoted(p, p + W);
                quotedCR_ = false;
                pos += W;
                state = State::InQuotes;
            } else {
                state = State::AfterClose;
            }
        } else {
            const char* d = units_.findDelimiter(p, e);
            appendQuoted(p, d);
            if (d < e) {
                endRecord(units_.at(d));
                begin_ = static_cast<std::size_t>(d - buf_.data()) + W;
                record = quoted_;
                return true;
            }
            pos = end_;
        }
    }
    begin_ = end_;
    record = quoted_;
    return true;
}

template <class Units>
void BasicRecordReader<Units>::appendQuoted(const char* p, const char* e) {
    quoted_.append(p, e);
    if (units_.mayBeLonger(quoted_.size(), maxRecord_)) {
        quotedUtf8_ +=
            units_.utf8Length(quoted_.data() + quotedCounted_, quoted_.size() - quotedCounted_);
        quotedCounted_ = quoted_.size();
        if (quotedUtf8_ > maxRecord_) recordTooLong();
    }
}

// Stops at the first record of the span [p, e) that is longer than the limit.
template <class Units>
void BasicRecordReader<Units>::checkSpan(const char* p, const char* e) {
    while (p < e) {
        const char* d = units_.findDelimiter(p, e);
        if (longer(p, static_cast<std::size_t>(d - p))) recordTooLong();
        p = d + W;
    }
}

// The record in progress is longer than the limit. Its number is found by
// reading the file again from the start, decoded, counting records up to it.
template <class Units>
void BasicRecordReader<Units>::recordTooLong() {
    if (counting_) throw CountedToTheLongRecord();
    const InputFile& file = src_.file();
    // The text read is not needed again: the counter below holds as much.
    const std::size_t bufferSize = buf_.size();
    giveUpText();
    long counted = 0;
    bool reached = false;
    try {
        DecodingReader again(file);
        RecordReader counter(again, bufferSize / W, maxRecord_);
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

template <class Units>
void BasicRecordReader<Units>::giveUpText() {
    buf_.release();
    std::string().swap(quoted_);
    begin_ = end_ = 0;
    eof_ = true;
}

template class BasicRecordReader<ByteUnits>;
template class BasicRecordReader<Utf16Units>;

}  // namespace quondel
