#include "record_writer.h"

#include <algorithm>

#include "error_texts.h"
#include "record_scan.h"
#include "script_error.h"
#include "simd.h"
#include "utf8.h"

namespace quondel {

RecordWriter::RecordWriter(AtomicOutput& out, LineEnd lineEnd, std::function<OutputFormat()> format,
                           std::size_t blockSize)
    : out_(out),
      eol_(lineEndText(lineEnd)),
      formatFn_(std::move(format)),
      buf_(std::max<std::size_t>(blockSize, 64), '\0') {}

void RecordWriter::start() {
    format_ = formatFn_();
    started_ = true;
    if (format_.byteOrderMark) {
        auto bom = byteOrderMark(format_.encoding);
        out_.write(bom.data(), bom.size());
    }
}

void RecordWriter::flush() {
    if (hook_) hook_();
    if (!started_) start();
    if (used_ == 0) return;
    std::string_view text(buf_.data(), used_);
    if (format_.text == format_.encoding) {
        out_.write(text.data(), text.size());
    } else {
        encoded_.clear();
        char32_t bad = 0;
        if (!encodeFromUtf8(format_.encoding, text, encoded_, bad))
            unencodable(bad, format_.encoding);
        out_.write(encoded_.data(), encoded_.size());
    }
    used_ = 0;
}

void RecordWriter::unencodable(char32_t bad, Encoding e) const {
    throw ScriptError(ErrorKind::Unencodable, texts::unencodable(bad, encodingName(e)),
                      out_.path());
}

void RecordWriter::setTextEncoding(Encoding text) {
    flush();
    format_.text = text;
}

void RecordWriter::flushAndMakeRoom(std::size_t need) {
    flush();
    if (need > buf_.size()) buf_.resize(need);
}

void RecordWriter::writeRecords(std::string_view span) {
    if (eol_ == "\n" && !std::memchr(span.data(), '\r', span.size())) {
        // Each record is followed by its comma or LF: turning the commas into
        // LFs writes the records.
        while (!span.empty()) {
            std::size_t n = std::min(span.size(), buf_.size() - used_);
            if (n < span.size()) {
                // The buffer is full before the span ends: whole characters
                // only when it is to be re-encoded.
                if (!started_) start();
                if (format_.text == Encoding::Utf8 && format_.encoding != Encoding::Utf8)
                    for (int k = 0; k < 3 && n > 0 &&
                                    utf8::isContinuation(static_cast<unsigned char>(span[n]));
                         ++k)
                        --n;
            }
            if (n == 0) {
                flush();
                continue;
            }
            simd::commasToLineFeeds(buf_.data() + used_, span.data(), n);
            used_ += n;
            span.remove_prefix(n);
        }
        return;
    }
    forEachRecord(span, [this](std::string_view record) { write(record); });
}

void RecordWriter::finish() { flush(); }

}  // namespace quondel
