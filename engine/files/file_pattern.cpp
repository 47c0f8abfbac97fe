/*
 * Expands a file name with wildcards in its last part into the files it stands for, derives an
 * output name for each and refuses clashing outputs before anything is read. matchFiles() lists
 * the inputs with their identities, requireOutputForm() must accept the output name before
 * outputNames() maps the inputs to outputs, and checkOutputs() compares those outputs with
 * everything read and with each other. The identity noted at listing is compared again by
 * requireListedFile() once an input is open. When a FileView is given, what it has written or
 * hidden takes precedence over the disk.
 */
#include "engine/files/file_pattern.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "engine/files/file_delete.h"
#include "engine/files/file_view.h"
#include "engine/files/input_file.h"
#include "engine/text/display_text.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel {

namespace {

std::string_view lastPart(std::string_view name) {
    auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Keeps the trailing slash, so this and lastPart() join back into the name: "in/a*.txt" gives
// "in/" and "a*.txt". A name without a slash gives an empty folder.
std::string folderPart(const std::string& name) {
    auto slash = name.rfind('/');
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// The last part holds exactly one "*" and no "?".
bool hasOneStar(std::string_view name) {
    std::string_view last = lastPart(name);
    return std::count(last.begin(), last.end(), '*') == 1 &&
           last.find('?') == std::string_view::npos;
}

std::string quoted(std::string_view name) { return "「" + displayText(name) + "」"; }

// Where `name` leads as the run sees it, and the identity of the file there
// (all zero for none); false when its folder does not exist.
bool placeSeen(const std::string& name, const FileView* view, Place& place,
               FileIdentity& existing) {
    existing = {};
    const std::string path = view ? view->standInPath(name) : name;
    if (view) {
        FileView::Found f;
        if (!view->lookUp(path, f)) return false;
        place = f.place;
        // The place is still reported for a hidden file, but with a zero identity: the name counts
        // as free, whatever the disk holds there.
        if (f.hidden) return true;
        if (f.written) {
            existing = f.written->identity;
            return true;
        }
    } else if (!placeOf(path, place)) {
        return false;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) existing = {st.st_dev, st.st_ino};
    return true;
}

}  // namespace

bool isFilePattern(std::string_view name) {
    return lastPart(name).find_first_of("*?") != std::string_view::npos;
}

std::vector<MatchedFile> matchFiles(const std::string& dir, const std::string& pattern,
                                    const FileView* view) {
    const std::string full = dir + pattern;
    // Must come before open(), which would take the name only up to a NUL.
    requireNoNul(full);
    const std::string last(lastPart(pattern));
    const std::string folderName = folderPart(full);
    auto notFound = [&] {
        return ScriptError(ErrorKind::FileNotFound, texts::kPatternMatchesNothing, full);
    };
    const std::string prefix = folderPart(pattern);
    auto sorted = [&](std::vector<MatchedFile> found) {
        if (found.empty()) throw notFound();
        std::sort(found.begin(), found.end(),
                  [](const MatchedFile& a, const MatchedFile& b) { return a.name < b.name; });
        // The folder part of the pattern goes back on without `dir`, because checkOutputs() joins
        // `dir` to these names itself. As the prefix is the same for all, adding it after the sort
        // keeps the order.
        for (auto& f : found) f.name = prefix + f.name;
        return found;
    };
    int listing =
        ::open(folderName.empty() ? "." : folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<std::string> toCome;
    if (listing < 0 && view && view->standInNames(folderName, toCome)) {
        // A dry run's folder to come: the outputs written for it.
        std::vector<MatchedFile> found;
        for (const std::string& name : toCome) {
            FileView::Found f;
            if (wildcardMatch(last, name) &&
                view->lookUp(view->standInPath(folderName + name), f) && f.written)
                found.push_back({name, f.written->identity});
        }
        return sorted(std::move(found));
    }
    if (listing < 0) throw notFound();
    struct stat dirSt;
    if (::fstat(listing, &dirSt) != 0) {
        ::close(listing);
        throw notFound();
    }
    const FileIdentity folderId{dirSt.st_dev, dirSt.st_ino};
    // On success the stream owns the descriptor and closedir() closes it; only on failure must it
    // be closed here.
    DIR* d = ::fdopendir(listing);
    if (!d) {
        ::close(listing);
        throw notFound();
    }
    std::vector<MatchedFile> found;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == ".." || !wildcardMatch(last, name)) continue;
        // Names the view has written are skipped here and added after the loop with the view's
        // identity; otherwise a file both on disk and in the view would be listed twice.
        if (view && (view->hidden({folderId, e->d_name}) || view->written({folderId, e->d_name})))
            continue;
        struct stat st;
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            found.push_back({std::string(name), {st.st_dev, st.st_ino}});
    }
    ::closedir(d);
    if (view)
        for (auto& name : view->writtenIn(folderId))
            if (wildcardMatch(last, name))
                found.push_back({name, view->written({folderId, name})->identity});
    return sorted(std::move(found));
}

void requireOutputForm(const std::string& inPattern, const std::string& outFile) {
    if (!outFile.empty() && outFile.back() == '/') return;
    const bool star = hasOneStar(inPattern);
    // The output's "*" needs one text to stand for: "a*.txt" with "b*.csv" passes, while "a?.txt"
    // or "a*b*.txt" can only go to a folder.
    if (star && hasOneStar(outFile)) return;
    std::string why = "InFile" + quoted(inPattern) + "はワイルドカードを含むので、OutFile は";
    why += star ? "「/」で終わるフォルダーか、「*」を一つだけ含む名前にしてください"
                : "「/」で終わるフォルダーにしてください（InFile のワイルドカードが「*」一つでは"
                  "ないので、「*」の名前は使えません）";
    throw ScriptError(ErrorKind::UnknownValue, why, outFile);
}

std::vector<std::string> outputNames(const std::string& inPattern, const std::string& outFile,
                                     const std::vector<MatchedFile>& inputs) {
    std::vector<std::string> out;
    out.reserve(inputs.size());
    const bool folder = !outFile.empty() && outFile.back() == '/';
    const std::string_view in = lastPart(inPattern);
    // Lengths in bytes of the literal text around the "*": for "a*.txt", 1 before and 4 after, so
    // "a01.txt" yields 2 bytes from offset 1, "01". A matched name is at least before + after
    // long, so the subtraction below cannot wrap. A pattern without "*" has only the folder form,
    // which never uses these.
    const std::size_t before = in.find('*'), after = in.size() - before - 1;
    // The last "*" is the one to replace, as a "*" in an earlier folder name is literal. With the
    // stem "01", "out/b*.csv" becomes "out/b01.csv".
    const std::size_t star = outFile.rfind('*');
    for (const MatchedFile& f : inputs) {
        std::string_view name = lastPart(f.name);
        if (folder) {
            out.push_back(outFile + std::string(name));
            continue;
        }
        // What the one "*" matched: the name without the pattern's literal
        // text before and after it.
        std::string_view stem = name.substr(before, name.size() - before - after);
        out.push_back(outFile.substr(0, star) + std::string(stem) + outFile.substr(star + 1));
    }
    return out;
}

void checkOutputs(const std::string& dir, const std::vector<MatchedFile>& inputs,
                  const std::vector<std::string>& outputs, const FileView* view,
                  const std::vector<std::string>& mergeFiles) {
    // The files read, inputs then merge files: where they are and which
    // file they are.
    std::vector<std::string> read;
    for (const MatchedFile& f : inputs) read.push_back(f.name);
    read.insert(read.end(), mergeFiles.begin(), mergeFiles.end());
    std::map<Place, std::size_t> readAt, outputAt;
    std::map<std::pair<dev_t, ino_t>, std::size_t> readFile;
    for (std::size_t i = 0; i < read.size(); ++i) {
        Place p;
        FileIdentity id;
        if (placeSeen(dir + read[i], view, p, id)) readAt.emplace(p, i);
        // For an input, the identity from the listing replaces what its name leads to now; merge
        // files keep the one just looked up.
        if (i < inputs.size()) id = inputs[i].identity;
        // Zero means no file, so it is not recorded.
        if (id != FileIdentity{}) readFile.emplace(std::make_pair(id.device, id.inode), i);
    }
    auto isRead = [&](std::size_t out, std::size_t in) {
        return ScriptError(ErrorKind::FileAlreadyOpen,
                           "出力ファイル" + quoted(outputs[out]) +
                               (in < inputs.size() ? "は入力ファイル" : "は結合ファイル") +
                               quoted(read[in]) + "と同じファイルです",
                           "");
    };
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        Place p;
        FileIdentity existing;
        if (!placeSeen(dir + outputs[i], view, p, existing)) continue;  // a folder to come
        if (auto it = readAt.find(p); it != readAt.end()) throw isRead(i, it->second);
        // Catches what the place check cannot: an output name that is a hard link to a file being
        // read.
        if (existing != FileIdentity{})
            if (auto it = readFile.find({existing.device, existing.inode}); it != readFile.end())
                throw isRead(i, it->second);
        // emplace() keeps the earlier entry, so `it` leads to the first input with this place.
        // This needs outputs[i] to belong to inputs[i].
        auto [it, added] = outputAt.emplace(p, i);
        if (!added)
            throw ScriptError(ErrorKind::FileAlreadyOpen,
                              "入力ファイル" + quoted(inputs[it->second].name) + "と" +
                                  quoted(inputs[i].name) + "の出力が同じファイル" +
                                  quoted(outputs[i]) + "になります",
                              "");
    }
}

void requireListedFile(const FileIdentity& opened, const FileIdentity* listed,
                       const std::string& path) {
    // A null or all-zero `listed` means there is no listing to compare with, and the file is
    // accepted.
    if (listed && *listed != FileIdentity{} && opened != *listed)
        throw ScriptError(ErrorKind::ReadFailed, texts::kReplacedSinceListed, path);
}

}  // namespace quondel
