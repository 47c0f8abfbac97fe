// A file list: the files of one folder that are not hidden (names that do
// not begin with "."), one of which the user may select.
#pragma once

#include <QListWidget>
#include <QString>

namespace quondel {

class FileListBox : public QListWidget {
    Q_OBJECT

public:
    explicit FileListBox(QWidget* parent = nullptr);

    // The folder whose files the list shows; only the root ends in "/".
    QString path() const { return path_; }
    // Shows the files of `folder`, none selected.
    void setPath(const QString& folder);
    // The selected file's name without its folder; empty when none is.
    QString fileName() const;

private:
    QString path_;
};

}  // namespace quondel
