#include "file_list_box.h"

#include <QDir>

namespace quondel {

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setPath(QDir::currentPath());
}

void FileListBox::setPath(const QString& folder) {
    path_ = QDir::cleanPath(QDir(folder).absolutePath());
    clear();
    // QDir leaves out hidden entries (a leading "." on Linux) unless asked.
    addItems(QDir(path_).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware));
    clearSelection();
}

QString FileListBox::fileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

}  // namespace quondel
