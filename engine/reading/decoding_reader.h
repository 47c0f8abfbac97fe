// Reads a file as UTF-8 text: detects its encoding and line end, strips the
// byte-order mark, and converts CP932 and UTF-16 as it reads. UTF-8 passes
// through untouched (only checked), and so may CP932 and UTF-16 when the
// caller asks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/encoding/text_encoding.h"
#include "engine/files/input_file.h"
#include "engine/kernels/simd.h"

namespace quondel {

// The block size for reading `file`: `most`, or less for a smaller file (a
// block and a record buffer larger than the whole file buy nothing).
std::size_t blockSizeFor(const InputFile& file, std::size_t most);

// Thrown by a reader that stops at the first byte that is not ASCII (see
// FirstNonAscii::Stop): the offset of that byte in the reader's file.
struct NotAscii {
    std::uint64_t offset;
};

// What a reader of a part of a larger file, whose text before the part is
// ASCII, does at the first byte that is not ASCII: decide the encoding from
// the part's bytes (which is how the larger file decides when the part runs
// to its end), or stop.
enum class FirstNonAscii { Decide, Stop };

class DecodingReader {
public:
    // `blockSize` is the size of each read; small sizes serve the tests.
    // `keepCp932`: a CP932 file is given as its own bytes (checked, not
    // converted); see textEncoding(). `keepUtf16`: so is a UTF-16 file, in
    // its own units and byte order. `named`: the file is read in this
    // encoding, not detected (its mark, if it has one, is still skipped).
    DecodingReader(const InputFile& file, std::size_t blockSize = 1 << 20, bool keepCp932 = false,
                   bool keepUtf16 = false, std::optional<Encoding> named = {});
    // Reads `file` as text in `encoding`, decided elsewhere (a part of a
    // larger file, say): no mark is looked for, and the line end is not
    // looked for either (LF is given). `keepUtf16` as above.
    DecodingReader(const InputFile& file, Encoding encoding, std::size_t blockSize, bool keepCp932,
                   bool keepUtf16 = false);
    // Reads `file`, a part of a larger file whose text before it is ASCII,
    // with the encoding not decided yet: no mark is looked for, LF is given.
    DecodingReader(const InputFile& file, FirstNonAscii atFirst, std::size_t blockSize,
                   bool keepCp932);

    // Writes the next text into dst (at most `room` bytes; `room` must be at
    // least 16) and returns its length; 0 only at the end of the file. The
    // text is UTF-8, or the file's own bytes for CP932 or UTF-16 kept as it
    // is; a character is never split (kept UTF-16 comes in whole characters,
    // an even number of bytes). Throws ScriptError on bytes that are invalid
    // in the file's encoding.
    std::size_t fill(char* dst, std::size_t room);

    // The encoding of the text fill() gives: CP932 once the file is known to
    // be CP932 and the reader keeps it, else UTF-8. Text given before that is
    // ASCII, the same in both. UTF-16 (known at once from its mark) when the
    // reader keeps it. Never reads the file.
    Encoding textEncoding() const {
        if (keepCp932_ && decided_ && enc_ == Encoding::Cp932) return Encoding::Cp932;
        if (keepUtf16_ && (enc_ == Encoding::Utf16LE || enc_ == Encoding::Utf16BE)) return enc_;
        return Encoding::Utf8;
    }
    bool keepsCp932() const { return keepCp932_; }
    bool keepsUtf16() const { return keepUtf16_; }
    // From now on a UTF-16 file is converted after all; only before the
    // first fill().
    void convertUtf16() { keepUtf16_ = false; }

    // The file's encoding; when the bytes read so far are all ASCII, looks
    // ahead in the file to decide it (in a stream, no further than 64 KiB:
    // ASCII up to there is taken as UTF-8).
    Encoding encoding();
    // The same for a file whose text before `offset` is known to be ASCII
    // (read elsewhere) and whose byte at `offset` is not: decided from there
    // as encoding() would, without reading the text before it.
    Encoding encodingFrom(std::uint64_t offset);
    // Whether the encoding is decided: at once for a file with a mark or an
    // empty one, else at the first byte read that is not ASCII, or at the end.
    bool encodingKnown() const { return decided_; }
    bool hasByteOrderMark() const { return bom_; }
    LineEnd lineEnd() const { return lineEnd_; }

    // Bytes of the file consumed so far, and its size when opened.
    std::uint64_t position() const { return rawPos_; }
    std::uint64_t size() const { return file_.size(); }
    const InputFile& file() const { return file_; }

private:
    void detectStart(std::optional<Encoding> named);
    std::uint64_t restFrom(std::uint64_t offset) const;
    void decideAt(std::uint64_t offset);
    std::size_t fillUndecided(char* dst, std::size_t room);
    std::size_t fillChecked(char* dst, std::size_t room,
                            simd::Utf8Check (*check)(std::string_view));
    std::size_t fillConverted(char* dst, std::size_t room);
    std::size_t fillDecided(char* dst, std::size_t room);
    [[noreturn]] void invalidAt(std::uint64_t offset) const;

    const InputFile& file_;
    std::size_t blockSize_;
    bool keepCp932_;
    bool keepUtf16_;
    bool stopAtNonAscii_ = false;  // see FirstNonAscii::Stop
    bool decided_ = false;
    Encoding enc_ = Encoding::Utf8;
    bool bom_ = false;
    LineEnd lineEnd_ = LineEnd::LF;
    std::uint64_t rawPos_ = 0;  // file offset of the next byte to read

    // Bytes read but not yet converted (and, for UTF-8, an incomplete tail).
    std::vector<unsigned char> raw_;
    std::size_t rawBegin_ = 0, rawEnd_ = 0;
    std::uint64_t rawBeginOffset_ = 0;  // file offset of raw_[rawBegin_]
    bool eof_ = false;
};

}  // namespace quondel
