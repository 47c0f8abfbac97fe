#include "engine/files/file_delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "engine/files/file_view.h"
#include "engine/files/input_file.h"
#include "engine/files/undo_journal.h"
#include "engine/kernels/simd.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"
#include "engine/text/utf8.h"

namespace quondel {

namespace {

// Splits a text into its characters (code points; a byte that is not valid
// UTF-8 counts as one character).
std::vector<std::string_view> characters(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t len = utf8::sequenceLength(static_cast<unsigned char>(s[i]));
        auto v = simd::checkUtf8(s.substr(i, len));
        if (v.invalid || v.validEnd != len) len = 1;
        out.push_back(s.substr(i, len));
        i += len;
    }
    return out;
}

bool hasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The error unlinkat() would give for `name` in `folder` (0 for none), as far
// as permissions tell, for a dry run that removes nothing.
int unlinkError(int folder, const char* name) {
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
    struct stat dir, file;
    const uid_t me = ::geteuid();
    if (me != 0 && ::fstat(folder, &dir) == 0 && (dir.st_mode & S_ISVTX) && dir.st_uid != me &&
        ::fstatat(folder, name, &file, AT_SYMLINK_NOFOLLOW) == 0 && file.st_uid != me)
        return EPERM;
    return 0;
}

}  // namespace

std::function<void()> deleteChosenHook;

bool wildcardMatch(std::string_view pattern, std::string_view name) {
    if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
    auto p = characters(pattern), n = characters(name);
    // Iterative matching with one backtrack point for the last "*".
    std::size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == "?" || p[pi] == n[ni])) {
            ++pi, ++ni;
        } else if (pi < p.size() && p[pi] == "*") {
            star = pi++;
            mark = ni;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == "*") ++pi;
    return pi == p.size();
}

int deleteMatching(const std::string& pattern, FileView* view, std::vector<std::string>* removed,
                   FileKeeper* keeper) {
    requireNoNul(pattern);
    auto slash = pattern.rfind('/');
    std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    auto notFound = [&] {
        return ScriptError(ErrorKind::FileNotFound, texts::kFileNotFound, pattern);
    };
    if (last.empty()) throw notFound();

    // The folder is opened once, following the links its path names; every
    // check and removal after that goes through this descriptor, so a folder
    // moved or swapped for a link meanwhile cannot send them elsewhere.
    int folder = ::open(dir.empty() ? "." : dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> toCome;
    if (folder < 0 && view && view->standInNames(dir, toCome)) {
        // A folder a dry run would have made: its files are the outputs
        // written for it, which are hidden as a removal would remove them.
        std::vector<std::string> matches;
        for (auto& name : toCome)
            if (hasWildcard(last) ? wildcardMatch(last, name) : name == last)
                matches.push_back(std::move(name));
        if (matches.empty()) throw notFound();
        std::sort(matches.begin(), matches.end());
        if (deleteChosenHook) deleteChosenHook();
        for (const auto& m : matches) {
            FileView::Found f;
            if (view->lookUp(view->standInPath(dir + m), f)) view->hide(f.place);
        }
        if (removed) removed->insert(removed->end(), matches.begin(), matches.end());
        return static_cast<int>(matches.size());
    }
    if (folder < 0) throw notFound();
    struct CloseFolder {
        int fd;
        ~CloseFolder() { ::close(fd); }
    } closeFolder{folder};
    FileIdentity folderId;
    if (view) {
        struct stat st;
        if (::fstat(folder, &st) != 0) throw notFound();
        folderId = {st.st_dev, st.st_ino};
    }
    auto isDeletable = [&](const char* name) {
        if (view && view->hidden({folderId, name})) return false;
        struct stat st;
        return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode);
    };
    auto inView = [&](const std::string& name) {
        return view && view->written({folderId, name}) != nullptr;
    };

    std::vector<std::string> matches;
    if (!hasWildcard(last)) {
        if (!inView(last) && !isDeletable(last.c_str())) throw notFound();
        matches.push_back(last);
    } else {
        int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!d) {
            if (listing >= 0) ::close(listing);
            throw notFound();
        }
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (wildcardMatch(last, name) && isDeletable(e->d_name)) matches.emplace_back(name);
        }
        ::closedir(d);
        if (view)
            for (auto& name : view->writtenIn(folderId))
                if (wildcardMatch(last, name)) matches.push_back(std::move(name));
        if (matches.empty()) throw notFound();
        std::sort(matches.begin(), matches.end());
        matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
    }
    if (deleteChosenHook) deleteChosenHook();
    auto failed = [&](int e, const std::string& m) {
        return ScriptError(ErrorKind::DeleteFailed, texts::withErrno(texts::kDeleteFailed, e),
                           dir + m);
    };
    if (view) {
        for (const auto& m : matches)
            if (int e = unlinkError(folder, m.c_str())) throw failed(e, m);
        for (const auto& m : matches) view->hide({folderId, m});
    } else if (keeper) {
        std::string bad;
        if (int e = keeper->remove(folder, matches, dir, bad)) throw failed(e, bad);
    } else {
        // Without AT_REMOVEDIR, a name that has become a folder meanwhile stays.
        for (const auto& m : matches)
            if (::unlinkat(folder, m.c_str(), 0) != 0) throw failed(errno, m);
    }
    if (removed) removed->insert(removed->end(), matches.begin(), matches.end());
    return static_cast<int>(matches.size());
}

}  // namespace quondel
