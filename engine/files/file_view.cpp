/*
 * Holds the outputs and deletions of a run in two tables keyed by folder identity and last name.
 * keep(), expect() and hide() update both, so a place is in at most one of them. lookUp() walks a
 * path link by link and asks the tables before it follows each link on the disk. openForReading()
 * relies on that walk, after standInPath() has replaced a name in a folder not made.
 */
#include "engine/files/file_view.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel {

namespace {

// The place `p` names itself (its last name not followed); false when its
// folder does not exist.
bool placeHere(const std::string& p, Place& place) {
    auto slash = p.rfind('/');
    place.name = slash == std::string::npos ? p : p.substr(slash + 1);
    // "out.csv" gives ".", "/out.csv" gives "/" and "a/b/out.csv" gives "a/b". stat() follows
    // links, so two spellings of one folder give one identity.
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
    // readlink() cuts a long target without an error, so a full buffer is taken as cut and
    // refused.
    if (n <= 0 || n == static_cast<ssize_t>(sizeof to)) return false;
    std::string target(to, static_cast<std::size_t>(n));
    auto slash = p.rfind('/');
    // A link "a/b" to "c" leads to "a/c"; an absolute target replaces the whole path.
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
    for (auto& [place, w] : written_)
        if (w.fd >= 0) ::close(w.fd);
}

const FileView::Written* FileView::written(const Place& place) const {
    auto it = written_.find(place);
    return it == written_.end() ? nullptr : &it->second;
}

void FileView::keep(const Place& place, int fd, mode_t mode) {
    struct stat st {};
    ::fstat(fd, &st);
    Written w{fd, {st.st_dev, st.st_ino}, mode};
    // try_emplace() leaves an existing entry as it was, so its descriptor can still be closed
    // before it is replaced.
    auto [it, added] = written_.try_emplace(place, w);
    if (!added) {
        if (it->second.fd >= 0) ::close(it->second.fd);
        it->second = w;
    }
    hidden_.erase(place);
}

void FileView::expect(const Place& place) {
    auto [it, added] = written_.try_emplace(place, Written{});
    if (!added && it->second.fd >= 0) ::close(it->second.fd);
    it->second = Written{};
    hidden_.erase(place);
}

void FileView::hide(const Place& place) {
    auto it = written_.find(place);
    if (it != written_.end()) {
        if (it->second.fd >= 0) ::close(it->second.fd);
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

bool FileView::lookUp(const std::string& path, Found& found) const {
    std::string p = path;
    // At most 40 links are followed before the last name is judged; one more, as in a cycle, gives
    // false.
    for (int hops = 0; hops <= 40; ++hops) {
        if (!placeHere(p, found.place)) return false;
        found.hidden = hidden(found.place);
        found.written = written(found.place);
        // The tables come before the link: a link whose own name was deleted or written must not
        // lead to its old target.
        if (found.hidden || found.written || !followLink(p)) return true;
    }
    return false;
}

int FileView::openForReading(const std::string& name) const {
    if (written_.empty() && hidden_.empty()) return -1;
    const std::string path = standInPath(name);
    Found found;
    if (!lookUp(path, found) || (!found.hidden && !found.written)) return -1;
    if (found.hidden) throw openError(ENOENT, path);
    // The duplicate shares the temporary's file offset; reading with pread(), as InputFile does,
    // leaves that offset alone.
    int fd = ::fcntl(found.written->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw openError(errno, path);
    return fd;
}

void FileView::standIn(const std::string& folder, const std::string& prefix) {
    standIns_[folder] = prefix;
}

std::string FileView::standInPath(const std::string& path) const {
    if (standIns_.empty()) return path;
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    auto it = standIns_.find(path.substr(0, slash + 1));
    struct stat st;
    // With prefix "tmp-" for "out/", "out/a.csv" becomes "tmp-a.csv" until "out/" exists.
    if (it == standIns_.end() || ::stat(it->first.c_str(), &st) == 0) return path;
    return it->second + path.substr(slash + 1);
}

bool FileView::standInNames(const std::string& folder, std::vector<std::string>& names) const {
    auto it = standIns_.find(folder);
    if (it == standIns_.end()) return false;
    Place p;
    // A prefix "p/tmp-" splits into folder "p" and name start "tmp-", so "tmp-a.csv" there is
    // listed as "a.csv".
    if (!placeHere(it->second, p)) return false;
    for (const auto& [place, w] : written_)
        if (place.folder == p.folder && place.name.compare(0, p.name.size(), p.name) == 0)
            names.push_back(place.name.substr(p.name.size()));
    return true;
}

}  // namespace quondel
