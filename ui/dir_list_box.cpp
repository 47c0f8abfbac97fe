#include "dir_list_box.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>

#include "drive_list_box.h"

namespace quondel {

namespace {

constexpr int kPathRole = Qt::UserRole;

QString childPath(const QString& parent, const QString& name) {
    return parent.endsWith('/') ? parent + name : parent + '/' + name;
}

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
    path_ = QDir::currentPath();
    refill();
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { openItem(item); });
}

bool DirListBox::setPath(const QString& folder) {
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir()) return false;
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    if (clean == path_) return true;
    path_ = clean;
    refill();
    emit changed();
    return true;
}

bool DirListBox::setDrive(const QString& drive) {
    return setPath(DriveListBox::currentFolderOf(drive));
}

void DirListBox::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        openItem(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void DirListBox::openItem(QTreeWidgetItem* item) {
    if (item) setPath(item->data(0, kPathRole).toString());
}

void DirListBox::refill() {
    clear();
    const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);

    auto* item = new QTreeWidgetItem(this, QStringList{QStringLiteral("/")});
    item->setData(0, kPathRole, QStringLiteral("/"));
    item->setIcon(0, openIcon);
    QString walked = QStringLiteral("/");
    for (const QString& part : path_.split('/', Qt::SkipEmptyParts)) {
        walked = childPath(walked, part);
        item = new QTreeWidgetItem(item, QStringList{part});
        item->setData(0, kPathRole, walked);
        item->setIcon(0, openIcon);
    }
    QTreeWidgetItem* current = item;

    const QStringList subfolders = QDir(path_).entryList(
        QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    for (const QString& name : subfolders) {
        auto* sub = new QTreeWidgetItem(current, QStringList{name});
        sub->setData(0, kPathRole, childPath(path_, name));
        sub->setIcon(0, closedIcon);
    }
    expandAll();
    setCurrentItem(current);
    scrollToItem(current);
}

}  // namespace quondel
