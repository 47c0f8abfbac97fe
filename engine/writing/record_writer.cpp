#include "engine/writing/record_writer.h"

#include <algorithm>
#include <cassert>

#include "engine/encoding/text_types.h"
#include "engine/kernels/record_scan.h"
#include "engine/kernels/simd.h"
#include "engine/kernels/simd_utf16.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"
#include "engine/text/utf8.h"

namespace quondel {

namespace {
// A span at least this long that is its own output goes to the file directly.
constexpr std::size_t kDirectBytes = 16 * 1024;
}  // namespace

void LineEndCount::add(const char* p, std::size_t n) {
    if (n == 0) return;
    // Every CR and every LF, less one for each CR LF pair.
    ends += simd::countByte(p, n, '\r') + simd::countByte(p, n, '\n');
    if (afterCr && p[0] == '\n') --ends;
    const char* const e = p + n;
    for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\r', e - q)));) {
        if (++q < e && *q == '\n') --ends;
    }
    afterCr = p[n - 1] == '\r';
}

RecordWriter::RecordWriter(ByteSink& out, LineEnd lineEnd, std::size_t blockSize)
    : out_(out),
      lineEnd_(lineEnd),
      eol_(lineEndText(lineEnd)),
      buf_(std::max<std::size_t>(blockSize, 64)) {}

namespace {
bool isUtf16(Encoding e) { return e == Encoding::Utf16LE || e == Encoding::Utf16BE; }
}  // namespace

void RecordWriter::setLineEndText() {
    const std::string_view eol = lineEndText(lineEnd_);
    if (!isUtf16(format_.text)) {
        eol_ = eol;
        return;
    }
    const bool big = format_.text == Encoding::Utf16BE;
    for (std::size_t i = 0; i < eol.size(); ++i) {
        eolUnits_[2 * i] = big ? '\0' : eol[i];
        eolUnits_[2 * i + 1] = big ? eol[i] : '\0';
    }
    eol_ = std::string_view(eolUnits_, 2 * eol.size());
}

void RecordWriter::setFormat(OutputFormat format) {
    if (formatKnown_) return;
    // Bytes already written were ASCII, which every format open then writes
    // alike; a format with a mark is known before anything is written.
    assert(!wrote_ || !format.byteOrderMark);
    format_ = format;
    formatKnown_ = true;
    setLineEndText();
}

std::uint64_t RecordWriter::lineAt(const char* text, std::size_t at) const {
    // Every line end counts, the output's own and those kept inside quoted
    // records alike. CR and LF are never part of a character in an encoding
    // that can fail (CP932 trail bytes are 0x40 and above).
    LineEndCount count;
    out_.countLineEnds(count);
    count.add(text, at);
    return count.ends + 1;
}

void RecordWriter::flush() {
    if (hook_) hook_();
    if (!wrote_ && formatKnown_ && format_.byteOrderMark) {
        auto bom = byteOrderMark(format_.encoding);
        out_.write(bom.data(), bom.size());
        wrote_ = true;
    }
    if (used_ == 0) return;
    std::string_view text(buf_.data(), used_);
    if (!formatKnown_ || format_.text == format_.encoding) {
        assert(formatKnown_ || simd::asciiRunEnd(text.data(), text.size()) == text.size());
        out_.write(text.data(), text.size());
    } else {
        writeEncoded(text);
    }
    wrote_ = true;
    used_ = 0;
}

void RecordWriter::writeEncoded(std::string_view text) {
    if (format_.text == Encoding::Cp932) return writeFromCp932(text);
    const std::size_t room = maxEncodedSize(text.size());
    encoded_.growUnkept(room);
    std::size_t n = 0, badAt = 0;
    char32_t bad = 0;
    if (!encodeFromUtf8(format_.encoding, text, encoded_.data(), n, bad, &badAt))
        throw ScriptError(
            ErrorKind::Unencodable,
            texts::unencodable(bad, encodingName(format_.encoding), lineAt(text.data(), badAt)),
            out_.path());
    out_.write(encoded_.data(), n);
}

