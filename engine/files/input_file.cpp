/*
 * Opens an input and serves reads at any offset through readAt(), with pread() for a regular file
 * and a sliding window for a stream. The constructors settle which it is and set the size and the
 * start that later reads are measured from. A stream's reader calls doneBefore() as it moves on,
 * which lets the window drop its front. That window changes inside const methods without a lock,
 * so calls on one stream must not overlap between threads.
 */
#include "engine/files/input_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/files/file_view.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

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

// The length is given because a string built from the literal alone would stop at the leading NUL
// and be empty.
const std::string kStandardInputPath("\0-stdin", 7);
const std::string kStandardOutputPath("\0-stdout", 8);

InputFile::InputFile(const std::string& path, const FileView* view) : path_(path) {
    // This test comes before requireNoNul(), which would refuse the name for its NUL.
    if (path == kStandardInputPath) {
        openStandardInput();
        return;
    }
    requireNoNul(path);
    if (view) fd_ = view->openForReading(path);
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; it is cleared
    // once the file proves regular.
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw openError(errno, path);
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        // close() may change errno, so it is saved first. The destructor does not run when a
        // constructor throws, so each failure here closes the descriptor itself.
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
    // With sized_ false, readAt() sets no limit and takes a pread() of 0 bytes as the end, not as
    // a shortened file.
    struct statfs fs;
    if (::fstatfs(fd_, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC))
        sized_ = false;
}

// Offsets add up: a part at 100 of a part at 1000 starts at 1100 in the file. stream_ is not
// carried over, so `whole` must be readable with pread().
InputFile::InputFile(const InputFile& whole, std::uint64_t offset, std::uint64_t size)
    : path_(whole.path_),
      fd_(whole.fd_),
      part_(true),
      offset_(whole.offset_ + offset),
      identity_(whole.identity_),
      size_(size),
      sized_(true) {}

void InputFile::openStandardInput() {
    path_ = kStandardInputName;
    fd_ = STDIN_FILENO;
    borrowed_ = true;
    struct stat st;
    if (::fstat(fd_, &st) != 0) throw openError(errno, path_);
    if (S_ISDIR(st.st_mode)) throw ScriptError(ErrorKind::IsAFolder, texts::kIsAFolder, path_);
    identity_ = {st.st_dev, st.st_ino};
    if (!S_ISREG(st.st_mode)) {
        stream_ = true;
        sized_ = false;
        return;
    }
    // A regular file begins where the shell (or a program before) left it.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    offset_ = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    const auto whole = static_cast<std::uint64_t>(st.st_size);
    // Only what is left counts: 100 bytes entered at 30 give 70, and a start past the end gives 0.
    size_ = whole > offset_ ? whole - offset_ : 0;
}

InputFile::~InputFile() {
    if (fd_ >= 0 && !part_ && !borrowed_) ::close(fd_);
}

void InputFile::doneBefore(std::uint64_t offset) const {
    if (!stream_ || offset <= windowStart_) return;
    const std::size_t held = window_.size() - windowHead_;
    // No more is dropped than is held, so windowStart_ never passes the bytes read so far.
    const auto drop =
        static_cast<std::size_t>(std::min<std::uint64_t>(offset - windowStart_, held));
    windowHead_ += drop;
    windowStart_ += drop;
    if (windowHead_ == window_.size()) {
        window_.clear();
        windowHead_ = 0;
    } else if (windowHead_ > window_.size() / 2) {
        // Moving the rest only when over half is dropped keeps the copying low: with 60 of 100
        // bytes dropped, 40 are moved.
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(windowHead_));
        windowHead_ = 0;
    }
}

std::size_t InputFile::readStream(std::uint64_t offset, void* buf, std::size_t n) const {
    const auto end = [this] { return windowStart_ + (window_.size() - windowHead_); };
    // Read until the bytes asked for are held or the stream ends: blocks as
    // large as a file's keep the passes as fast on a pipe.
    while (end() < offset + n && !streamEnded_) {
        const std::size_t held = window_.size();
        const std::size_t want =
            std::max<std::size_t>(static_cast<std::size_t>(offset + n - end()), 64 * 1024);
        // The window grows before the read and is cut to what arrived after it, so unread bytes
        // never count as held.
        window_.resize(held + want);
        ssize_t r;
        do r = ::read(fd_, window_.data() + held, want);
        while (r < 0 && errno == EINTR);
        if (r < 0) {
            const int e = errno;
            window_.resize(held);
            throw ScriptError(ErrorKind::ReadFailed, texts::withErrno(texts::kReadFailed, e),
                              path_);
        }
        window_.resize(held + static_cast<std::size_t>(r));
        if (r == 0) streamEnded_ = true;
    }
    // Bytes already done with are never asked for again (see doneBefore).
    if (offset < windowStart_ || offset >= end()) return 0;
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, end() - offset));
    // With windowHead_ 10 and windowStart_ 1000, offset 1004 is found at index 14.
    std::copy_n(window_.data() + windowHead_ + (offset - windowStart_), k,
                static_cast<unsigned char*>(buf));
    return k;
}

std::size_t InputFile::readAt(std::uint64_t offset, void* buf, std::size_t n) const {
    if (stream_) return readStream(offset, buf, n);
    if (sized_) {
        // A part ends where it was cut, whatever the file holds after it; a
        // whole file where it ended when opened.
        if (offset >= size_) return 0;
        n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
    }
    // The shift comes after the limit above, because size_ is counted from offset_.
    offset += offset_;
    if (inputReadHook && n > 0) inputReadHook(path_, offset);
    for (;;) {
        ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(offset));
        if (r > 0) return static_cast<std::size_t>(r);
        if (r == 0) {
            // The limit kept this read inside the size at opening, so 0 bytes mean the file was
            // cut; a read of n = 0 proves nothing.
            if (sized_ && n > 0) shrank(path_);
            return 0;
        }
        if (errno == EINTR) continue;
        throw ScriptError(ErrorKind::ReadFailed, texts::withErrno(texts::kReadFailed, errno),
                          path_);
    }
}

// The end expected is offset_ + size_, as size_ leaves out what lies before the start. When
// fstat() fails, nothing is thrown.
void InputFile::requireNotShorter() const {
    struct stat st;
    if (sized_ && ::fstat(fd_, &st) == 0 &&
        static_cast<std::uint64_t>(st.st_size) < offset_ + size_)
        shrank(path_);
}

}  // namespace quondel
