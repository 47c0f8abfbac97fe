#include "drive_list_box.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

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

// The mount table escapes blanks, tabs, newlines and backslashes as \ooo.
QString unescapeMountField(const QByteArray& field) {
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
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
    QFile table(mountTablePath());
    if (!table.open(QIODevice::ReadOnly)) return result;
    QStringList others;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3) continue;
        const QString mountPoint = QDir::cleanPath(unescapeMountField(fields[1]));
        const QString type = QString::fromUtf8(fields[2]);
        if (mountPoint == QLatin1String("/") || isPseudoType(type) || isSystemFolder(mountPoint) ||
            others.contains(mountPoint) || !QFileInfo(mountPoint).isDir()) {
            continue;
        }
        others << mountPoint;
    }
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