// CP932 kept in its bytes, checked as it was read, to UTF-8 or UTF-16, which
// hold every character it has.
void RecordWriter::writeFromCp932(std::string_view text) {
    const std::size_t decoded = Decoder::maxOutput(text.size());
    const std::size_t room =
        decoded + (format_.encoding == Encoding::Utf8 ? 0 : maxEncodedSize(decoded));
    encoded_.growUnkept(room);
    const Decoder::Result r = Decoder(Encoding::Cp932)
                                  .decode(reinterpret_cast<const unsigned char*>(text.data()),
                                          text.size(), encoded_.data());
    // Not CP932 after all to this decoder: the pass reads the input again,
    // decoded as it reads, and gives that reading's error.
    if (r.invalid || r.consumed != text.size())
        throw ScriptError(ErrorKind::InvalidBytes, texts::invalidBytes("CP932", 0), out_.path());
    if (format_.encoding == Encoding::Utf8) {
        out_.write(encoded_.data(), r.produced);
        return;
    }
    std::size_t n = 0;
    char32_t bad = 0;
    encodeFromUtf8(format_.encoding, std::string_view(encoded_.data(), r.produced),
                   encoded_.data() + decoded, n, bad);
    out_.write(encoded_.data() + decoded, n);
}

void RecordWriter::unencodable(char32_t bad, Encoding e, std::string_view before) const {
    LineEndCount count;
    out_.countLineEnds(count);
    count.add(buf_.data(), used_);
    count.add(before.data(), before.size());
    throw ScriptError(ErrorKind::Unencodable,
                      texts::unencodable(bad, encodingName(e), count.ends + 1), out_.path());
}

void RecordWriter::setTextEncoding(Encoding text) {
    flush();
    format_.text = text;
    setLineEndText();
}

void RecordWriter::flushAndMakeRoom(std::size_t need) {
    flush();
    buf_.growUnkept(need);  // nothing is buffered: nothing to keep
}

// The span's records end at a comma, CR or LF unit.
void RecordWriter::writeUtf16Records(std::string_view span, bool big) {
    const char* const e = span.data() + span.size();
    if (lineEnd_ == LineEnd::LF && simd16::findUnit(span.data(), e, '\r', big) == e) {
        if (countSpans_) records_ += simd16::countRecords(span.data(), e, big);
        if (span.size() >= kDirectBytes && simd16::findUnit(span.data(), e, ',', big) == e) {
            flush();
            out_.write(span.data(), span.size());
            return;
        }
        while (!span.empty()) {
            const std::size_t n = std::min(span.size(), (buf_.size() - used_) & ~std::size_t{1});
            if (n == 0) {
                flush();
                continue;
            }
            simd16::commasToLineFeeds(buf_.data() + used_, span.data(), n, big);
            used_ += n;
            span.remove_prefix(n);
        }
        return;
    }
    for (const char* p = span.data(); p < e;) {
        const char* d = simd16::findDelimiter(p, e, big);
        write(std::string_view(p, static_cast<std::size_t>(d - p)));
        p = d + 2;
        if (simd16::unitAt(d, big) == '\r' && p < e && simd16::unitAt(p, big) == '\n') p += 2;
    }  // each counted by write()
}

void RecordWriter::writeRecords(std::string_view span) {
    if (formatKnown_ && isUtf16(format_.text))
        return writeUtf16Records(span, format_.text == Encoding::Utf16BE);
    if (eol_ == "\n" && !std::memchr(span.data(), '\r', span.size())) {
        if (countSpans_) records_ += countRecords(span);
        if (span.size() >= kDirectBytes && !std::memchr(span.data(), ',', span.size())) {
            // Every record ends with an LF: the span is the output as it stands,
            // written (or encoded) from where it lies, without a copy.
            flush();
            if (!formatKnown_ || format_.text == format_.encoding)
                out_.write(span.data(), span.size());
            else
                writeEncoded(span);
            wrote_ = true;
            return;
        }
        // Each record is followed by its comma or LF: turning the commas into
        // LFs writes the records.
        while (!span.empty()) {
            std::size_t n = std::min(span.size(), buf_.size() - used_);
            if (n < span.size()) {
                // The buffer is full before the span ends: whole characters
                // only when it is to be re-encoded.
                if (formatKnown_ && format_.text == Encoding::Cp932 &&
                    format_.encoding != Encoding::Cp932)
                    n = cp932text::startsCharacter(span.data(), span.data() + n) ? n : n - 1;
                else if (formatKnown_ && format_.text != format_.encoding)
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
    forEachRecord(span, [this](std::string_view record) { write(record); });  // each counted
}

void RecordWriter::writeText(std::string_view s) {
    // Whole lines here end with the output's line end, in UTF-8 or CP932.
    if (countSpans_) records_ += countEnds<false>(s);
    if (s.size() >= kDirectBytes) {
        // Written (or encoded) from where it lies, without a copy into the
        // buffer first.
        flush();
        if (!formatKnown_ || format_.text == format_.encoding)
            out_.write(s.data(), s.size());
        else
            writeEncoded(s);
        wrote_ = true;
        return;
    }
    reserveFor(s.size());
    append(s);
}

void RecordWriter::finish() { flush(); }

}  // namespace quondel
