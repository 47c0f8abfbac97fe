#include "file_delete.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "error_texts.h"
#include "script_error.h"
#include "simd.h"
#include "utf8.h"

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

}  // namespace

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

int deleteMatching(const std::string& pattern) {
    auto slash = pattern.rfind('/');
    std::string dir = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    if (last.empty()) throw ScriptError(ErrorKind::FileNotFound, texts::kFileNotFound, pattern);

    auto removeOne = [&](const std::string& full) {
        if (::unlink(full.c_str()) != 0)
            throw ScriptError(ErrorKind::DeleteFailed, texts::withErrno(texts::kDeleteFailed, errno),
                              full);
    };

    if (!hasWildcard(last)) {
        struct stat st;
        if (::lstat(pattern.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            throw ScriptError(ErrorKind::FileNotFound, texts::kFileNotFound, pattern);
        removeOne(pattern);
        return 1;
    }

    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) throw ScriptError(ErrorKind::FileNotFound, texts::kFileNotFound, pattern);
    std::vector<std::string> matches;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!wildcardMatch(last, name)) continue;
        std::string full = dir + std::string(name);
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        matches.push_back(std::move(full));
    }
    ::closedir(d);
    if (matches.empty()) throw ScriptError(ErrorKind::FileNotFound, texts::kFileNotFound, pattern);
    std::sort(matches.begin(), matches.end());
    for (const auto& m : matches) removeOne(m);
    return static_cast<int>(matches.size());
}

}  // namespace quondel
