/*
 * Fills a list with one folder's regular files and hands back the selected one as text or as
 * bytes. Each refill goes through setNativePath, which cleans the path before the folder is read.
 */
#include "file_list_box.h"

#include "file_names.h"

namespace quondel {

namespace {
constexpr int kNameRole = Qt::UserRole;
}

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setNativePath(workingFolder());
}

QString FileListBox::path() const { return shownPath(path_); }

void FileListBox::setNativePath(const QByteArray& folder) {
    path_ = cleanAbsolutePath(folder);
    clear();
    for (const FolderEntry& entry : folderEntries(path_, EntryKind::File)) {
        auto* item = new QListWidgetItem(entry.shown, this);
        // The raw name travels with the item, since the shown text of a name that is not UTF-8
        // cannot be turned back by toUtf8.
        item->setData(kNameRole, entry.name);
    }
    clearSelection();
}

QString FileListBox::fileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

QByteArray FileListBox::nativeFileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? QByteArray() : selected.first()->data(kNameRole).toByteArray();
}

}  // namespace quondel
