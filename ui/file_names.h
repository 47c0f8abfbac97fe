// File and folder names as the file system holds them (bytes, which need not
// be UTF-8: a Shift_JIS name from an archive made elsewhere) and as the
// windows show them. A window shows the display form and opens the bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <vector>

namespace quondel {

// One name as shown: as it is when it is UTF-8, else decoded as CP932 where
// that is valid, else with every undecodable byte escaped (\377). Control
// characters are escaped in every case, and a backslash is doubled whenever
// anything is escaped, so an escaped form reads back to the bytes.
QString shownName(const QByteArray& name);
// A full path as shown: each of its names by shownName.
QString shownPath(const QByteArray& path);

// `folder` joined with `name` by one "/", unless the folder ends in one.
QByteArray joinPath(const QByteArray& folder, const QByteArray& name);
// The working folder; "/" when it cannot be read.
QByteArray workingFolder();
// `path` made absolute against the working folder, with "." and ".." and
// repeated or trailing "/" taken out by its text alone (links are not
// followed); only the root ends in "/".
QByteArray cleanAbsolutePath(const QByteArray& path);

enum class EntryKind { File, Folder, Other, Missing };
// What `path` names once symbolic links are followed.
EntryKind entryKind(const QByteArray& path);

struct FolderEntry {
    QByteArray name;  // the name's bytes, without the folder
    QString shown;    // as shownName gives it
};
// The entries of `folder` of one kind (File or Folder, links followed),
// hidden names (a leading ".") left out, ordered by their shown names
// without regard to case. Empty when the folder cannot be read.
std::vector<FolderEntry> folderEntries(const QByteArray& folder, EntryKind kind);

// The bytes of a local file's path that `url` names (file: with no host
// or localhost); empty for any other address.
QByteArray localPathOf(const QUrl& url);

}  // namespace quondel
