#include "file_view.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "error_texts.h"
#include "script_error.h"

namespace quondel {

namespace {

// The place `p` names itself (its last name not followed); false when its
// folder does not exist.
bool placeHere(const std::string& p, Place& place) {
    auto slash = p.rfind('/');
    place.name = slash == std::string::npos ? p : p.substr(slash + 1);
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return false;
    place.folder = {st.st_dev, st.st_ino};
    return true;
}

// Where the symbolic link `p` points, joined to its folder; false when `p` is
// not a link (or cannot be read as one).
bool followLink(std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    char to[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), to, sizeof to);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof to)) return false;
    std::string target(to, static_cast<std::size_t>(n));
    auto slash = p.rfind('/');
    p = target[0] == '/' || slash == std::string::npos ? target : p.substr(0, slash + 1) + target;
    return true;
}

}  // namespace

bool placeOf(const std::string& path, Place& place) {
    std::string p = path;
    for (int hops = 0; hops < 40 && followLink(p); ++hops) {
    }
    return placeHere(p, place);
}

FileView::~FileView() {
    for (auto& [place, w] : written_) ::close(w.fd);
}

const FileView::Written* FileView::written(const Place& place) const {
    auto it = written_.find(place);
    return it == written_.end() ? nullptr : &it->second;
}

void FileView::keep(const Place& place, int fd, mode_t mode) {
    struct stat st {};
    ::fstat(fd, &st);
    Written w{fd, {st.st_dev, st.st_ino}, mode};
    auto [it, added] = written_.try_emplace(place, w);
    if (!added) {
        ::close(it->second.fd);
        it->second = w;
    }
    hidden_.erase(place);
}

void FileView::hide(const Place& place) {
    auto it = written_.find(place);
    if (it != written_.end()) {
        ::close(it->second.fd);
        written_.erase(it);
    }
    hidden_.insert(place);
}

std::vector<std::string> FileView::writtenIn(const FileIdentity& folder) const {
    std::vector<std::string> names;
    for (const auto& [place, w] : written_)
        if (place.folder == folder) names.push_back(place.name);
    return names;
}

int FileView::openForReading(const std::string& path) const {
    if (written_.empty() && hidden_.empty()) return -1;
    std::string p = path;
    for (int hops = 0; hops <= 40; ++hops) {
        Place here;
        if (!placeHere(p, here)) return -1;
        if (hidden(here)) throw openError(ENOENT, path);
        if (const Written* w = written(here)) {
            int fd = ::fcntl(w->fd, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) throw openError(errno, path);
            return fd;
        }
        if (!followLink(p)) return -1;
    }
    return -1;
}

}  // namespace quondel
