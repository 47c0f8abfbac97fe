// Shared helpers of the fuzz targets: a scratch folder for the process and
// small file utilities.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quondel::fuzz {

[[noreturn]] inline void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "FUZZ CHECK FAILED: %s %s\n", what, detail.c_str());
    std::abort();
}

// A folder of this process's own under $TMPDIR (or /dev/shm, then /tmp),
// removed at exit.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string root =
            base && *base ? base : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
        std::string tmpl = root + "/quondel-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data())) fail("mkdtemp", tmpl);
        path_ = tmpl + "/";
    }
    ~ScratchFolder() {
        clear();
        ::rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + std::string(name); }

    // Removes every entry, with the folders a script's records make.
    void clear() const {
        const auto names = list();
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            it->back() == '/' ? ::rmdir((path_ + *it).c_str()) : ::unlink((path_ + *it).c_str());
    }
    // Every entry under the folder, relative to it; a folder ends in "/" and
    // comes before what it holds (links are not followed).
    std::vector<std::string> list() const {
        std::vector<std::string> names;
        listUnder("", names);
        return names;
    }
    void write(std::string_view name, std::string_view bytes) const {
        std::string p = *this / name;
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) fail("open for writing", p);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t r = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (r <= 0) fail("write", p);
            done += static_cast<std::size_t>(r);
        }
        ::close(fd);
    }

private:
    void listUnder(const std::string& folder, std::vector<std::string>& names) const {
        DIR* d = ::opendir((path_ + folder).c_str());
        if (!d) return;
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st;
            if (::lstat((path_ + folder + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                names.push_back(folder + n + "/");
                listUnder(folder + n + "/", names);
            } else {
                names.push_back(folder + n);
            }
        }
        ::closedir(d);
    }

    std::string path_;
};

}  // namespace quondel::fuzz
