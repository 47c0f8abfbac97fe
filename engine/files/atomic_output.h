// An output file written into a temporary file beside it and put in place by
// one rename when complete. Until then the file keeps what it held before.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/files/byte_sink.h"
#include "engine/files/file_identity.h"

namespace quondel {

class FileKeeper;
class FileView;

// The content is written into an unnamed file in the output's folder; when
// complete it is named ".<name>.quondel-tmp-<host>-<process id>-XXXXXX" and
// renamed over the output. Where the file system has no unnamed files, the
// temporary has that name from the start, and a killed run can leave it
// behind; a later pass writing into that folder removes the temporaries of
// processes of this host that have ended (regular files of the running user
// only). A large content has disk blocks asked for ahead of its writes (see
// reserve()); the file never keeps those it did not fill.
inline constexpr const char* kTempMarker = ".quondel-tmp-";

// For tests: every output goes through a named temporary from the start, as on
// a file system without unnamed files.
extern bool namedTemporariesOnly;

// With a view (a dry run), the output is never linked and replaces nothing:
// the commit hands the unnamed temporary to the view, which later records
// read in place of the file (a named temporary, where unnamed ones cannot be
// made, is unlinked as soon as it is open). The view's files count as the
// files at their names, for the same-file and read-only checks too.

class AtomicOutput final : public ByteSink {
public:
    // Prepares to replace `path`, following symbolic links to the file they
    // name. Throws ScriptError when the folder is missing or not writable,
    // when `path` is a folder, a link to nothing, holds a NUL, is the same
    // file on disk as `input` (file already open), or is an existing file the
    // user may not write (read-only). With `durable`, the commit makes the
    // content and the new name durable before it returns.
    // kStandardOutputPath (see input_file.h) writes to standard output as
    // it goes: nothing there can be put in place at once, and what was
    // written stays written when the pass fails; in a dry run nothing is
    // written there at all. It is refused when it is the input (the same
    // regular file or FIFO).
    // With a keeper, the rename goes through it (backups, undo).
    AtomicOutput(const std::string& path, const FileIdentity& input, bool durable = false,
                 FileView* view = nullptr, FileKeeper* keeper = nullptr);
    ~AtomicOutput() override;  // removes the temporary file unless committed
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    const std::string& path() const override { return path_; }
    // The identity of the file that `path` names now, if it exists.
    bool existed() const { return existed_; }
    const FileIdentity& oldIdentity() const { return oldId_; }
    // Whether the output is the file `id` already, or is to replace it.
    bool writesTo(const FileIdentity& id) const {
        return (existed_ || standardOutput_) && id == oldId_;
    }
    // The folder opened for the output, and the file's name in it (after
    // symbolic links): where the output will be, whether or not it exists.
    FileIdentity folderIdentity() const;
    const std::string& targetName() const { return name_; }

    void write(const char* data, std::size_t n) override;
    // Bytes written so far.
    std::uint64_t bytesWritten() const { return bytes_; }
    // For a copy made by the system into the temporary (see
    // unchanged_copy.h): its descriptor, -1 when the output is no file of
    // ours (standard output); and the content is from now on the first `n`
    // bytes of the temporary, later writes going after them. Throws
    // ScriptError as write() does.
    int copyDescriptor() const { return standardOutput_ ? -1 : fd_; }
    void setEnd(std::uint64_t n);
    // Asks the file system for the disk blocks of the content up to `size`
    // bytes ahead of the writes, the file's size unchanged: writes into
    // blocks given ahead take less of the system's time. Where it cannot,
    // nothing changes. What is not written is given back at the commit.
    // write() asks for itself once the content passes a MiB.
    void reserve(std::uint64_t size);
    // The line ends of the content written so far, read back from the
    // temporary (for an error's report; what cannot be read is not counted).
    void countLineEnds(LineEndCount& count) const override;
    // Puts the written content in place of the file, with the old file's
    // mode, and its owner and group where the process may give them.
    void commit();

private:
    void findTarget(const FileIdentity& input);
    bool findTargetInView(const FileIdentity& input, int links);
    void openTemporary();
    void removeStaleTemporaries();
    std::string temporaryName() const;
    int nameTemporary();
    void discard();
    // Discards the temporary and throws the write error of errno `e`.
    [[noreturn]] void failWrite(int e);
    void giveBackReserve();
    void openStandardOutput(const FileIdentity& input);

    std::string path_;  // as the script names it
    int dir_ = -1;      // the folder of the file replaced, opened once
    std::string name_;  // the file replaced in that folder (a link's target)
    std::string temp_;  // the temporary's name in that folder, once it has one
    int fd_ = -1;
    bool durable_ = false;
    bool existed_ = false;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    FileIdentity oldId_;
    FileView* view_ = nullptr;
    FileKeeper* keeper_ = nullptr;
    std::uint64_t bytes_ = 0;
    std::uint64_t reserved_ = 0;  // the blocks asked for ahead reach here
    bool reserves_ = true;        // false once the file system refuses
    bool reservedPast_ = false;   // blocks may lie past the content's end
    bool cutPending_ = false;     // the file holds old bytes past bytes_ (see setEnd)
    bool standardOutput_ = false;
};

}  // namespace quondel
