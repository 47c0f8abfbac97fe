// A directory list: the chain of folders from the root down to the list's
// current folder, then that folder's subfolders. A double-click (or Enter)
// opens a folder; a single click only highlights it. Folders whose names are
// not UTF-8 are listed too, and opened by their own bytes. The tooltip shows
// the highlighted folder's full path.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTreeWidget>

namespace quondel {

class DirListBox : public QTreeWidget {
    Q_OBJECT

public:
    explicit DirListBox(QWidget* parent = nullptr);

    // The current folder, as a full path; only the root ends in "/". As
    // shown, and as the file system names it.
    QString path() const;
    QByteArray nativePath() const { return path_; }
    // Makes `folder` the current folder and, when that changes it, raises
    // changed() before returning. Returns false, changing nothing, when
    // `folder` is not an existing folder.
    bool setPath(const QString& folder) { return setNativePath(folder.toUtf8()); }
    bool setNativePath(const QByteArray& folder);
    // Makes the drive's current folder the list's current folder.
    bool setDrive(const QString& drive);

signals:
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Folders are shown by indentation alone, with no expand marks.
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}

private:
    void openItem(QTreeWidgetItem* item);
    void refill();

    QByteArray path_;
};

}  // namespace quondel
