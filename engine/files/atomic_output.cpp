#include "engine/files/atomic_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/files/file_view.h"
#include "engine/files/input_file.h"
#include "engine/files/undo_journal.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel {

bool namedTemporariesOnly = false;

namespace {

mode_t currentUmask() {
    static const mode_t mask = [] {
        mode_t m = ::umask(022);
        ::umask(m);
        return m;
    }();
    return mask;
}

ScriptError createError(int e, const std::string& path) {
    if (e == EACCES || e == EPERM || e == EROFS)
        return ScriptError(ErrorKind::AccessDenied, texts::withErrno(texts::kCreateFailed, e),
                           path);
    return ScriptError(ErrorKind::WriteFailed, texts::withErrno(texts::kCreateFailed, e), path);
}

std::string dirOf(const std::string& p) {
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string baseOf(const std::string& p) {
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// This host's name as it stands in a temporary's name: letters, digits, "."
// and "-" kept, anything else "_".
const std::string& hostTag() {
    static const std::string tag = [] {
        char buf[HOST_NAME_MAX + 1] = {};
        if (::gethostname(buf, sizeof buf - 1) != 0) buf[0] = '\0';
        std::string t = buf;
        for (char& c : t) {
            bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-';
            if (!plain) c = '_';
        }
        return t.empty() ? std::string("_") : t;
    }();
    return tag;
}

// The process id in a temporary's name "...quondel-tmp-HOST-PID-XXXXXX" when
// HOST is this host; 0 otherwise.
pid_t ownerOfTemporary(std::string_view name) {
    auto marker = name.rfind(kTempMarker);
    if (name.empty() || name[0] != '.' || marker == std::string_view::npos) return 0;
    std::string_view rest = name.substr(marker + std::strlen(kTempMarker));
    const std::string& host = hostTag();
    if (rest.size() < host.size() + 9 || rest.substr(0, host.size()) != host ||
        rest[host.size()] != '-' || rest[rest.size() - 7] != '-')
        return 0;
    std::string_view digits = rest.substr(host.size() + 1, rest.size() - host.size() - 8);
    if (digits.empty() || digits.size() > 9) return 0;
    pid_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

}  // namespace

AtomicOutput::AtomicOutput(const std::string& path, const FileIdentity& input, bool durable,
                           FileView* view, FileKeeper* keeper)
    : path_(path), durable_(durable && !view), view_(view), keeper_(view ? nullptr : keeper) {
    if (path == kStandardOutputPath) {
        openStandardOutput(input);
        return;
    }
    requireNoNul(path);
    if (path.empty() || path.back() == '/') {
        struct stat st;
        if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw ScriptError(ErrorKind::IsAFolder, texts::kIsAFolder, path);
        throw ScriptError(ErrorKind::PathNotFound, texts::kNoFileName, path);
    }
    try {
        findTarget(input);
        openTemporary();
    } catch (...) {
        discard();
        throw;
    }
}

// Opens the folder of the file to replace, following symbolic links from the
// name given; everything after that works in this folder by name_.
void AtomicOutput::findTarget(const FileIdentity& input) {
    dir_ = ::open(dirOf(path_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw ScriptError(ErrorKind::PathNotFound, texts::kPathNotFound, path_);
        throw createError(errno, path_);
    }
    name_ = baseOf(path_);
    for (int links = 0;; ++links) {
        if (view_ && findTargetInView(input, links)) return;
        int fd = ::openat(dir_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT) throw createError(errno, path_);
            // A new file, but never one that a link points to: it could be
            // anywhere.
            if (links > 0) throw ScriptError(ErrorKind::FileNotFound, texts::kDanglingLink, path_);
            mode_ = 0666 & ~currentUmask();
            return;
        }
        struct stat st;
        char to[PATH_MAX];
        ssize_t n = -1;
        int e = 0;
        if (::fstat(fd, &st) != 0)
            e = errno;
        else if (S_ISLNK(st.st_mode) && (n = ::readlinkat(fd, "", to, sizeof to - 1)) < 0)
            e = errno;
        ::close(fd);
        if (e != 0) throw createError(e, path_);

        if (!S_ISLNK(st.st_mode)) {
            if (S_ISDIR(st.st_mode))
                throw ScriptError(ErrorKind::IsAFolder, texts::kIsAFolder, path_);
            oldId_ = {st.st_dev, st.st_ino};
            if (oldId_ == input)
                throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kFileAlreadyOpen, path_);
            if (!S_ISREG(st.st_mode))
                throw ScriptError(ErrorKind::WriteFailed, texts::kNotARegularFile, path_);
            // A file its owner made read-only stays as it is. Root may write
            // anything, so for root only a file without any write bit counts.
            bool readOnly = ::geteuid() == 0 ? (st.st_mode & 0222) == 0
                                             : ::faccessat(dir_, name_.c_str(), W_OK,
                                                           AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
                                                   errno == EACCES;
            if (readOnly) throw ScriptError(ErrorKind::AccessDenied, texts::kReadOnlyFile, path_);
            existed_ = true;
            mode_ = st.st_mode & 07777;
            owner_ = st.st_uid;
            group_ = st.st_gid;
            return;
        }
        if (links >= 40) throw createError(ELOOP, path_);
        std::string target(to, static_cast<std::size_t>(n));
        while (target.size() > 1 && target.back() == '/') target.pop_back();
        if (target == "/") throw ScriptError(ErrorKind::IsAFolder, texts::kIsAFolder, path_);
        int next = ::openat(target[0] == '/' ? AT_FDCWD : dir_, dirOf(target).c_str(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                throw ScriptError(ErrorKind::FileNotFound, texts::kDanglingLink, path_);
            throw createError(errno, path_);
        }
        ::close(dir_);
        dir_ = next;
        name_ = baseOf(target);
    }
}

// The name in the folder as the view has it: true when the view decides what
// stands there (a file it hid, or an output of the run).
bool AtomicOutput::findTargetInView(const FileIdentity& input, int links) {
    const Place here{folderIdentity(), name_};
    if (view_->hidden(here)) {
        if (links > 0) throw ScriptError(ErrorKind::FileNotFound, texts::kDanglingLink, path_);
        mode_ = 0666 & ~currentUmask();
        return true;
    }
    const FileView::Written* w = view_->written(here);
    if (!w) return false;
    oldId_ = w->identity;
    if (oldId_ == input)
        throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kFileAlreadyOpen, path_);
    const bool readOnly = (w->mode & (::geteuid() == 0 ? 0222 : 0200)) == 0;
    if (readOnly) throw ScriptError(ErrorKind::AccessDenied, texts::kReadOnlyFile, path_);
    existed_ = true;
    mode_ = w->mode;
    return true;
}

void AtomicOutput::openTemporary() {
    // Open for reading too: a dry run reads its outputs back in later
    // records, and an error's report counts the lines written.
    // An unnamed file first: a pass that is killed leaves nothing behind. It
    // gets its temporary name only once complete, just before the rename.
    if (!namedTemporariesOnly) {
        fd_ = ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ >= 0) return;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw createError(errno, path_);
    }
    // A file system without unnamed files: a named temporary from the start,
    // which a killed run leaves behind. Those of ended runs go first (not in
    // a dry run, which deletes nothing; its own is unlinked at once).
    if (!view_) removeStaleTemporaries();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName();
        fd_ =
            ::openat(dir_, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            if (!view_)
                temp_ = name;
            else if (::unlinkat(dir_, name.c_str(), 0) != 0) {
                int e = errno;
                temp_ = name;  // discard() tries again
                throw createError(e, path_);
            }
            return;
        }
        if (errno != EEXIST) break;
    }
    throw createError(errno, path_);
}

// Removes the temporaries in the folder that runs on this host have left and
// whose process has ended: only regular files of this user.
void AtomicOutput::removeStaleTemporaries() {
    int listing = ::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        return;
    }
    const uid_t me = ::geteuid();
    while (dirent* e = ::readdir(d)) {
        pid_t pid = ownerOfTemporary(e->d_name);
        if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (::fstatat(dir_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == me)
            ::unlinkat(dir_, e->d_name, 0);
    }
    ::closedir(d);
}

// ".<name>.quondel-tmp-<host>-<pid>-XXXXXX" (without "<name>" when too long).
std::string AtomicOutput::temporaryName() const {
    static std::atomic<unsigned> counter{0};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string owner = hostTag() + "-" + std::to_string(::getpid()) + "-";
    std::string name = "." + name_ + kTempMarker + owner;
    if (name.size() + 6 > NAME_MAX) name = kTempMarker + owner;
    unsigned long long v = static_cast<unsigned long long>(::getpid()) * 1000003ULL +
                           counter.fetch_add(1) * 7919ULL +
                           static_cast<unsigned long long>(
                               std::chrono::steady_clock::now().time_since_epoch().count());
    for (int i = 0; i < 6; ++i, v /= 62) name += digits[v % 62];
    return name;
}

// Gives the unnamed file a temporary name beside the output.
int AtomicOutput::nameTemporary() {
    const std::string fdPath = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName();
        int r = ::linkat(AT_FDCWD, fdPath.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == ENOENT)  // no /proc: name the descriptor itself
            r = ::linkat(fd_, "", dir_, name.c_str(), AT_EMPTY_PATH);
        if (r == 0) {
            temp_ = name;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

void AtomicOutput::openStandardOutput(const FileIdentity& input) {
    path_ = kStandardOutputName;
    standardOutput_ = true;
    durable_ = false;
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0) failWrite(errno);
    oldId_ = {st.st_dev, st.st_ino};
    // Appending to the file being read, or writing into the FIFO it comes
    // from, would feed the pass its own output. A terminal or a socket is
    // both ends at once and feeds nothing back.
    if ((S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) && oldId_ == input)
        throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kFileAlreadyOpen, path_);
    if (!view_) fd_ = STDOUT_FILENO;
}

FileIdentity AtomicOutput::folderIdentity() const {
    struct stat st;
    if (::fstat(dir_, &st) != 0) return {};
    return {st.st_dev, st.st_ino};
}

AtomicOutput::~AtomicOutput() { discard(); }

void AtomicOutput::discard() {
    if (standardOutput_) {
        fd_ = -1;  // not ours to close; what was written stays
        return;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlinkat(dir_, temp_.c_str(), 0);
        temp_.clear();
    }
    if (dir_ >= 0) {
        ::close(dir_);
        dir_ = -1;
    }
}

void AtomicOutput::failWrite(int e) {
    discard();
    throw ScriptError(ErrorKind::WriteFailed, texts::withErrno(texts::kWriteFailed, e), path_);
}

// What one call of the system writes at most (see AtomicOutput::write).
constexpr std::size_t kMostWrittenAtOnce = std::size_t{1} << 20;

// Content from this size on has its blocks asked for ahead (see reserve()),
// by its own size again, 4 to 64 times this.
constexpr std::uint64_t kReserveFrom = std::uint64_t{1} << 20;

void AtomicOutput::write(const char* data, std::size_t n) {
    if (standardOutput_ && view_) {  // a dry run: counted, not written
        bytes_ += n;
        return;
    }
    if (bytes_ + n > reserved_ && bytes_ + n >= kReserveFrom)
        reserve(bytes_ + n +
                std::clamp<std::uint64_t>(bytes_, kReserveFrom * 4, kReserveFrom * 64));
    while (n > 0) {
        ssize_t r = ::write(fd_, data, std::min<std::size_t>(n, kMostWrittenAtOnce));
        if (r < 0) {
            if (errno == EINTR) continue;
            failWrite(errno);
        }
        data += r;
        n -= static_cast<std::size_t>(r);
        bytes_ += static_cast<std::uint64_t>(r);
    }
}

void AtomicOutput::reserve(std::uint64_t size) {
    if (!reserves_ || standardOutput_ || fd_ < 0 || size <= reserved_) return;
    const std::uint64_t from = std::max(reserved_, bytes_);
    // Even a call that fails may leave blocks past the end (no room for all).
    reservedPast_ = true;
    if (size > from && ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                                   static_cast<off_t>(size - from)) != 0) {
        reserves_ = false;  // not on this file system, or no room: written as it comes
        return;
    }
    reserved_ = size;
}

