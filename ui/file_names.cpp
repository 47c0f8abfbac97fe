/*
 * Turns the file system's byte names into text for display, and lists, joins and normalises paths
 * without losing those bytes. Display goes one way: shownName tries UTF-8, then CP932, and passes
 * the result through displayText, while folderEntries returns each shown form beside its raw name.
 * Failures come back as values, not exceptions: an empty list, an empty path, EntryKind::Missing,
 * or "/" for the working folder.
 */
#include "file_names.h"

#include <dirent.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCollator>
#include <QList>
#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/text/display_text.h"

namespace quondel {

namespace {

// fromUtf8 puts U+FFFD in place of malformed bytes, so such a name does not survive the round trip
// unchanged.
bool isUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes).toUtf8() == bytes; }

// The name decoded as CP932, as UTF-8; false when it is not valid CP932.
bool decodeCp932(const QByteArray& bytes, std::string& utf8) {
    iconv_t cd = ::iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // Three output bytes per input byte covers the worst case: a half-width katakana is one byte
    // in CP932 and three in UTF-8.
    std::string out(static_cast<std::size_t>(bytes.size()) * 3 + 4, '\0');
    char* in = const_cast<char*>(bytes.constData());
    std::size_t inLeft = static_cast<std::size_t>(bytes.size());
    char* to = out.data();
    std::size_t toLeft = out.size();
    // The conversion counts only if all input is used; the second call, with null input, flushes
    // what the converter still holds.
    const bool ok = ::iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<std::size_t>(-1) &&
                    inLeft == 0 &&
                    ::iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<std::size_t>(-1);
    ::iconv_close(cd);
    if (!ok) return false;
    out.resize(out.size() - toLeft);
    utf8 = std::move(out);
    return true;
}

QString shown(const std::string& utf8OrBytes) {
    return QString::fromStdString(displayText(utf8OrBytes));
}

}  // namespace

QString shownName(const QByteArray& name) {
    if (!isUtf8(name)) {
        std::string decoded;
        if (decodeCp932(name, decoded)) return shown(decoded);
    }
    return shown(name.toStdString());
}

QString shownPath(const QByteArray& path) {
    if (isUtf8(path)) return shown(path.toStdString());
    // Names are decoded one at a time, so a CP932 folder inside a UTF-8 one does not spoil its
    // parent's display.
    QStringList parts;
    for (const QByteArray& part : path.split('/')) parts << shownName(part);
    return parts.join(QLatin1Char('/'));
}

QByteArray joinPath(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

QByteArray workingFolder() {
    std::string buffer(4096, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) return QByteArray(buffer.c_str());
        // The buffer doubles on ERANGE from 4 KiB up to 2 MiB; a failure at that size, or any
        // other error, gives "/".
        if (errno != ERANGE || buffer.size() > (1u << 20)) return QByteArrayLiteral("/");
        buffer.resize(buffer.size() * 2);
    }
}

QByteArray cleanAbsolutePath(const QByteArray& path) {
    const QByteArray absolute = path.startsWith('/') ? path : joinPath(workingFolder(), path);
    QList<QByteArray> kept;
    for (const QByteArray& part : absolute.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            // A ".." with nothing left to remove is dropped, so "/a/../../b" becomes "/b".
            if (!kept.isEmpty()) kept.removeLast();
            continue;
        }
        kept << part;
    }
    QByteArray result;
    for (const QByteArray& part : kept) result += '/' + part;
    return result.isEmpty() ? QByteArrayLiteral("/") : result;
}

EntryKind entryKind(const QByteArray& path) {
    struct stat st;
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0) return EntryKind::Missing;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    return EntryKind::Other;
}

std::vector<FolderEntry> folderEntries(const QByteArray& folder, EntryKind kind) {
    std::vector<FolderEntry> entries;
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return entries;
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.')) continue;
        struct stat st;
        if (::fstatat(fd, entry->d_name, &st, 0) != 0) continue;  // a broken link, say
        const bool wanted = kind == EntryKind::File     ? S_ISREG(st.st_mode)
                            : kind == EntryKind::Folder ? S_ISDIR(st.st_mode)
                                                        : false;
        if (wanted) entries.push_back({name, shownName(name)});
    }
    ::closedir(dir);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(entries.begin(), entries.end(), [&](const FolderEntry& a, const FolderEntry& b) {
        const int order = collator.compare(a.shown, b.shown);
        // Names equal apart from case, such as "A" and "a", fall back to byte order, because
        // std::sort does not keep equal elements in place.
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return entries;
}

QByteArray localPathOf(const QUrl& url) {
    if (url.scheme() != QLatin1String("file")) return {};
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost")) return {};
    // Fully encoded text keeps an escape such as %83 as it stands, so decoding it here yields the
    // raw byte even where it is not UTF-8.
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!path.startsWith('/') || path.contains('\0')) return {};
    return path;
}

}  // namespace quondel
