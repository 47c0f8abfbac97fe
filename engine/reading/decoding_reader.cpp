#include "engine/reading/decoding_reader.h"

#include <algorithm>
#include <cstring>

#include "engine/kernels/simd.h"
#include "engine/kernels/simd_utf16.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel {

namespace {
constexpr std::size_t kLookAhead = 64 * 1024;

// Fills `buf` from `offset` on, short only at the end of the file.
std::size_t readFully(const InputFile& file, std::uint64_t offset,
                      std::vector<unsigned char>& buf) {
    std::size_t n = 0;
    while (n < buf.size()) {
        std::size_t r = file.readAt(offset + n, buf.data() + n, buf.size() - n);
        if (r == 0) break;
        n += r;
    }
    return n;
}
}  // namespace

DecodingReader::DecodingReader(const InputFile& file, std::size_t blockSize, bool keepCp932,
                               bool keepUtf16, std::optional<Encoding> named)
    : file_(file),
      blockSize_(std::max<std::size_t>(blockSize, 1)),
      keepCp932_(keepCp932),
      keepUtf16_(keepUtf16) {
    detectStart(named);
}

DecodingReader::DecodingReader(const InputFile& file, Encoding encoding, std::size_t blockSize,
                               bool keepCp932, bool keepUtf16)
    : file_(file),
      blockSize_(std::max<std::size_t>(blockSize, 1)),
      keepCp932_(keepCp932),
      keepUtf16_(keepUtf16),
      decided_(true),
      enc_(encoding) {}

DecodingReader::DecodingReader(const InputFile& file, FirstNonAscii atFirst, std::size_t blockSize,
                               bool keepCp932)
    : file_(file),
      blockSize_(std::max<std::size_t>(blockSize, 1)),
      keepCp932_(keepCp932),
      keepUtf16_(false),
      stopAtNonAscii_(atFirst == FirstNonAscii::Stop) {}

std::size_t blockSizeFor(const InputFile& file, std::size_t most) {
    if (file.stream()) return most;
    return static_cast<std::size_t>(std::min<std::uint64_t>(most, file.size() + 64));
}

// The bytes of the file from `offset` to its end, as far as it is known; a
// stream's are taken to reach past any look-ahead.
std::uint64_t DecodingReader::restFrom(std::uint64_t offset) const {
    if (file_.stream()) return kLookAhead + 4;
    return file_.size() > offset ? file_.size() - offset : 0;
}

void DecodingReader::detectStart(std::optional<Encoding> named) {
    unsigned char head[4] = {};
    std::size_t got = 0;
    while (got < sizeof head) {
        std::size_t r = file_.readAt(got, head + got, sizeof head - got);
        if (r == 0) break;
        got += r;
    }
    if (named) {
        // Only the named encoding's own mark is one.
        decided_ = true, enc_ = *named;
        const std::string_view mark = byteOrderMark(enc_);
        if (!mark.empty() && got >= mark.size() && std::memcmp(head, mark.data(), mark.size()) == 0)
            bom_ = true, rawPos_ = mark.size();
    } else if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        decided_ = true, enc_ = Encoding::Utf8, bom_ = true, rawPos_ = 3;
    } else if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
        decided_ = true, enc_ = Encoding::Utf16LE, bom_ = true, rawPos_ = 2;
    } else if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
        decided_ = true, enc_ = Encoding::Utf16BE, bom_ = true, rawPos_ = 2;
    } else if (got == 0) {
        decided_ = true;  // an empty file: UTF-8, LF
    }
    rawBeginOffset_ = rawPos_;

    // The line end: the first one within the first 64 KiB of the file, the
    // mark counted (a CR at the very end may pair with the LF after it).
    const std::uint64_t rest = restFrom(rawPos_);
    std::vector<unsigned char> buf(
        static_cast<std::size_t>(std::min<std::uint64_t>(kLookAhead + 4, rest + 4)));
    const std::size_t n = readFully(file_, rawPos_, buf);
    const bool wide = enc_ == Encoding::Utf16LE || enc_ == Encoding::Utf16BE;
    const std::size_t step = wide ? 2 : 1;
    const std::size_t limit = std::min<std::size_t>(n, kLookAhead - rawPos_);
    auto unitAt = [&](std::size_t i) -> unsigned {
        if (!wide) return buf[i];
        if (i + 1 >= n) return 0xFFFF;
        return enc_ == Encoding::Utf16LE ? buf[i] | (buf[i + 1] << 8) : (buf[i] << 8) | buf[i + 1];
    };
    for (std::size_t i = 0; i + step <= limit; i += step) {
        unsigned u = unitAt(i);
        if (u == '\n') {
            lineEnd_ = LineEnd::LF;
            break;
        }
        if (u == '\r') {
            lineEnd_ =
                (i + 2 * step <= n && unitAt(i + step) == '\n') ? LineEnd::CRLF : LineEnd::CR;
            break;
        }
    }
}