void AtomicOutput::giveBackReserve() {
    // Cutting the file at its own size frees the blocks past it.
    if (reservedPast_ && ::ftruncate(fd_, static_cast<off_t>(bytes_)) != 0) {
        // The blocks stay until the file is removed or cut; the content is whole.
    }
    reservedPast_ = false;
    reserved_ = bytes_;
}

void AtomicOutput::setEnd(std::uint64_t n) {
    if (n == 0) {
        // A file cut to nothing is written out to the disk when it is closed
        // (ext4 takes it for a file replaced in place, and writes it all): the
        // cut waits for the commit, the writes meanwhile going over the old
        // bytes from the start.
        if (::lseek(fd_, 0, SEEK_SET) < 0) failWrite(errno);
        bytes_ = 0;
        cutPending_ = true;
        return;
    }
    if (::ftruncate(fd_, static_cast<off_t>(n)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(n), SEEK_SET) < 0)
        failWrite(errno);
    bytes_ = n;
    reserved_ = std::min(reserved_, n);  // the cut freed the blocks past it
    reservedPast_ = cutPending_ = false;
}

void AtomicOutput::countLineEnds(LineEndCount& count) const {
    if (standardOutput_) return;  // cannot be read back
    char buf[64 * 1024];
    for (off_t at = 0; static_cast<std::uint64_t>(at) < bytes_;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, bytes_ - at));
        const ssize_t r = ::pread(fd_, buf, want, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        count.add(buf, static_cast<std::size_t>(r));
        at += r;
    }
}

