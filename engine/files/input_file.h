// An input file opened for reading, with the identity of the file on disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/file_identity.h"

namespace quondel {

class FileView;

// Throws ScriptError (file not found) when `path` holds a NUL character: no
// file has such a name, and the system would read it only up to the NUL.
void requireNoNul(const std::string& path);

// The name a pass's input or output has when the script names standard input
// or output ("-"): it holds a NUL, so no file has it and it never reaches the
// system. How each is named in messages.
extern const std::string kStandardInputPath;
extern const std::string kStandardOutputPath;
inline constexpr const char* kStandardInputName = "標準入力";
inline constexpr const char* kStandardOutputName = "標準出力";

class InputFile {
public:
    // Opens a regular file for reading; throws ScriptError naming `path`.
    // With a view (a dry run), a name its outputs or deletes changed is read
    // as the view has it. kStandardInputPath opens standard input: a regular
    // file there is read from its current offset as any file is; anything
    // else (a pipe, a terminal) is a stream of unknown size (see stream()).
    explicit InputFile(const std::string& path, const FileView* view = nullptr);
    // A part of an open file, `size` bytes from `offset`, read as a file of
    // its own (its offset 0 is `offset` in `whole`, and it ends after `size`
    // bytes). It shares the open file, which must outlive it.
    InputFile(const InputFile& whole, std::uint64_t offset, std::uint64_t size);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& path() const { return path_; }
    const FileIdentity& identity() const { return identity_; }
    std::uint64_t size() const { return size_; }

    // Reads up to `n` bytes at `offset`; returns 0 at the end of the file.
    // The file is read as it was when opened: bytes appended since are not
    // read, and a file found shorter than its size then is an error (a log
    // truncated while it is read would otherwise lose lines unseen). A file
    // of the system's own (under /proc or /sys) tells no true size and is
    // read to its end. Throws ScriptError on a read error.
    std::size_t readAt(std::uint64_t offset, void* buf, std::size_t n) const;

    // Throws the error of readAt() for a file that became shorter when the
    // file on disk is now shorter than its size when opened.
    void requireNotShorter() const;

    // Standard input that cannot be read at any offset: size() is 0, and
    // readAt() takes offsets at or after the last one passed to
    // doneBefore(), reading ahead as far as it is asked and keeping what it
    // read until then.
    bool stream() const { return stream_; }
    // The bytes before `offset` will not be asked for again.
    void doneBefore(std::uint64_t offset) const;

    // For a copy made by the system (see unchanged_copy.h): the open file,
    // and whether it is read from its first byte up to its size when opened
    // (not a part, nor standard input left past its start).
    int descriptor() const { return fd_; }
    bool readsWhole() const { return !stream_ && !part_ && sized_ && offset_ == 0; }

private:
    std::string path_;
    int fd_ = -1;
    bool part_ = false;         // a part of another InputFile: the file is not ours
    std::uint64_t offset_ = 0;  // of a part, in the whole file
    FileIdentity identity_;
    std::uint64_t size_ = 0;
    bool sized_ = true;      // read up to size_ only (see readAt)
    bool borrowed_ = false;  // standard input: the descriptor is not ours

    void openStandardInput();
    std::size_t readStream(std::uint64_t offset, void* buf, std::size_t n) const;
    bool stream_ = false;
    // A stream's bytes from windowStart_ on, read and not yet done with,
    // from window_[windowHead_].
    mutable std::vector<unsigned char> window_;
    mutable std::size_t windowHead_ = 0;
    mutable std::uint64_t windowStart_ = 0;
    mutable bool streamEnded_ = false;
};

// For tests: when set, called before every read of an input file, with the
// offset in the whole file, on the thread that reads.
extern void (*inputReadHook)(const std::string& path, std::uint64_t offset);

}  // namespace quondel
