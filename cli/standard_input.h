// Copies a script given as "-" from standard input into an unnamed file in memory, for the loader
// to read.
#pragma once

#include <cstddef>
#include <string>

namespace quondel::cli {

// How a script from standard input is named in messages.
inline constexpr const char* kStandardInputName = "標準入力";

// The unnamed file holding what standard input held; it lives until the
// program ends.
class StandardInputCopy {
public:
    // Reads standard input to its end. Throws ScriptError naming "-" when it
    // cannot be read or holds more than any script the loader accepts with
    // records of at most `maxRecordBytes` (so that an endless stream stops).
    explicit StandardInputCopy(std::size_t maxRecordBytes);
    ~StandardInputCopy();
    StandardInputCopy(const StandardInputCopy&) = delete;
    StandardInputCopy& operator=(const StandardInputCopy&) = delete;

    // A name under which the copy opens as a regular file.
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace quondel::cli
