#include "engine/reading/line_reader.h"

#include <algorithm>
#include <cstdint>

#include "engine/kernels/line_scan.h"
#include "engine/reading/buffer_fill.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel {

namespace {
// Thrown by a reader that only counts lines, at the line that is too long.
struct CountedToTheLongLine {
    long linesBefore;
};
}  // namespace

LineReader::LineReader(DecodingReader& source, std::size_t bufferSize, std::size_t maxLineBytes)
    : src_(source),
      buf_(std::max(bufferSize, kMinReadRoom)),
      maxLine_(std::min(maxLineBytes, SIZE_MAX / 4)) {}

// Moves buf_[begin_, end_) (the start of a line) to the front and reads more
// after it; false at the end of the input.
bool LineReader::refill() {
    if (eof_) return false;
    if (end_ - begin_ > maxLine_) lineTooLong(lines_);
    const std::size_t n = moveAndFill(buf_, begin_, end_, maxLine_, src_);
    begin_ = 0;
    if (hook_) hook_();
    if (n == 0) {
        eof_ = true;
        return false;
    }
    return true;
}

bool LineReader::next(std::string_view& span) {
    for (;;) {
        if (afterCR_ && begin_ < end_) {
            afterCR_ = false;
            if (buf_[begin_] == '\n') ++begin_;
        }
        if (begin_ < end_) {
            const char* b = buf_.data() + begin_;
            const char* stop = lines::endOfWholeLines(b + noLineEnd_, buf_.data() + end_);
            if (stop == b + noLineEnd_) stop = b;
            // At the end of the input the rest is the last line.
            if (stop == b && eof_) stop = buf_.data() + end_;
            noLineEnd_ = stop == b ? end_ - begin_ : 0;
            if (stop != b) {
                if (static_cast<std::size_t>(stop - b) > maxLine_ || counting_) [[unlikely]]
                    checkLines(b, stop);  // only when the buffer is larger than the limit
                span = std::string_view(b, static_cast<std::size_t>(stop - b));
                afterCR_ = stop[-1] == '\r';
                begin_ = static_cast<std::size_t>(stop - buf_.data());
                if (countLines_) linesRead_ += lines::countLines(span);
                return true;
            }
        }
        if (!refill() && begin_ == end_) return false;
    }
}

// Stops at the first line of [p, e) that is longer than the limit; a reader
// that counts adds up the lines it passes.
void LineReader::checkLines(const char* p, const char* e) {
    long before = lines_;
    while (p < e) {
        const char* d = lines::findLineEnd(p, e);
        if (static_cast<std::size_t>(d - p) > maxLine_) lineTooLong(before);
        ++before;
        if (d == e) break;
        p = lines::pastLineEnd(d, e);
    }
    lines_ = before;
}

// The line in progress is longer than the limit. Its number is found by
// reading the file again from the start, counting lines up to it.
void LineReader::lineTooLong(long linesBefore) {
    if (counting_) throw CountedToTheLongLine{linesBefore};
    const InputFile& file = src_.file();
    // The text read is not needed again (the reader reads no more): the
    // counter below holds as much.
    const std::size_t bufferSize = buf_.size();
    buf_.release();
    begin_ = end_ = noLineEnd_ = 0;
    eof_ = true;
    long number = 0;
    try {
        DecodingReader again(file);
        LineReader counter(again, bufferSize, maxLine_);
        counter.counting_ = true;
        std::string_view span;
        while (counter.next(span)) {
        }
    } catch (const CountedToTheLongLine& at) {
        number = at.linesBefore + 1;
    } catch (const ScriptError&) {
        // The file changed under the run; the error goes without a number.
    }
    throw ScriptError(ErrorKind::RecordTooLong, texts::lineTooLong(number, maxLine_), file.path());
}

}  // namespace quondel
