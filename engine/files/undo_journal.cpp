/*
 * Replaces and deletes files for a run so that the run can be put back later. FileKeeper opens its
 * state at the first change: it takes a lock, drops the previous record and held files, then wraps
 * each change in two record writes, pending before and done after. The old file is meanwhile
 * linked or cloned into a holding folder. The undo half reads that record back under the same
 * lock, compares what stands at each name with the recorded shots, and plans every step before it
 * touches a file. Both halves share the line format, the shots and the holding folder's identity,
 * so these must change together.
 */
#include "engine/files/undo_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel {

namespace {

// parseRecord compares the whole first line with this, so a record with another head is treated as
// none.
constexpr const char* kRecordHead = "quondel-undo 1";

FileShot shotOf(const struct stat& st) {
    FileShot s;
    s.present = true;
    s.id = {st.st_dev, st.st_ino};
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.seconds = st.st_mtim.tv_sec;
    s.nanoseconds = st.st_mtim.tv_nsec;
    return s;
}

// AT_SYMLINK_NOFOLLOW makes a symbolic link count as itself, not as its target. When fstatat fails
// the shot is left absent, which compares equal to other absent shots.
FileShot shotAt(int dir, const std::string& name) {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return shotOf(st);
}

// Turns bytes up to the space, "%" and 0x7f into "%" and two hex digits, so a tab or newline in a
// file name cannot break a record line: "a b%" becomes "a%20b%25". Bytes from 0x80 up pass
// unchanged. The loop variable is unsigned so that c >> 4 stays a valid index into `hex`.
std::string escaped(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x21 || c == '%' || c == 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out.empty() ? "%" : out;  // "%" alone: the empty text
}

std::string unescaped(const std::string& s) {
    if (s == "%") return "";
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A "%" needs two characters after it to be decoded, otherwise it is kept as it stands.
        // std::stoi throws when no hex digit follows; readRecord turns that into "no record".
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The form is device:inode:size:seconds:nanoseconds, for example "8:131:5:90:7", and "-" when
// nothing stood there. readShot takes the same order.
std::string shotText(const FileShot& s) {
    if (!s.present) return "-";
    return std::to_string(s.id.device) + ":" + std::to_string(s.id.inode) + ":" +
           std::to_string(s.size) + ":" + std::to_string(s.seconds) + ":" +
           std::to_string(s.nanoseconds);
}

// `s` is reset first, so "-" yields an absent shot. Fewer than five numbers give false, and the
// caller then drops the whole record.
bool readShot(const std::string& t, FileShot& s) {
    s = {};
    if (t == "-") return true;
    unsigned long long dev, ino, size;
    long long sec;
    long nsec;
    if (std::sscanf(t.c_str(), "%llu:%llu:%llu:%lld:%ld", &dev, &ino, &size, &sec, &nsec) != 5)
        return false;
    s.present = true;
    s.id = {static_cast<dev_t>(dev), static_cast<ino_t>(ino)};
    s.size = size;
    s.seconds = sec;
    s.nanoseconds = nsec;
    return true;
}

// Splits at tabs and keeps empty fields: two tabs in a row give an empty string between them. The
// result has at least one element even for an empty line, so parseRecord may read f[0] without a
// check.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (;;) {
        auto tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return out;
        at = tab + 1;
    }
}

// The folder of the records, made (0700) when `create`; -1 when there is none.
int openStateFolder(bool create, std::string& path) {
    std::string base;
    // A relative XDG_STATE_HOME is ignored like a missing one, since a path that depends on the
    // current folder would make run and undo look in different places.
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            // The password entry steps in when HOME is unset or relative.
            const passwd* pw = ::getpwuid(::geteuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') return -1;
        base = std::string(home) + "/.local/state";
    }
    path = base + "/quondel";
    if (create) {
        // Makes the path one level at a time: "/home/u/.local" tries "/home", then "/home/u", then
        // the whole. At the last level find gives npos, substr(0, npos) is the full path, and the
        // loop ends after that mkdir. Levels that exist already are passed over by EEXIST.
        for (std::size_t at = 1; at != std::string::npos;) {
            at = path.find('/', at + 1);
            std::string part = path.substr(0, at);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
        }
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // A folder that belongs to another user is refused, even when it can be opened.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string recordNameOf(const FileIdentity& id) {
    char buf[64];
    // Hexadecimal device and inode: device 2049 and inode 255 give "undo-801-ff". Two 64-bit
    // values need at most 32 digits, so the buffer is large enough.
    std::snprintf(buf, sizeof buf, "undo-%llx-%llx", static_cast<unsigned long long>(id.device),
                  static_cast<unsigned long long>(id.inode));
    return buf;
}

// The folder a processing directory names: a name joined to it without a
// "/" between ("dir/pre-") is in the folder before the last "/".
std::string folderPart(const std::string& processing) {
    auto slash = processing.rfind('/');
    // The slash is kept so that a name can be appended directly. Without a slash the result is
    // empty, which openFolder takes as ".".
    return slash == std::string::npos ? "" : processing.substr(0, slash + 1);
}

// The identity is read from the open descriptor, not from the path, so it belongs to the folder
// later calls work in even if the path is renamed meanwhile.
int openFolder(const std::string& folder, FileIdentity& id) {
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return -1;
    }
    id = {st.st_dev, st.st_ino};
    return fd;
}

