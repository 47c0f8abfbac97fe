// A file list: the files of one folder that are not hidden (names that do
// not begin with "."), one of which the user may select. Names that are not
// UTF-8 are listed too, each keeping its own bytes.
#pragma once

#include <QByteArray>
#include <QListWidget>
#include <QString>

namespace quondel {

class FileListBox : public QListWidget {
    Q_OBJECT

public:
    explicit FileListBox(QWidget* parent = nullptr);

    // The folder whose files the list shows; only the root ends in "/". As
    // shown, and as the file system names it.
    QString path() const;
    QByteArray nativePath() const { return path_; }
    // Shows the files of `folder`, none selected.
    void setPath(const QString& folder) { setNativePath(folder.toUtf8()); }
    void setNativePath(const QByteArray& folder);
    // The selected file's name without its folder, as shown and as the file
    // system names it; empty when none is selected.
    QString fileName() const;
    QByteArray nativeFileName() const;

private:
    QByteArray path_;
};

}  // namespace quondel
