#include "atomic_output.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>

#include "error_texts.h"
#include "script_error.h"

namespace quondel {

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
        return ScriptError(ErrorKind::AccessDenied, texts::withErrno(texts::kCreateFailed, e), path);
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

// Where a symbolic link finally points (the link's own path otherwise).
std::string resolveLinks(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char buf[PATH_MAX];
        ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
        if (n < 0) return p;
        std::string to(buf, static_cast<std::size_t>(n));
        p = (!to.empty() && to[0] == '/') ? to : dirOf(p) + "/" + to;
    }
    return p;
}

}  // namespace

AtomicOutput::AtomicOutput(const std::string& path, const FileIdentity& input) : path_(path) {
    if (path.empty() || path.back() == '/') {
        struct stat st;
        if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw ScriptError(ErrorKind::IsAFolder, texts::kIsAFolder, path);
        throw ScriptError(ErrorKind::PathNotFound, texts::kNoFileName, path);
    }
    target_ = resolveLinks(path);
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw ScriptError(ErrorKind::IsAFolder, texts::kIsAFolder, path);
        oldId_ = {st.st_dev, st.st_ino};
        if (oldId_ == input) throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kFileAlreadyOpen, path);
        if (!S_ISREG(st.st_mode))
            throw ScriptError(ErrorKind::WriteFailed, texts::kNotARegularFile, path);
        existed_ = true;
        mode_ = st.st_mode & 07777;
    } else {
        mode_ = 0666 & ~currentUmask();
    }
    std::string dir = dirOf(target_);
    struct stat dst;
    if (::stat(dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
        throw ScriptError(ErrorKind::PathNotFound, texts::kPathNotFound, path);

    dir_ = dir;
    // An unnamed file first: a pass that is killed leaves nothing behind. It
    // gets its temporary name only once complete, just before the rename.
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        throw createError(errno, path);
    }
    if (fd_ < 0) {
        // A file system without unnamed files: a named temporary from the start.
        std::string tmpl = tempPrefix() + "XXXXXX";
        std::unique_ptr<char[]> name(new char[tmpl.size() + 1]);
        tmpl.copy(name.get(), tmpl.size());
        name[tmpl.size()] = '\0';
        fd_ = ::mkostemp(name.get(), O_CLOEXEC);
        if (fd_ < 0) throw createError(errno, path);
        temp_ = name.get();
    }
}

std::string AtomicOutput::tempPrefix() const {
    std::string prefix = dir_ + "/." + baseOf(target_) + kTempMarker;
    if (prefix.size() - dir_.size() + 6 > NAME_MAX) prefix = dir_ + "/" + kTempMarker;
    return prefix;
}

// Gives the unnamed file a temporary name beside the output.
int AtomicOutput::nameTemporary() {
    static std::atomic<unsigned> counter{0};
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string fdPath = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned long long v = static_cast<unsigned long long>(::getpid()) * 1000003ULL +
                               counter.fetch_add(1) * 7919ULL +
                               static_cast<unsigned long long>(
                                   std::chrono::steady_clock::now().time_since_epoch().count());
        std::string name = tempPrefix();
        for (int i = 0; i < 6; ++i, v /= 62) name += digits[v % 62];
        int r = ::linkat(AT_FDCWD, fdPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
        if (r != 0 && errno == ENOENT)  // no /proc: name the descriptor itself
            r = ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
        if (r == 0) {
            temp_ = name;
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

AtomicOutput::~AtomicOutput() { discard(); }

void AtomicOutput::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

void AtomicOutput::write(const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t r = ::write(fd_, data, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            discard();
            throw ScriptError(ErrorKind::WriteFailed, texts::withErrno(texts::kWriteFailed, e), path_);
        }
        data += r;
        n -= static_cast<std::size_t>(r);
    }
}

void AtomicOutput::commit() {
    int e = 0;
    if (::fchmod(fd_, mode_) != 0) e = errno;
    if (e == 0 && temp_.empty()) e = nameTemporary();
    if (::close(fd_) != 0 && e == 0) e = errno;
    fd_ = -1;
    if (e == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) e = errno;
    if (e != 0) {
        discard();
        throw ScriptError(ErrorKind::WriteFailed, texts::withErrno(texts::kWriteFailed, e), path_);
    }
    temp_.clear();
}

}  // namespace quondel
