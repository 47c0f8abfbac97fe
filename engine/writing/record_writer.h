// Writes records (text, then the line end) in the output's encoding, through
// a large buffer; text already in that encoding goes out as it is.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "engine/encoding/text_encoding.h"
#include "engine/files/byte_sink.h"
#include "engine/text/text_buffer.h"

namespace quondel {

struct OutputFormat {
    Encoding encoding = Encoding::Utf8;
    bool byteOrderMark = false;
    // The encoding of the text handed to write(): UTF-8, or CP932 or UTF-16
    // when `encoding` is that too (records kept in the bytes they were read),
    // or CP932 for `encoding` UTF-8 or UTF-16 (the records written are
    // converted). Line ends are written in the text's encoding.
    Encoding text = Encoding::Utf8;
};

class RecordWriter {
public:
    // `blockSize`: what is buffered before a write to the file. The format
    // comes with setFormat(); until then the output's encoding is still open
    // between the two that have no mark and agree on ASCII (UTF-8 and CP932),
    // so only ASCII text may be written, and it goes to the file as it is.
    RecordWriter(ByteSink& out, LineEnd lineEnd, std::size_t blockSize = 1 << 20);

    // The output's encoding and mark, given once they are known and before
    // any text that is not ASCII; only the first call counts.
    void setFormat(OutputFormat format);
    bool formatKnown() const { return formatKnown_; }
    // The output's encoding and mark (once known; an output of ASCII alone
    // whose encoding was never decided is UTF-8) and its line end.
    Encoding encoding() const { return formatKnown_ ? format_.encoding : Encoding::Utf8; }
    bool hasByteOrderMark() const { return formatKnown_ && format_.byteOrderMark; }
    LineEnd lineEndKind() const { return lineEnd_; }

    void write(std::string_view a) {
        reserveFor(a.size());
        ++records_;
        append(a);
        appendLineEnd();
    }
    void write(std::string_view a, std::string_view b) {
        reserveFor(a.size() + b.size());
        ++records_;
        append(a);
        append(b);
        appendLineEnd();
    }
    void write(std::string_view a, std::string_view b, std::string_view c) {
        reserveFor(a.size() + b.size() + c.size());
        ++records_;
        append(a);
        append(b);
        append(c);
        appendLineEnd();
    }

    // Writes every record of a span (see RecordReader::nextSpan, and
    // Utf16RecordReader's when the text is UTF-16), each followed by the
    // line end.
    void writeRecords(std::string_view span);

    // The output's line end, written after each record.
    std::string_view lineEnd() const { return eol_; }

    // Text with no line end added: a piece of a line, or whole lines that
    // end with the output's line end already; whole characters only. Long
    // text goes to the file (encoded, when the output's encoding is not the
    // text's) from where it lies.
    void writeText(std::string_view s);
    // Ends the line that writeText began.
    void endLine() {
        reserveFor(0);
        ++records_;
        appendLineEnd();
    }

    // The records (or lines) written so far; those of writeRecords() and the
    // line ends in writeText() only once countSpans() is on (counting them
    // reads each span once more).
    std::uint64_t recordsWritten() const { return records_; }
    void countSpans() { countSpans_ = true; }
    // `n` records (with their line ends) went to the file by another way.
    void countCopied(std::uint64_t n) { records_ += n; }

    // From now on the text handed over is in `text` (see OutputFormat::text):
    // writes out what is buffered first.
    void setTextEncoding(Encoding text);

    // Throws the error of a character `bad` that encoding `e` (the output's)
    // cannot hold, as writing it in the next record after `before` (text of
    // that record, in the text's encoding) would.
    [[noreturn]] void unencodable(char32_t bad, Encoding e, std::string_view before = {}) const;

    // Called before every block goes to the file (progress and cancel).
    void setFlushHook(std::function<void()> hook) { hook_ = std::move(hook); }

    // Writes what is buffered (and the mark when nothing was written yet).
    void finish();

private:
    void reserveFor(std::size_t n) {
        if (used_ + n + 4 > buf_.size()) flushAndMakeRoom(n + 4);
    }
    void append(std::string_view s) {
        if (!s.empty()) {
            std::memcpy(buf_.data() + used_, s.data(), s.size());
            used_ += s.size();
        }
    }
    void appendLineEnd() {
        std::memcpy(buf_.data() + used_, eol_.data(), eol_.size());
        used_ += eol_.size();
    }
    void flushAndMakeRoom(std::size_t need);
    void flush();
    void setLineEndText();
    void writeUtf16Records(std::string_view span, bool big);
    // Writes UTF-8 text, or CP932 (whole characters, after what is
    // buffered) in the output's encoding.
    void writeEncoded(std::string_view text);
    void writeFromCp932(std::string_view text);
    // The line of the output (1-based) that text[at] of the buffer would be
    // on: the line ends written, counted only when an error needs them.
    std::uint64_t lineAt(const char* text, std::size_t at) const;

    ByteSink& out_;
    LineEnd lineEnd_;
    char eolUnits_[4] = {};  // the line end in UTF-16, when the text is
    std::string_view eol_;   // the line end in the text's encoding
    OutputFormat format_;
    bool formatKnown_ = false;
    bool wrote_ = false;  // bytes (or the mark) went to the file
    TextBuffer buf_;      // what is buffered
    std::size_t used_ = 0;
    // Encoded text, for encodings other than UTF-8; grown, never cleared.
    TextBuffer encoded_;
    std::function<void()> hook_;
    bool countSpans_ = false;
    std::uint64_t records_ = 0;
};

}  // namespace quondel
