// An input file opened for reading, with the identity of the file on disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "file_identity.h"

namespace quondel {

class FileView;

// Throws ScriptError (file not found) when `path` holds a NUL character: no
// file has such a name, and the system would read it only up to the NUL.
void requireNoNul(const std::string& path);

class InputFile {
public:
    // Opens a regular file for reading; throws ScriptError naming `path`.
    // With a view (a dry run), a name its outputs or deletes changed is read
    // as the view has it.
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

private:
    std::string path_;
    int fd_ = -1;
    bool part_ = false;         // a part of another InputFile: the file is not ours
    std::uint64_t offset_ = 0;  // of a part, in the whole file
    FileIdentity identity_;
    std::uint64_t size_ = 0;
    bool sized_ = true;  // read up to size_ only (see readAt)
};

// For tests: when set, called before every read of an input file, with the
// offset in the whole file, on the thread that reads.
extern void (*inputReadHook)(const std::string& path, std::uint64_t offset);

}  // namespace quondel
