#include "record_writer.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "error_texts.h"
#include "record_scan.h"
#include "script_error.h"
#include "utf8.h"

namespace quondel {

namespace {

// Copies n bytes from `from` to `to` with every comma turned into an LF.
void copyCommasAsLineFeeds(char* to, const char* from, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        __m128i m = _mm_cmpeq_epi8(x, comma);
        x = _mm_or_si128(_mm_andnot_si128(m, x), _mm_and_si128(m, lf));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), x);
    }
#endif
    for (; i < n; ++i) to[i] = from[i] == ',' ? '\n' : from[i];
}

}  // namespace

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
    if (format_.encoding == Encoding::Utf8) {
        out_.write(text.data(), text.size());
    } else {
        encoded_.clear();
        char32_t bad = 0;
        if (!encodeFromUtf8(format_.encoding, text, encoded_, bad))
            throw ScriptError(ErrorKind::Unencodable,
                              texts::unencodable(bad, encodingName(format_.encoding)), out_.path());
        out_.write(encoded_.data(), encoded_.size());
    }
    used_ = 0;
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
            // Whole characters only: the buffer may be re-encoded.
            std::size_t n = std::min(span.size(), buf_.size() - used_);
            while (n > 0 && n < span.size() && utf8::isContinuation(static_cast<unsigned char>(span[n])))
                --n;
            if (n == 0) {
                flush();
                continue;
            }
            copyCommasAsLineFeeds(buf_.data() + used_, span.data(), n);
            used_ += n;
            span.remove_prefix(n);
        }
        return;
    }
    forEachRecord(span, [this](std::string_view record) { write(record); });
}

void RecordWriter::finish() { flush(); }

}  // namespace quondel