void DecodingReader::invalidAt(std::uint64_t offset) const {
    throw ScriptError(ErrorKind::InvalidBytes, texts::invalidBytes(encodingName(enc_), offset),
                      file_.path());
}

// Decides the encoding of a file whose bytes before `offset` are ASCII and
// whose byte at `offset` is not.
void DecodingReader::decideAt(std::uint64_t offset) {
    // The look-ahead window, or the rest of the file and one byte more when
    // that is shorter (a short read then tells that the file ends there).
    const std::uint64_t rest = restFrom(offset);
    std::vector<unsigned char> w(
        static_cast<std::size_t>(std::min<std::uint64_t>(kLookAhead + 4, rest + 1)));
    const std::size_t n = readFully(file_, offset, w);
    const bool more = n == w.size();
    auto v = simd::checkUtf8(std::string_view(reinterpret_cast<const char*>(w.data()), n));
    decided_ = true;
    if (!v.invalid && (more || v.validEnd == n)) {
        enc_ = Encoding::Utf8;
        return;
    }
    const std::size_t cp932End = validCp932Length(w.data(), n, more);
    if (cp932End == n) {
        enc_ = Encoding::Cp932;
        return;
    }
    // Neither holds: name the offset where the reading that got further
    // failed, as reading in that encoding would past the look-ahead.
    throw ScriptError(ErrorKind::UnknownEncoding,
                      texts::unknownEncoding(offset + std::max(v.validEnd, cp932End)),
                      file_.path());
}

Encoding DecodingReader::encodingFrom(std::uint64_t offset) {
    if (!decided_) decideAt(offset);
    return enc_;
}

Encoding DecodingReader::encoding() {
    if (!decided_) {
        // Everything read so far is ASCII: find the next byte that is not.
        std::vector<unsigned char> buf(file_.stream() ? kLookAhead
                                                      : std::max<std::size_t>(blockSize_, 4096));
        std::uint64_t off = rawPos_;
        for (;;) {
            std::size_t n = file_.readAt(off, buf.data(), buf.size());
            if (n == 0) {
                decided_ = true;
                enc_ = Encoding::Utf8;
                break;
            }
            std::size_t i = simd::asciiRunEnd(buf.data(), n);
            if (i < n) {
                decideAt(off + i);
                break;
            }
            off += n;
            // A stream keeps what is looked at: no further than the look-ahead.
            if (file_.stream() && off - rawPos_ >= kLookAhead) {
                decided_ = true;
                enc_ = Encoding::Utf8;
                break;
            }
        }
    }
    return enc_;
}

std::size_t DecodingReader::fill(char* dst, std::size_t room) {
    for (;;) {
        std::size_t n;
        n = decided_ ? fillDecided(dst, room) : fillUndecided(dst, room);
        if (n > 0 || eof_) return n;
    }
}

std::size_t DecodingReader::fillDecided(char* dst, std::size_t room) {
    if (enc_ == Encoding::Utf8) return fillChecked(dst, room, simd::checkUtf8);
    if (enc_ == Encoding::Cp932 && keepCp932_) return fillChecked(dst, room, simd::checkCp932);
    if (enc_ == Encoding::Utf16LE && keepUtf16_)
        return fillChecked(dst, room, simd16::checkUtf16LE);
    if (enc_ == Encoding::Utf16BE && keepUtf16_)
        return fillChecked(dst, room, simd16::checkUtf16BE);
    return fillConverted(dst, room);
}

