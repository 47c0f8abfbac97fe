#include "dir_list_box.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>

#include "drive_list_box.h"
#include "file_names.h"

namespace quondel {

namespace {

constexpr int kPathRole = Qt::UserRole;

}  // namespace

DirListBox::DirListBox(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setIndentation(10);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    // The tree is narrow and indents deep folders out of sight: the
    // highlighted folder's full path shows over it.
    connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        setToolTip(item ? shownPath(item->data(0, kPathRole).toByteArray()) : QString());
    });
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { openItem(item); });
    path_ = cleanAbsolutePath(workingFolder());
    refill();
}

QString DirListBox::path() const { return shownPath(path_); }

bool DirListBox::setNativePath(const QByteArray& folder) {
    if (folder.isEmpty() || entryKind(folder) != EntryKind::Folder) return false;
    const QByteArray clean = cleanAbsolutePath(folder);
    if (clean == path_) return true;
    path_ = clean;
    refill();
    emit changed();
    return true;
}

bool DirListBox::setDrive(const QString& drive) {
    // As DriveListBox::currentFolderOf, with the working folder by its own
    // bytes, which need not be UTF-8.
    const QByteArray working = workingFolder();
    if (DriveListBox::driveOf(shownPath(working), DriveListBox::drives()) == drive)
        return setNativePath(working);
    return setNativePath(drive.toUtf8());
}

void DirListBox::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        openItem(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void DirListBox::openItem(QTreeWidgetItem* item) {
    if (item) setNativePath(item->data(0, kPathRole).toByteArray());
}

void DirListBox::refill() {
    clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);

    auto* item = new QTreeWidgetItem(this, QStringList{QStringLiteral("/")});
    item->setData(0, kPathRole, QByteArrayLiteral("/"));
    item->setIcon(0, openIcon);
    QByteArray walked = QByteArrayLiteral("/");
    for (const QByteArray& part : path_.split('/')) {
        if (part.isEmpty()) continue;
        walked = joinPath(walked, part);
        item = new QTreeWidgetItem(item, QStringList{shownName(part)});
        item->setData(0, kPathRole, walked);
        item->setIcon(0, openIcon);
    }
    QTreeWidgetItem* current = item;

    for (const FolderEntry& entry : folderEntries(path_, EntryKind::Folder)) {
        auto* sub = new QTreeWidgetItem(current, QStringList{entry.shown});
        sub->setData(0, kPathRole, joinPath(path_, entry.name));
        sub->setIcon(0, closedIcon);
    }
    expandAll();
    setCurrentItem(current);
    scrollToItem(current);
}

}  // namespace quondel
