#include "drive_list_box.h"

#include <mntent.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cstdio>
#include <vector>

namespace quondel {

namespace {

QString& mountTablePath() {
    static QString path = QStringLiteral("/proc/self/mounts");
    return path;
}

// File systems that hold no user files of their own.
bool isPseudoType(const QString& type) {
    static const QSet<QString> kPseudo = {
        "proc",        "sysfs",           "devtmpfs",  "devpts",      "tmpfs",
        "ramfs",       "cgroup",          "cgroup2",   "securityfs",  "debugfs",
        "tracefs",     "mqueue",          "hugetlbfs", "pstore",      "bpf",
        "autofs",      "configfs",        "fusectl",   "binfmt_misc", "rpc_pipefs",
        "nsfs",        "efivarfs",        "selinuxfs", "squashfs",    "fuse.gvfsd-fuse",
        "fuse.portal", "overlay-internal"};
    return kPseudo.contains(type);
}

bool isUnder(const QString& path, const QString& root) {
    if (root == QLatin1String("/")) return path.startsWith('/');
    return path == root || path.startsWith(root + '/');
}

bool isSystemFolder(const QString& mountPoint) {
    for (const char* system : {"/proc", "/sys", "/dev", "/run"}) {
        if (isUnder(mountPoint, QLatin1String(system))) return true;
    }
    return false;
}

}  // namespace

DriveListBox::DriveListBox(QWidget* parent) : QComboBox(parent) {
    addItems(drives());
    setDriveFor(QDir::currentPath());
    connect(this, &QComboBox::currentIndexChanged, this, &DriveListBox::driveChanged);
}

QString DriveListBox::drive() const { return currentText(); }

void DriveListBox::setDriveFor(const QString& path) {
    QStringList all;
    for (int i = 0; i < count(); ++i) all << itemText(i);
    const int index = findText(driveOf(path, all));
    if (index >= 0) setCurrentIndex(index);
}

QStringList DriveListBox::drives() {
    QStringList result{QStringLiteral("/")};
    FILE* table = setmntent(QFile::encodeName(mountTablePath()).constData(), "re");
    if (!table) return result;
    QStringList others;
    mntent entry{};
    // Room for an escaped mount point of the longest path and its type; the
    // options after them may run longer and are cut off.
    std::vector<char> buffer(64 * 1024);
    // getmntent_r undoes the table's escapes (\040 for a blank and so on).
    while (getmntent_r(table, &entry, buffer.data(), static_cast<int>(buffer.size()))) {
        const QString mountPoint = QDir::cleanPath(QFile::decodeName(entry.mnt_dir));
        const QString type = QString::fromUtf8(entry.mnt_type);
        if (mountPoint == QLatin1String("/") || isPseudoType(type) || isSystemFolder(mountPoint) ||
            others.contains(mountPoint) || !QFileInfo(mountPoint).isDir()) {
            continue;
        }
        others << mountPoint;
    }
    endmntent(table);
    others.sort();
    return result + others;
}

QString DriveListBox::driveOf(const QString& path, const QStringList& drives) {
    QString best = QStringLiteral("/");
    const QString clean = QDir::cleanPath(path);
    for (const QString& root : drives) {
        if (isUnder(clean, root) && root.size() > best.size()) best = root;
    }
    return best;
}

QString DriveListBox::currentFolderOf(const QString& drive) {
    const QString working = QDir::currentPath();
    if (driveOf(working, drives()) == drive) return working;
    return drive;
}

void DriveListBox::setMountTable(const QString& path) { mountTablePath() = path; }

}  // namespace quondel
