// The encodings a file can have, and streaming conversion to and from UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quondel {

enum class Encoding { Utf8, Utf16LE, Utf16BE, Cp932 };

const char* encodingName(Encoding e);

// How lines end in a file, and the text of that line end.
enum class LineEnd { LF, CRLF, CR };
std::string_view lineEndText(LineEnd le);

// The byte-order mark of an encoding ("" for CP932).
std::string_view byteOrderMark(Encoding e);

// Converts one encoding to UTF-8, a block at a time. A sequence cut off at the
// end of a block is left unconsumed, for the caller to pass again with the
// next block.
class Decoder {
public:
    explicit Decoder(Encoding e) : enc_(e) {}

    struct Result {
        std::size_t consumed;  // raw bytes used
        std::size_t produced;  // UTF-8 bytes written to `out`
        bool invalid;          // raw[consumed] begins an invalid sequence
    };

    // `out` must have room for 3 * n + 4 bytes.
    Result decode(const unsigned char* raw, std::size_t n, char* out) const;

    // At most this many UTF-8 bytes come from n raw bytes.
    static std::size_t maxOutput(std::size_t n) { return 3 * n + 4; }

private:
    Encoding enc_;
};

// How many bytes at the start of `raw` (not the end of the file when `more`
// is true) hold only sequences valid in CP932: n when all of them do, else the
// offset of the first invalid sequence. A sequence cut off at the end is valid
// when more bytes follow.
std::size_t validCp932Length(const unsigned char* raw, std::size_t n, bool more);

// At most this many bytes come from n bytes of UTF-8, in any encoding.
inline constexpr std::size_t maxEncodedSize(std::size_t n) { return 2 * n; }

// Writes `utf8` (valid UTF-8) in encoding `e` to `out`, which has room for
// maxEncodedSize(utf8.size()) bytes, and sets `written`. Returns false and
// sets `bad` when a character has no form in `e` (only CP932 can fail), and
// `*badAt` (when given) to that character's offset in `utf8`.
bool encodeFromUtf8(Encoding e, std::string_view utf8, char* out, std::size_t& written,
                    char32_t& bad, std::size_t* badAt = nullptr);

// The same, appended to `out`.
bool encodeFromUtf8(Encoding e, std::string_view utf8, std::string& out, char32_t& bad);

}  // namespace quondel