void AtomicOutput::commit() {
    if (standardOutput_) {  // written as it went
        fd_ = -1;
        return;
    }
    // The content ends at bytes_: a cut not made yet is made now.
    if (cutPending_) {
        if (::ftruncate(fd_, static_cast<off_t>(bytes_)) != 0) failWrite(errno);
        reservedPast_ = cutPending_ = false;  // the cut freed the blocks past the content too
    }
    giveBackReserve();
    if (view_) {
        view_->keep(Place{folderIdentity(), name_}, fd_, mode_);
        fd_ = -1;
        discard();
        return;
    }
    mode_t mode = mode_;
    if (existed_) {
        // The old owner and group where the process may give them (root
        // always), else the old group alone where it may; set-ID bits never
        // go to a file of another owner or group.
        if (::fchown(fd_, owner_, group_) != 0 &&
            ::fchown(fd_, static_cast<uid_t>(-1), group_) != 0) {
            // Neither: the file keeps the owner and group fstat finds below.
        }
        struct stat st {};
        bool sameOwner = ::fstat(fd_, &st) == 0 && st.st_uid == owner_;
        if (!sameOwner)
            mode &= ~(S_ISUID | S_ISGID);
        else if (st.st_gid != group_)
            mode &= ~S_ISGID;
    }
    int e = 0;
    if (::fchmod(fd_, mode) != 0) e = errno;
    if (e == 0 && durable_ && ::fdatasync(fd_) != 0) e = errno;
    if (e == 0 && temp_.empty()) e = nameTemporary();
    if (::close(fd_) != 0 && e == 0) e = errno;
    fd_ = -1;
    if (e == 0) {
        if (keeper_)
            e = keeper_->replace(dir_, temp_, name_, path_);
        else if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0)
            e = errno;
    }
    if (e == 0) temp_.clear();
    if (e == 0 && durable_) {
        int folder = ::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || ::fsync(folder) != 0) e = errno;
        if (folder >= 0) ::close(folder);
    }
    if (e != 0) failWrite(e);
    discard();
}

}  // namespace quondel
