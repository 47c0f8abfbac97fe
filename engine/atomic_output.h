// An output file written into a temporary file beside it and put in place by
// one rename when complete. Until then the file keeps what it held before.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "input_file.h"

namespace quondel {

// The content is written into an unnamed file in the output's folder; when
// complete it is named ".<name>.quondel-tmp-XXXXXX" and renamed over the
// output. (Where the file system has no unnamed files, the temporary has that
// name from the start, and a killed run can leave it behind.)
inline constexpr const char* kTempMarker = ".quondel-tmp-";

class AtomicOutput {
public:
    // Prepares to replace `path`. Throws ScriptError when the folder is
    // missing or not writable, when `path` is a folder, or when it is the same
    // file on disk as `input` (file already open).
    AtomicOutput(const std::string& path, const FileIdentity& input);
    ~AtomicOutput();  // removes the temporary file unless committed
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    const std::string& path() const { return path_; }
    // The identity of the file that `path` names now, if it exists.
    bool existed() const { return existed_; }
    const FileIdentity& oldIdentity() const { return oldId_; }

    void write(const char* data, std::size_t n);
    // Puts the written content in place of the file.
    void commit();

private:
    void discard();
    std::string tempPrefix() const;
    int nameTemporary();

    std::string path_;    // as the script names it
    std::string target_;  // the file replaced (a symbolic link's target)
    std::string dir_;     // the folder of target_
    std::string temp_;    // the temporary's name, once it has one
    int fd_ = -1;
    bool existed_ = false;
    mode_t mode_ = 0;
    FileIdentity oldId_;
};

}  // namespace quondel
