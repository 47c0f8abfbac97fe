#include "input_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "error_texts.h"
#include "file_view.h"
#include "script_error.h"

namespace quondel {

void (*inputReadHook)(const std::string& path, std::uint64_t offset) = nullptr;

namespace {
[[noreturn]] void shrank(const std::string& path) {
    throw ScriptError(ErrorKind::InputShrank, texts::kInputShrank, path);
}
}  // namespace

void requireNoNul(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        throw ScriptError(ErrorKind::FileNotFound, texts::kNulInName, path);
}

InputFile::InputFile(const std::string& path, const FileView* view) : path_(path) {
    requireNoNul(path);
    if (view) fd_ = view->openForReading(path);
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw openError(errno, path);
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        int e = errno;
        ::close(fd_);
        throw openError(e, path);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd_);
        throw ScriptError(ErrorKind::IsAFolder, texts::kIsAFolder, path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw ScriptError(ErrorKind::ReadFailed, texts::kNotARegularFile, path);
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    identity_ = {st.st_dev, st.st_ino};
    size_ = static_cast<std::uint64_t>(st.st_size);
    struct statfs fs;
    if (::fstatfs(fd_, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC))
        sized_ = false;
}

InputFile::InputFile(const InputFile& whole, std::uint64_t offset, std::uint64_t size)
    : path_(whole.path_),
      fd_(whole.fd_),
      part_(true),
      offset_(whole.offset_ + offset),
      identity_(whole.identity_),
      size_(size),
      sized_(true) {}

InputFile::~InputFile() {
    if (fd_ >= 0 && !part_) ::close(fd_);
}

std::size_t InputFile::readAt(std::uint64_t offset, void* buf, std::size_t n) const {
    if (sized_) {
        // A part ends where it was cut, whatever the file holds after it; a
        // whole file where it ended when opened.
        if (offset >= size_) return 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    }
    offset += offset_;
    if (inputReadHook && n > 0) inputReadHook(path_, offset);
    for (;;) {
        ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(offset));
        if (r > 0) return static_cast<std::size_t>(r);
        if (r == 0) {
            if (sized_ && n > 0) shrank(path_);
            return 0;
        }
        if (errno == EINTR) continue;
        throw ScriptError(ErrorKind::ReadFailed, texts::withErrno(texts::kReadFailed, errno),
                          path_);
    }
}

void InputFile::requireNotShorter() const {
    struct stat st;
    if (sized_ && ::fstat(fd_, &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) < offset_ + size_)
        shrank(path_);
}

}  // namespace quondel
