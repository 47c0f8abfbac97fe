#include "engine/reading/utf16_records.h"

#include <algorithm>

#include "engine/reading/record_reader.h"
#include "engine/reading/text_buffer.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel {

namespace {}  // namespace

std::size_t utf16text::utf8Length(const char* p, std::size_t n, bool big) {
    std::size_t len = 0;
    for (std::size_t i = 0; i + 2 <= n; i += 2) {
        const unsigned u = simd16::unitAt(p + i, big);
        len += u < 0x80 ? 1 : u < 0x800 || simd16::isSurrogate(u) ? 2 : 3;
    }
    return len;
}

Utf16RecordReader::Utf16RecordReader(DecodingReader& source, std::size_t bufferSize,
                                     std::size_t maxRecordBytes)
    : src_(source),
      big_(source.textEncoding() == Encoding::Utf16BE),
      bufferSize_(std::max(bufferSize, kMinReadRoom) & ~std::size_t{1}),
      maxRecord_(std::min(maxRecordBytes, SIZE_MAX / 4)) {}

bool Utf16RecordReader::refill(std::size_t keepFrom) {
    if (eof_) return false;
    if (buf_.empty()) buf_.resize(bufferSize_);
    if (utf16text::longerInUtf8(buf_.data() + keepFrom, end_ - keepFrom, maxRecord_, big_))
        recordTooLong();
    begin_ -= std::min(begin_, keepFrom);
    // A record of up to the limit's UTF-8 bytes takes up to twice as many
    // here (ASCII); the buffer's size stays even.
    const std::size_t n = moveAndFill(buf_, keepFrom, end_, 2 * maxRecord_, src_);
    if (hook_) hook_();
    if (n == 0) {
        eof_ = true;
        return false;
    }
    return true;
}

void Utf16RecordReader::endRecord(unsigned terminator) {
    if (terminator == ',') {
        recordPending_ = true;
    } else {
        ++line_;
        afterCR_ = terminator == '\r';
    }
}

void Utf16RecordReader::countLineEnds(const char* p, const char* e) {
    for (; p < e; p += 2) {
        const unsigned u = simd16::unitAt(p, big_);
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

bool Utf16RecordReader::nextRecord(std::string_view& record) {
    if (begin_ == end_) refill(begin_);
    if (afterCR_) {
        if (begin_ < end_) {
            afterCR_ = false;
            if (unitAt(begin_) == '\n') {
                begin_ += 2;
                if (begin_ == end_) refill(begin_);
            }
        }
    }
    recordLine_ = line_;
    if (begin_ == end_) {
        if (recordPending_) {
            recordPending_ = false;
            record = {};
            return true;
        }
        return false;
    }
    recordPending_ = false;
    if (unitAt(begin_) == '"') return nextQuoted(record);

    std::size_t scan = begin_;
    for (;;) {
        const char* e = buf_.data() + end_;
        const char* d = simd16::findDelimiter(buf_.data() + scan, e, big_);
        if (d < e) {
            const std::size_t at = static_cast<std::size_t>(d - buf_.data());
            if (utf16text::longerInUtf8(buf_.data() + begin_, at - begin_, maxRecord_, big_))
                [[unlikely]]
                recordTooLong();
            record = std::string_view(buf_.data() + begin_, at - begin_);
            endRecord(simd16::unitAt(d, big_));
            begin_ = at + 2;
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

bool Utf16RecordReader::nextSpan(std::string_view& span) {
    if (afterCR_) {
        if (begin_ == end_) return false;
        afterCR_ = false;
        if (unitAt(begin_) == '\n') begin_ += 2;
    }
    if (begin_ == end_ || unitAt(begin_) == '"') return false;
    const char* b = buf_.data() + begin_;
    const char* e = buf_.data() + end_;
    const char* q = simd16::findUnit(b, e, '"', big_);
    const char* stop = simd16::lastDelimiterEnd(b, q, big_);
    if (stop == b) return false;
    if (static_cast<std::size_t>(stop - b) / 2 * 3 > maxRecord_) [[unlikely]]
        checkSpan(b, stop);
    span = std::string_view(b, static_cast<std::size_t>(stop - b));
    const unsigned last = simd16::unitAt(stop - 2, big_);
    recordPending_ = last == ',';
    afterCR_ = last == '\r';
    begin_ = static_cast<std::size_t>(stop - buf_.data());
    if (countSpans_) records_ += simd16::countRecords(span.data(), stop, big_);
    return true;
}

bool Utf16RecordReader::nextQuoted(std::string_view& record) {
    enum class State { InQuotes, QuoteSeen, AfterClose };
    State state = State::InQuotes;
    quoted_.clear();
    quotedCounted_ = quotedUtf8_ = 0;
    quotedCR_ = false;
    std::size_t pos = begin_ + 2;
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
            const char* q = simd16::findUnit(p, e, '"', big_);
            appendQuoted(p, q);
            countLineEnds(p, q);
            pos = static_cast<std::size_t>(q - buf_.data()) + (q < e ? 2 : 0);
            if (q < e) state = State::QuoteSeen;
        } else if (state == State::QuoteSeen) {
            if (simd16::unitAt(p, big_) == '"') {
                appendQuoted(p, p + 2);
                quotedCR_ = false;
                pos += 2;
                state = State::InQuotes;
            } else {
                state = State::AfterClose;
            }
        } else {
            const char* d = simd16::findDelimiter(p, e, big_);
            appendQuoted(p, d);
            if (d < e) {
                endRecord(simd16::unitAt(d, big_));
                begin_ = static_cast<std::size_t>(d - buf_.data()) + 2;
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

void Utf16RecordReader::appendQuoted(const char* p, const char* e) {
    quoted_.append(p, e);
    if (quoted_.size() / 2 * 3 > maxRecord_) {
        quotedUtf8_ += utf16text::utf8Length(quoted_.data() + quotedCounted_,
                                             quoted_.size() - quotedCounted_, big_);
        quotedCounted_ = quoted_.size();
        if (quotedUtf8_ > maxRecord_) recordTooLong();
    }
}

void Utf16RecordReader::checkSpan(const char* p, const char* e) {
    while (p < e) {
        const char* d = simd16::findDelimiter(p, e, big_);
        if (utf16text::longerInUtf8(p, static_cast<std::size_t>(d - p), maxRecord_, big_))
            recordTooLong();
        p = d + 2;
    }
}

// A record is longer than the limit: the decoding reader, reading the file
// again, stops at the same record and names its number.
void Utf16RecordReader::recordTooLong() {
    const InputFile& file = src_.file();
    try {
        DecodingReader again(file);
        RecordReader decoded(again, bufferSize_, maxRecord_);
        std::string_view r;
        while (decoded.next(r)) {
        }
    } catch (const ScriptError& e) {
        if (e.kind() == ErrorKind::RecordTooLong) throw;
        // The file changed under the run; the error goes without a number.
    }
    throw ScriptError(ErrorKind::RecordTooLong, texts::recordTooLong(0, maxRecord_), file.path());
}

}  // namespace quondel