std::string realPathOf(int fd) {
    char buf[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer is
    // treated as a failure and gives "".
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return "";
    return std::string(buf, static_cast<std::size_t>(n));
}

bool allDigits(const char* s) {
    // An empty string does not count as a number; "." and ".." fail at their first character.
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Removes the held files (names of digits only) of a holding folder.
void emptyHoldingFolder(int hold) {
    // Opens the folder a second time because closedir closes the descriptor given to fdopendir,
    // while the caller still needs `hold`.
    int listing = ::openat(hold, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!d) {
        if (listing >= 0) ::close(listing);
        return;
    }
    // The names are collected first, so the folder is not changed while readdir walks through it.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (allDigits(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
    for (const auto& n : names) ::unlinkat(hold, n.c_str(), 0);
}

// The holding folder of `proc` when it is a folder of this user that no one
// else may enter: its descriptor, or -1 (ENOENT when there is none).
int openHoldingFolder(int proc, FileIdentity* id) {
    // O_NOFOLLOW refuses a symbolic link standing under this name.
    int fd = ::openat(proc, kHoldingFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        // Set after close, which may change errno itself. startRecord relies on the value: ENOENT
        // means there is no folder yet, anything else means one that must not be used.
        errno = EPERM;
        return -1;
    }
    if (id) *id = {st.st_dev, st.st_ino};
    return fd;
}

// Copies `from` into the new file `to` (FICLONE where the file system shares
// blocks, else byte by byte), with its mode and times.
bool copyFile(int from, int to) {
    // `to` must be a new, empty file: nothing here truncates it when cloning fails and the loop
    // below fills it.
    if (::ioctl(to, FICLONE, from) != 0) {
        char buf[64 * 1024];
        off_t at = 0;
        for (;;) {
            ssize_t r = ::pread(from, buf, sizeof buf, at);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (r == 0) break;
            // write may take fewer bytes than asked, so the rest of the block is offered again
            // until it is through.
            for (ssize_t w = 0; w < r;) {
                ssize_t n = ::write(to, buf + w, static_cast<std::size_t>(r - w));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return false;
                w += n;
            }
            at += r;
        }
    }
    // Mode and times come after the content, since writing would set a new modification time. The
    // fsync at the end puts the copy on disk before the caller renames it into place.
    struct stat st;
    if (::fstat(from, &st) != 0 || ::fchmod(to, st.st_mode & 07777) != 0) return false;
    const timespec times[2] = {st.st_atim, st.st_mtim};
    return ::futimens(to, times) == 0 && ::fsync(to) == 0;
}

// How `other`, in the folder of `name` (shown as `shown`), is shown.
std::string sibling(int dir, const std::string& shown, const std::string& name,
                    const std::string& other) {
    if (shown == name) return other;
    // With shown "sub/a.txt", name "a.txt" and other "a.txt~" the result is "sub/a.txt~". The
    // check for "/" keeps "ba.txt" from matching "a.txt". If `shown` does not end in the name, the
    // folder's real path is used instead.
    if (shown.size() > name.size() &&
        shown.compare(shown.size() - name.size(), name.size(), name) == 0 &&
        shown[shown.size() - name.size() - 1] == '/')
        return shown.substr(0, shown.size() - name.size()) + other;
    return realPathOf(dir) + "/" + other;
}

// Takes the lock of a folder's record (a file beside it, held while the
// descriptor is open): one run, or one undo, at a time records or reads it.
// -1 when another holds it.
int lockRecord(int state, const std::string& recordName) {
    // The lock needs a file of its own because writeRecord replaces the record by rename: a lock
    // taken on the old record's inode would not cover the new one.
    const std::string name = recordName + ".lock";
    int fd = ::openat(state, name.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // LOCK_NB makes a second taker fail at once instead of waiting. The lock ends when the
    // descriptor is closed, also when the process dies.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

ScriptError recordError(int e, const std::string& shown) {
    return ScriptError(ErrorKind::WriteFailed, texts::withErrno(texts::kUndoRecordFailed, e),
                       shown);
}

}  // namespace

std::function<void(bool)> keeperChangeHook;

// The comparison is exact and case-sensitive; `mode` is left untouched when the text is not known.
bool parseBackupMode(const std::string& text, BackupMode& mode) {
    if (text == "simple")
        mode = BackupMode::Simple;
    else if (text == "numbered")
        mode = BackupMode::Numbered;
    else if (text == "none")
        mode = BackupMode::None;
    else
        return false;
    return true;
}

// Opens and creates nothing: a run that changes no file leaves the previous run's record usable.
FileKeeper::FileKeeper(std::string folder, BackupMode backup, bool keepUndo,
                       std::function<void(const std::string&)> warn)
    : folder_(folderPart(folder)), backup_(backup), keepUndo_(keepUndo), warn_(std::move(warn)) {}

FileKeeper::~FileKeeper() {
    // Closing lock_ lets another run or an undo in. The record and the held files stay on disk,
    // since undo needs them after this object is gone.
    for (int fd : {stateDir_, holdDir_, procDir_, lock_})
        if (fd >= 0) ::close(fd);
}

// Starts the record of this run at its first change: the last run's record
// and held files go. False (with a warning) when no record can be kept. The
// new record is written by the caller, with the change, before it is made:
// until then there is none, which undo reads as nothing to put back.
bool FileKeeper::startRecord() {
    if (started_) return true;
    if (failedStart_) return false;
    // Set before the attempt and cleared at the end, so each early return below leaves it set.
    // Later changes then go on without undo, and the warning is given once instead of at each
    // file.
    failedStart_ = true;
    procDir_ = openFolder(folder_, procId_);
    std::string statePath;
    if (procDir_ >= 0) stateDir_ = openStateFolder(true, statePath);
    if (procDir_ < 0 || stateDir_ < 0) {
        warn_(texts::withErrno(texts::kUndoUnavailable, errno) + "：" + statePath);
        return false;
    }
    recordName_ = recordNameOf(procId_);
    // Taken before anything old is deleted, so that the record and held files of a run still going
    // on are left alone.
    lock_ = lockRecord(stateDir_, recordName_);
    if (lock_ < 0) {
        warn_(std::string(texts::kRecordBusy) + "（この実行は元に戻せません）：" + folder_);
        return false;
    }
    ::unlinkat(stateDir_, recordName_.c_str(), 0);
    // The old record is already gone here. In this order a run killed in between leaves held files
    // without a record, not a record that points at missing files.
    holdDir_ = openHoldingFolder(procDir_, nullptr);
    if (holdDir_ < 0 && errno != ENOENT) {
        warn_(std::string(texts::kHoldingFolderUnsafe) + "：" + folder_ + kHoldingFolder);
        return false;
    }
    if (holdDir_ >= 0) {
        emptyHoldingFolder(holdDir_);
        ::close(holdDir_);
        // The -1 tells hold() to make the folder anew when the first old file has to be kept.
        holdDir_ = -1;
        ::unlinkat(procDir_, kHoldingFolder, AT_REMOVEDIR);
    }
    failedStart_ = false;
    started_ = true;
    return true;
}

// Writes the whole record again from entries_ at each call. The text goes to a temporary file, is
// synced and renamed over the old record, so a reader finds either the previous state or the new
// one. Failure throws, which stops a change whose pending entry could not be stored.
void FileKeeper::writeRecord(const std::string& shown) {
    std::ostringstream out;
    out << kRecordHead << "\nfolder\t" << escaped(realPathOf(procDir_)) << '\t' << procId_.device
        << '\t' << procId_.inode << "\nhold\t" << holdId_.device << '\t' << holdId_.inode << '\n';
    // Eleven fields separated by tabs; parseRecord checks the count and reads them by position, so
    // a new field has to be added in both places.
    for (const UndoEntry& e : entries_)
        out << "E\t" << (e.done ? 'd' : 'p') << '\t' << escaped(e.folder) << '\t'
            << e.folderId.device << '\t' << e.folderId.inode << '\t' << escaped(e.name) << '\t'
            << escaped(e.shown) << '\t' << shotText(e.before) << '\t' << shotText(e.after) << '\t'
            << escaped(e.held) << '\t' << shotText(e.heldShot) << '\n';
    // Marks the record as complete; parseRecord refuses a text without it.
    out << "end\n";
    const std::string text = out.str();
    const std::string temp = recordName_ + ".tmp-" + std::to_string(::getpid());
    int fd = ::openat(stateDir_, temp.c_str(),
                      O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw recordError(errno, shown);
    int e = 0;
    for (std::size_t at = 0; e == 0 && at < text.size();) {
        ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            e = errno;
        else
            at += static_cast<std::size_t>(n);
    }
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    // A failed close can report a late write error, but an earlier error is the one to show.
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && ::renameat(stateDir_, temp.c_str(), stateDir_, recordName_.c_str()) != 0)
        e = errno;
    // The rename is an entry in the folder, so the folder needs its own fsync to make the new name
    // last through a power loss.
    if (e == 0 && ::fsync(stateDir_) != 0) e = errno;
    if (e != 0) {
        ::unlinkat(stateDir_, temp.c_str(), 0);
        throw recordError(e, shown);
    }
}

// Describes the name before the change. `done` stays false and `after` stays absent, which is
// already right for a delete; callers that put a file there fill in `after` themselves.
UndoEntry FileKeeper::entryFor(int dir, const std::string& name, const std::string& shown) {
    UndoEntry e;
    e.folder = realPathOf(dir);
    struct stat st;
    if (::fstat(dir, &st) == 0) e.folderId = {st.st_dev, st.st_ino};
    e.name = name;
    e.shown = shown;
    e.before = shotAt(dir, name);
    return e;
}

// Links the old file of `e` into the holding folder (made at the first), or
// clones it there; says so when neither can be done.
void FileKeeper::hold(int dir, UndoEntry& e) {
    // Nothing stood there, so nothing is held: `held` stays empty and undo will remove the new
    // file instead of restoring one.
    if (!e.before.present) return;
    if (holdDir_ < 0) {
        // A folder that exists already is accepted here, but openHoldingFolder still checks its
        // owner and mode. holdId_ goes into the record, and undo compares it with the folder it
        // finds.
        if (::mkdirat(procDir_, kHoldingFolder, 0700) == 0 || errno == EEXIST)
            holdDir_ = openHoldingFolder(procDir_, &holdId_);
    }
    if (holdDir_ >= 0) {
        // The names are plain numbers, "1", "2" and so on, because emptyHoldingFolder deletes only
        // names made of digits.
        const std::string name = std::to_string(nextHold_++);
        if (::linkat(dir, e.name.c_str(), holdDir_, name.c_str(), 0) == 0) {
            e.held = name;
            e.heldShot = shotAt(holdDir_, name);
            // The link must be the file described in e.before. If another file took the name
            // between the two calls, the identities differ and the entry is marked as not kept.
            if (e.heldShot.id == e.before.id) return;
        } else {
            int from = ::openat(dir, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            int to = ::openat(holdDir_, name.c_str(),
                              O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
            // Only a block-sharing clone is tried, with no fall back to copying bytes as in
            // copyFile. The clone has its own inode, so undo must compare it with heldShot and not
            // with `before`.
            bool cloned = from >= 0 && to >= 0 && ::ioctl(to, FICLONE, from) == 0;
            struct stat st;
            if (cloned && ::fstat(from, &st) == 0 && ::fchmod(to, st.st_mode & 07777) == 0) {
                const timespec times[2] = {st.st_atim, st.st_mtim};
                cloned = ::futimens(to, times) == 0;
            } else {
                cloned = false;
            }
            if (from >= 0) ::close(from);
            if (to >= 0) ::close(to);
            if (cloned) {
                e.held = name;
                e.heldShot = shotAt(holdDir_, name);
                return;
            }
            // Clears away the empty or incomplete target of a failed clone.
            if (to >= 0) ::unlinkat(holdDir_, name.c_str(), 0);
        }
    }
    e.held = "!";
    e.heldShot = {};
    warn_(std::string(texts::kUndoUnavailableForFile) + "：" + e.shown);
}

// Keeps the old file `name` (`old`) as its backup: by a link beside it, or a
// copy where links are impossible; `byRename` (a delete) moves it there.
void FileKeeper::backup(int dir, const std::string& name, const FileShot& old, bool byRename,
                        const std::string& shown) {
    std::string bname;
    unsigned number = 0;
    if (backup_ == BackupMode::Simple) {
        bname = name + "~";
    } else {
        // One more than the highest "NAME.~N~" there is.
        const std::string head = name + ".~";
        int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (DIR* d = listing < 0 ? nullptr : ::fdopendir(listing)) {
            while (dirent* de = ::readdir(d)) {
                std::string_view n = de->d_name;
                // The shortest match is the head, one digit and "~". For the name "a" the head is
                // "a.~", and "a.~7~" leaves the digits "7".
                if (n.size() < head.size() + 2 || n.substr(0, head.size()) != head ||
                    n.back() != '~')
                    continue;
                std::string digits(n.substr(head.size(), n.size() - head.size() - 1));
                // Longer numbers are skipped: nine digits, at most 999999999, fit both stoul and
                // unsigned.
                if (digits.size() > 9 || !allDigits(digits.c_str())) continue;
                number = std::max(number, static_cast<unsigned>(std::stoul(digits)));
            }
            ::closedir(d);
        } else if (listing >= 0) {
            ::close(listing);
        }
        // If "a.~7~" is the highest the new name is "a.~8~"; with no numbered backup it is
        // "a.~1~".
        bname = head + std::to_string(++number) + "~";
    }
    const std::string bshown = sibling(dir, shown, name, bname);
    const bool undo = keepUndo_ && startRecord();
    // An index, not a pointer, because push_back may move the entries.
    const std::size_t first = entries_.size();
    if (undo) {
        // The backup name is a change of its own. In Simple mode an older "NAME~" is about to be
        // overwritten, so it is held too and undo can bring it back.
        UndoEntry b = entryFor(dir, bname, bshown);
        hold(dir, b);
        // A rename or a hard link keeps inode, size and modification time, so the backup will look
        // exactly like the old file. A copy does not, and is shot again below.
        b.after = old;
        entries_.push_back(std::move(b));
        // Moving the file away also empties its old name, which needs a second entry whose `after`
        // stays absent.
        if (byRename) {
            UndoEntry e = entryFor(dir, name, shown);
            hold(dir, e);
            entries_.push_back(std::move(e));
        }
        writeRecord(shown);
    }
    if (keeperChangeHook) keeperChangeHook(false);
    int e = 0;
    if (byRename) {
        // RENAME_NOREPLACE makes the call fail if someone took the number since the listing,
        // instead of overwriting that backup. Simple mode overwrites on purpose.
        if (::renameat2(dir, name.c_str(), dir, bname.c_str(),
                        backup_ == BackupMode::Numbered ? RENAME_NOREPLACE : 0) != 0)
            e = errno;
    } else {
        // A link cannot replace an existing name, and a copy should not be seen half written, so
        // both are made under a temporary name and then renamed.
        const std::string temp = "." + name + ".quondel-bak-" + std::to_string(::getpid());
        ::unlinkat(dir, temp.c_str(), 0);
        if (::linkat(dir, name.c_str(), dir, temp.c_str(), 0) != 0) {
            int from = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            int to = ::openat(dir, temp.c_str(),
                              O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (from < 0 || to < 0 || !copyFile(from, to)) e = errno ? errno : EIO;
            if (from >= 0) ::close(from);
            if (to >= 0) ::close(to);
        }
        if (e == 0 && ::renameat2(dir, temp.c_str(), dir, bname.c_str(),
                                  backup_ == BackupMode::Numbered ? RENAME_NOREPLACE : 0) != 0)
            e = errno;
        if (e != 0) ::unlinkat(dir, temp.c_str(), 0);
        // A copy has a new inode; without its real shot undo would take the backup for a file
        // changed since the run. The writeRecord call at the end stores the value.
        if (undo && e == 0) entries_[first].after = shotAt(dir, bname);
    }
    if (e != 0)
        throw ScriptError(ErrorKind::WriteFailed, texts::withErrno(texts::kBackupFailed, e),
                          bshown);
    if (keeperChangeHook) keeperChangeHook(true);
    if (undo) {
        for (std::size_t i = first; i < entries_.size(); ++i) entries_[i].done = true;
        writeRecord(shown);
    }
}

int FileKeeper::replace(int dir, const std::string& temp, const std::string& name,
                        const std::string& shown) {
    const FileShot old = shotAt(dir, name);
    // The backup comes first, while the old file still stands at `name`. A file that is new has
    // nothing to back up.
    if (backup_ != BackupMode::None && old.present) backup(dir, name, old, false, shown);
    const bool undo = keepUndo_ && startRecord();
    if (undo) {
        UndoEntry e = entryFor(dir, name, shown);
        hold(dir, e);
        // Renaming keeps inode, size and modification time, so the shot of the temporary is what
        // will stand at `name` afterwards. Undo uses it to tell whether a pending change took
        // place.
        e.after = shotAt(dir, temp);
        entries_.push_back(std::move(e));
        writeRecord(shown);
    }
    if (keeperChangeHook) keeperChangeHook(false);
    // The entry stays pending on failure. Undo then finds the name as it was before and skips it.
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return errno;
    if (keeperChangeHook) keeperChangeHook(true);
    if (undo) {
        entries_.back().done = true;
        writeRecord(shown);
    }
    return 0;
}

int FileKeeper::remove(int dir, const std::vector<std::string>& names, const std::string& shownDir,
                       std::string& failed) {
    // With backups a delete is a rename to the backup name, recorded file by file. A failure there
    // is thrown, not returned, with `failed` set first.
    if (backup_ != BackupMode::None) {
        for (const auto& n : names) {
            const FileShot old = shotAt(dir, n);
            try {
                backup(dir, n, old, true, shownDir + n);
            } catch (const ScriptError&) {
                failed = n;
                throw;
            }
        }
        return 0;
    }
    const bool undo = keepUndo_ && startRecord();
    const std::size_t first = entries_.size();
    // Without backups the deletes are made pending in one write and marked done in one more,
    // however many names there are. The calls to front() need `names` not to be empty.
    if (undo) {
        for (const auto& n : names) {
            UndoEntry e = entryFor(dir, n, shownDir + n);
            hold(dir, e);
            entries_.push_back(std::move(e));
        }
        writeRecord(shownDir + names.front());
    }
    int e = 0;
    std::size_t i = 0;
    for (; i < names.size(); ++i) {
        if (keeperChangeHook) keeperChangeHook(false);
        if (::unlinkat(dir, names[i].c_str(), 0) != 0) {
            e = errno;
            failed = names[i];
            break;
        }
        if (keeperChangeHook) keeperChangeHook(true);
    }
    if (undo) {
        // `i` is the number of files really deleted. If the second of three fails, i is 1: the
        // first entry becomes done, the other two stay pending, and undo finds those files still
        // in place.
        for (std::size_t k = 0; k < i; ++k) entries_[first + k].done = true;
        writeRecord(shownDir + names.front());
    }
    return e;
}

// Undo.

namespace {

struct Record {
    std::string folder;
    FileIdentity folderId, holdId;
    std::vector<UndoEntry> entries;
};

std::optional<Record> parseRecord(const std::string& text);

// The record, or none when it is missing or cannot be read as one.
std::optional<Record> readRecord(int state, const std::string& name) {
    int fd = ::openat(state, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[64 * 1024];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        // A text cut off before its "end" line is refused by parseRecord.
        if (n < 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    try {
        return parseRecord(text);
    } catch (const std::exception&) {  // a number that is not one
        return std::nullopt;
    }
}

// Accepts the record as a whole or not at all: an unknown line, a wrong field count or a missing
// "end" gives none. std::stoull throws on a field that is no number, so this is to be called
// through readRecord, which catches it.
std::optional<Record> parseRecord(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kRecordHead) return std::nullopt;
    Record r;
    bool ended = false;
    while (std::getline(in, line)) {
        auto f = fields(line);
        if (f[0] == "end") {
            ended = true;
        } else if (f[0] == "folder" && f.size() == 4) {
            r.folder = unescaped(f[1]);
            r.folderId = {static_cast<dev_t>(std::stoull(f[2])),
                          static_cast<ino_t>(std::stoull(f[3]))};
        } else if (f[0] == "hold" && f.size() == 3) {
            r.holdId = {static_cast<dev_t>(std::stoull(f[1])),
                        static_cast<ino_t>(std::stoull(f[2]))};
        } else if (f[0] == "E" && f.size() == 11) {
            UndoEntry e;
            // Any mark other than "d" is read as pending, which makes undo look at the file before
            // it counts the change.
            e.done = f[1] == "d";
            e.folder = unescaped(f[2]);
            e.folderId = {static_cast<dev_t>(std::stoull(f[3])),
                          static_cast<ino_t>(std::stoull(f[4]))};
            e.name = unescaped(f[5]);
            e.shown = unescaped(f[6]);
            e.held = unescaped(f[9]);
            if (!readShot(f[7], e.before) || !readShot(f[8], e.after) ||
                !readShot(f[10], e.heldShot))
                return std::nullopt;
            r.entries.push_back(std::move(e));
        } else {
            return std::nullopt;
        }
    }
    if (!ended) return std::nullopt;
    return r;
}

ScriptError changedError(const std::string& shown) {
    return ScriptError(ErrorKind::AccessDenied, texts::kChangedSinceRun, shown);
}

// A place's restore: what stands there and what it gets back.
struct Step {
    // Borrowed from the descriptors runUndo keeps open; a step does not close it.
    int dir;
    std::string name, shown;
    FileShot now;  // as the run left it
    // Points into the record's entries, so these must not be moved or changed while steps exist.
    const UndoEntry* first;
};

// Works in two passes. The first checks each place and builds the steps, throwing on the first
// thing that does not fit; the second carries them out. checkUndo ends between the two, so both
// callers go through the same checks.
UndoPlan runUndo(const std::string& processing, bool apply) {
    const std::string folder = folderPart(processing);
    FileIdentity procId;
    int proc = openFolder(folder, procId);
    if (proc < 0)
        throw ScriptError(ErrorKind::PathNotFound, texts::kPathNotFound,
                          folder.empty() ? "." : folder);
    // CloseAll refers to this list, so descriptors added later are closed as well, on return or
    // throw. The lock is among them and is therefore held to the end.
    std::vector<int> opened{proc};
    struct CloseAll {
        std::vector<int>& fds;
        ~CloseAll() {
            for (int fd : fds) ::close(fd);
        }
    } closeAll{opened};
    std::string statePath;
    int state = openStateFolder(false, statePath);
    if (state >= 0) opened.push_back(state);
    const std::string recordName = recordNameOf(procId);
    std::optional<Record> record;
    if (state >= 0) {
        const int lock = lockRecord(state, recordName);
        if (lock < 0)
            throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kRecordBusy,
                              folder.empty() ? "." : folder);
        opened.push_back(lock);
        record = readRecord(state, recordName);
    }
    // The record is found by device and inode, but an inode can be used again for another folder,
    // so the stored real path has to match too. A folder moved since the run counts as having no
    // record.
    if (!record || record->folderId != procId || record->folder != realPathOf(proc) ||
        record->entries.empty())
        throw ScriptError(ErrorKind::FileNotFound, texts::kNoUndoRecord,
                          folder.empty() ? "." : folder);

    int hold = -1;
    bool needsHold = false;
    // A run that only created files has no holding folder, so its absence matters only when an
    // entry names a held file.
    for (const auto& e : record->entries) needsHold |= !e.held.empty() && e.held != "!";
    if (needsHold) {
        FileIdentity id;
        hold = openHoldingFolder(proc, &id);
        if (hold < 0 || id != record->holdId) {
            if (hold >= 0) ::close(hold);
            throw changedError(folder + kHoldingFolder);
        }
        opened.push_back(hold);
    }

    // The folders of the changes, each checked to be the one the run changed.
    std::map<std::string, int> folders;
    auto folderOf = [&](const UndoEntry& e) {
        auto it = folders.find(e.folder);
        if (it != folders.end()) return it->second;
        FileIdentity id;
        int fd = openFolder(e.folder, id);
        // Listed before the identity check, so that the descriptor is closed even when the check
        // throws.
        if (fd >= 0) opened.push_back(fd);
        if (fd < 0 || id != e.folderId) throw changedError(e.shown);
        folders[e.folder] = fd;
        return fd;
    };

    // Each place, in the order the run first changed it: the first change that
    // happened tells what to put back, the last what must stand there now.
    std::vector<std::string> order;
    std::map<std::string, std::vector<const UndoEntry*>> places;
    for (const auto& e : record->entries) {
        const std::string key = e.folder + '/' + e.name;
        if (!places.count(key)) order.push_back(key);
        places[key].push_back(&e);
    }
    UndoPlan plan;
    std::vector<Step> steps;
    for (const auto& key : order) {
        std::vector<const UndoEntry*> applied;
        const UndoEntry& last = *places[key].back();
        const int dir = folderOf(last);
        const FileShot now = shotAt(dir, last.name);
        for (const UndoEntry* e : places[key]) {
            // A done entry counts as it is. A pending one counts if its `after` stands there, as
            // when the run was killed between the rename and the second record write; if its
            // `before` stands there it did not happen.
            if (e->done) {
                applied.push_back(e);
            } else if (now == e->after) {  // pending: judged by what stands there
                applied.push_back(e);
            } else if (now != e->before) {
                throw changedError(e->shown);
            }
        }
        if (applied.empty()) continue;
        const UndoEntry& first = *applied.front();
        // Already back, either as the original file or as its held clone. This lets an undo that
        // was interrupted be run again: the places it restored are skipped.
        if (now == first.before || (first.heldShot.present && now == first.heldShot)) continue;
        // For a file replaced twice, A by B and B by C, the place must now show C, and the first
        // entry gives back A.
        if (now != applied.back()->after) throw changedError(last.shown);
        // Content that was not kept does not stop the undo; the file is reported and the other
        // places are still put back.
        if (first.before.present && first.held == "!") {
            plan.unavailable.push_back(first.shown);
            continue;
        }
        // A hard link shares its content with the file's other names, so a write through one of
        // them shows up here as a different size or time.
        if (first.before.present && shotAt(hold, first.held) != first.heldShot)
            throw changedError(first.shown);
        // rename and unlink need write and search rights on the folder. Testing them now, with the
        // effective user, lets a refusal come before the first file is changed.
        if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0)
            throw ScriptError(ErrorKind::AccessDenied, texts::withErrno(texts::kUndoFailed, errno),
                              first.shown);
        (first.before.present ? plan.restored : plan.removed).push_back(first.shown);
        steps.push_back({dir, last.name, first.shown, now, &first});
    }
    if (!apply) return plan;

    for (const Step& s : steps) {
        // Looks once more just before the change, as the file may have been altered since the
        // first pass.
        if (shotAt(s.dir, s.name) != s.now) throw changedError(s.shown);
        // The held file is moved out of the holding folder, not copied. After a replace with a
        // first "a.txt~", the backup is unlinked and the held file is renamed over "a.txt".
        // RENAME_NOREPLACE guards a name that was empty when the step was planned.
        int r = s.first->before.present
                    ? ::renameat2(hold, s.first->held.c_str(), s.dir, s.name.c_str(),
                                  s.now.present ? 0 : RENAME_NOREPLACE)
                    : ::unlinkat(s.dir, s.name.c_str(), 0);
        if (r != 0)
            throw ScriptError(ErrorKind::WriteFailed, texts::withErrno(texts::kUndoFailed, errno),
                              s.shown);
    }
    // Comes after the last step, so an undo that fails midway still has its record for another
    // try. The held files go after the record that names them.
    if (::unlinkat(state, recordName.c_str(), 0) == 0) ::fsync(state);
    if (hold >= 0) {
        emptyHoldingFolder(hold);
        ::unlinkat(proc, kHoldingFolder, AT_REMOVEDIR);
    }
    return plan;
}

}  // namespace

// Takes no lock and does not look at the changed files, so a true result does not promise that
// checkUndo will accept them.
bool hasUndoRecord(const std::string& processing) {
    FileIdentity id;
    int proc = openFolder(folderPart(processing), id);
    if (proc < 0) return false;
    std::string statePath;
    int state = openStateFolder(false, statePath);
    std::optional<Record> record;
    if (state >= 0) record = readRecord(state, recordNameOf(id));
    if (state >= 0) ::close(state);
    // Closes `proc` after the return expression has been worked out, which still needs it for
    // realPathOf.
    struct CloseProc {
        int fd;
        ~CloseProc() { ::close(fd); }
    } closeProc{proc};
    return record && record->folderId == id && record->folder == realPathOf(proc) &&
           !record->entries.empty();
}

// Takes the record's lock as a real undo does, so it throws while a run holds it.
UndoPlan checkUndo(const std::string& folder) { return runUndo(folder, false); }

// Makes its own plan under the lock and does not rely on an earlier checkUndo.
UndoPlan undoLastRun(const std::string& folder) { return runUndo(folder, true); }

}  // namespace quondel
