// A drop-down list of the machine's drives: the mounted file systems that
// hold real files, the root first.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

namespace quondel {

class DriveListBox : public QComboBox {
    Q_OBJECT

public:
    explicit DriveListBox(QWidget* parent = nullptr);

    // The root folder of the chosen drive ("/" or a mount point).
    QString drive() const;
    // Chooses the drive that holds `path`; raises driveChanged when the
    // choice changes.
    void setDriveFor(const QString& path);

    // The drives listed by the mount table, root first.
    static QStringList drives();
    // The drive among `drives` that holds `path` (the longest root that is
    // a parent of it or equal to it).
    static QString driveOf(const QString& path, const QStringList& drives);
    // The folder a directory list opens when set to `drive`: the working
    // folder when the drive holds it, else the drive's root.
    static QString currentFolderOf(const QString& drive);

    // The file the mount table is read from (default /proc/self/mounts), in
    // the format of getmntent(3).
    static void setMountTable(const QString& path);

signals:
    void driveChanged();
};

}  // namespace quondel
