/*
 * Holds the common ground of the engine tests. A scratch folder takes the script and data files,
 * the two script runners load a script from such a folder, run it against a recording host and
 * hand a script error back as text, and the record reader splits a file through the engine's own
 * classes. The folder snapshot walks a tree and stores its findings in a sorted map, so two states
 * compare with one equality check. The child process helper gives up root's rights before it runs
 * a test body and sends the result back through a pipe.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/files/input_file.h"
#include "engine/reading/decoding_reader.h"
#include "engine/reading/record_reader.h"
#include "engine/script/script_loader.h"

namespace quondel::testing {

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quondel-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be writable and holds the real
    // folder name afterwards; the slash may only be added after that.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl + "/";
}

ScratchDir::~ScratchDir() {
    // Rights come back first, because rm cannot empty a folder that a test made unreadable or
    // unwritable. The semicolon lets rm run even when chmod fails.
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(path_ + name, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + name);
}

std::string ScratchDir::read(const std::string& name) const {
    std::ifstream f(path_ + name, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + name);
    std::ostringstream s;
    // For an empty file this sets the fail bit of `s`, as no character was inserted, but `str()`
    // still gives "".
    s << f.rdbuf();
    return s.str();
}

bool ScratchDir::exists(const std::string& name) const {
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    return ::lstat((path_ + name).c_str(), &st) == 0;
}

std::vector<std::string> ScratchDir::list() const {
    std::vector<std::string> names;
    DIR* d = ::opendir(path_.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string runScriptText(const ScratchDir& dir, const std::string& scriptText,
                          const RunOptions& options) {
    // The script lands in the host's own folder, so "script.txt" also shows up in `dir.list()` and
    // in snapshots.
    dir.write("script.txt", scriptText);
    LoadedScript module;
    RecordingHost host(dir.path());
    host.runOptions = options;
    try {
        loadScript(module, dir / "script.txt");
        runScript(module, host);
    } catch (const ScriptError& e) {
        return e.what();
    }
    return "";
}

std::string runIn(const std::string& scriptText, RecordingHost& host) {
    // Must live until the run is over; its destructor deletes the script file on return.
    ScratchDir scripts;
    scripts.write("s.txt", scriptText);
    LoadedScript module;
    try {
        loadScript(module, scripts / "s.txt");
        runScript(module, host);
    } catch (const ScriptError& e) {
        return e.what();
    }
    return "";
}

std::vector<std::string> readRecords(const std::string& path, std::size_t block,
                                     std::size_t maxRecordBytes) {
    InputFile file(path);
    DecodingReader source(file, block);
    // The buffer starts with at least 64 bytes: a block of 1 reads byte by byte into a buffer of
    // 64. Each view is then copied into a string, since its bytes belong to the reader's side.
    RecordReader reader(source, std::max<std::size_t>(64, block), maxRecordBytes);
    std::vector<std::string> out;
    std::string_view rec;
    while (reader.next(rec)) out.emplace_back(rec);
    return out;
}

bool readWhole(const std::string& path, std::string& content) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    content.clear();
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) content.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // The loop ends with 0 at the end of the file and -1 on an error. A folder can be opened but
    // not read, so it gives false; after an error `content` may hold the part read so far.
    return n == 0;
}

namespace {

std::string brief(const std::string& content) {
    // 200 bytes are kept as they are, 201 become "201 bytes, hash ...", which keeps failure
    // messages short. The hash wraps at 64 bits and depends on the order of the bytes.
    if (content.size() <= 200) return content;
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : content) h = (h ^ c) * 1099511628211ull;
    return std::to_string(content.size()) + " bytes, hash " + std::to_string(h);
}

void snapshotInto(std::map<std::string, std::string>& out, const std::string& root,
                  const std::string& rel) {
    DIR* d = ::opendir((root + rel).c_str());
    if (!d) return;
    // Names are gathered and the folder closed before going deeper, so the recursion holds one
    // open folder at a time. `rel` is "" or ends with "/".
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (const std::string& name : names) {
        const std::string r = rel + name, full = root + r;
        struct stat st;
        // lstat keeps links from being followed, so a link to a parent folder cannot cause an
        // endless walk. An entry that vanished since the listing is skipped.
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t n = ::readlink(full.c_str(), buf, sizeof buf);
            out[r] = "-> " + std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[r] = "<folder>";
            snapshotInto(out, root, r + "/");
        } else if (!S_ISREG(st.st_mode)) {
            out[r] = "<special file>";
        } else {
            std::string content;
            out[r] = readWhole(full, content) ? brief(content) : "<unreadable>";
        }
    }
}

}  // namespace

std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    snapshotInto(out, root, "");
    return out;
}

ChildOutcome asNobody(const std::function<std::string()>& body) {
    ChildOutcome o;
    if (::geteuid() != 0) {
        o.text = "not running as root, so the user \"nobody\" cannot be taken";
        return o;
    }
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) {
        o.text = "there is no user \"nobody\"";
        return o;
    }
    // Copied out because getpwnam returns storage that a later call may overwrite.
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    int fds[2];
    if (::pipe(fds) != 0) {
        o.text = "pipe failed";
        return o;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        o.text = "fork failed";
        return o;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // The order matters: once setuid has given up root, the groups could no longer be changed.
        // The child leaves through _exit, so it neither runs the parent's exit handlers nor
        // flushes its copied stdio buffers.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(3);
        std::string text = body();
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0) ::_exit(4);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    char buf[4096];
    ssize_t n;
    // Reads to the end before waiting: a text larger than the pipe holds would otherwise block the
    // child in write and the parent in waitpid. The end is only seen because the parent closed its
    // own write end.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        o.text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Replaces a partial text. The number is the raw wait status, so on Linux exit code 3 shows as
    // 768.
    if (!o.ran) o.text = "the child as \"nobody\" failed (status " + std::to_string(status) + ")";
    return o;
}

std::string convert(const char* from, const char* to, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    // Four output bytes for each input byte, plus 16 for a byte order mark: 10 bytes get room for
    // 56. What iconv leaves unused is cut off at the end.
    std::string out(text.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size(), outLeft = out.size();
    char* o = out.data();
    std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv failed");
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace quondel::testing