// Reads while every byte so far is ASCII; decides the encoding at the first
// byte that is not.
std::size_t DecodingReader::fillUndecided(char* dst, std::size_t room) {
    std::size_t want = std::min(room, blockSize_);
    std::size_t n = file_.readAt(rawPos_, dst, want);
    if (n == 0) {
        eof_ = true;
        decided_ = true;  // all ASCII: UTF-8
        return 0;
    }
    auto* p = reinterpret_cast<unsigned char*>(dst);
    std::size_t i = simd::asciiRunEnd(p, n);
    if (i == n) {
        rawPos_ += n;
        rawBeginOffset_ = rawPos_;
        file_.doneBefore(rawPos_);
        return n;
    }
    if (stopAtNonAscii_) throw NotAscii{rawPos_ + i};
    decideAt(rawPos_ + i);
    // Hand over the bytes from the first non-ASCII one to the decided path.
    raw_.assign(p + i, p + n);
    rawBegin_ = 0;
    rawEnd_ = raw_.size();
    rawPos_ += n;
    file_.doneBefore(rawPos_);
    rawBeginOffset_ = rawPos_ - (n - i);
    if (i > 0) return i;
    return fillDecided(dst, room);
}

// Reads text that passes as it is after a check: UTF-8, or CP932 or UTF-16
// kept as its own bytes. A sequence cut off at the end of a read (a lead byte
// waiting for its trail byte, half a unit, a high surrogate waiting for its
// low one) is kept for the next call.
std::size_t DecodingReader::fillChecked(char* dst, std::size_t room,
                                        simd::Utf8Check (*check)(std::string_view)) {
    // A carried incomplete sequence (or bytes handed over) goes first.
    std::size_t carry = rawEnd_ - rawBegin_;
    std::size_t n = 0;
    if (carry > 0) {
        n = std::min(carry, room);
        std::memcpy(dst, raw_.data() + rawBegin_, n);
    }
    std::uint64_t startOffset = rawBeginOffset_;
    if (n == carry) {
        rawBegin_ = rawEnd_ = 0;
        std::size_t want = std::min(room - n, blockSize_);
        std::size_t r = want ? file_.readAt(rawPos_, dst + n, want) : 0;
        if (r == 0 && want) eof_ = true;
        rawPos_ += r;
        file_.doneBefore(rawPos_);
        n += r;
    } else {
        rawBegin_ += n;
    }
    auto v = check(std::string_view(dst, n));
    if (v.invalid) invalidAt(startOffset + v.validEnd);
    if (v.validEnd < n) {
        // Keep the cut-off sequence for the next call.
        std::vector<unsigned char> rest(dst + v.validEnd, dst + n);
        rest.insert(rest.end(), raw_.begin() + rawBegin_, raw_.begin() + rawEnd_);
        raw_ = std::move(rest);
        rawBegin_ = 0;
        rawEnd_ = raw_.size();
    }
    rawBeginOffset_ = startOffset + v.validEnd;
    if (eof_ && v.validEnd == 0 && rawEnd_ > rawBegin_) invalidAt(rawBeginOffset_);
    return v.validEnd;
}

std::size_t DecodingReader::fillConverted(char* dst, std::size_t room) {
    if (rawEnd_ - rawBegin_ < 4 && !eof_) {
        // Top up the raw block.
        if (raw_.size() < blockSize_ + 8) raw_.resize(blockSize_ + 8);
        std::memmove(raw_.data(), raw_.data() + rawBegin_, rawEnd_ - rawBegin_);
        rawEnd_ -= rawBegin_;
        rawBegin_ = 0;
        std::size_t r = file_.readAt(rawPos_, raw_.data() + rawEnd_, raw_.size() - rawEnd_);
        if (r == 0) eof_ = true;
        rawPos_ += r;
        file_.doneBefore(rawPos_);
        rawEnd_ += r;
    }
    std::size_t avail = rawEnd_ - rawBegin_;
    if (avail == 0) return 0;
    std::size_t take = std::min(avail, (room - 4) / 3);
    Decoder dec(enc_);
    auto res = dec.decode(raw_.data() + rawBegin_, take, dst);
    if (res.invalid) invalidAt(rawBeginOffset_ + res.consumed);
    rawBegin_ += res.consumed;
    rawBeginOffset_ += res.consumed;
    if (res.consumed == 0 && eof_ && take == avail) invalidAt(rawBeginOffset_);  // cut off
    return res.produced;
}

}  // namespace quondel
