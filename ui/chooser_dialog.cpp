#include "chooser_dialog.h"

#include <QEvent>
#include <QMessageBox>
#include <QSignalBlocker>

#include "controls.h"
#include "twips.h"

namespace quondel {

// Made bottom of the stacking order first: where the file list overlaps the
// drive and directory lists, it lies over them.
ChooserDialog::ChooserDialog(Program& program, const QString& caption, const Places& places)
    : Drive1(named(new DriveListBox(this), "Drive1")),
      Dir1(named(new DirListBox(this), "Dir1")),
      File1(named(new FileListBox(this), "File1")),
      Command1(named(makeButton(QStringLiteral("適用"), this), "Command1")),
      Command2(named(makeButton(QStringLiteral("キャンセル"), this), "Command2")),
      program_(program) {
    setWindowTitle(caption);
    resize(places.client);
    Drive1->setGeometry(places.drive);
    Dir1->setGeometry(places.dir);
    File1->setGeometry(places.file);
    Command1->setGeometry(places.apply);
    Command2->setGeometry(places.cancel);

    setTabOrder(Drive1, Dir1);
    setTabOrder(Dir1, File1);
    setTabOrder(File1, Command1);
    setTabOrder(Command1, Command2);
    Drive1->setFocus();
}

void ChooserDialog::connectHandlers() {
    connect(Drive1, &DriveListBox::driveChanged, this, [this] { Drive1_Change(); });
    connect(Dir1, &DirListBox::changed, this, [this] { Dir1_Change(); });
    connect(Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
}

bool ChooserDialog::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate) {
        setAttribute(Qt::WA_KeyboardFocusChange);
        if (QWidget* focused = focusWidget()) focused->update();
    }
    return handled;
}

bool ChooserDialog::moveDirToDrive() {
    const QString drive = Drive1->drive();
    if (Dir1->setDrive(drive)) return true;
    QMessageBox::critical(this, QStringLiteral("エラー"),
                          QStringLiteral("ドライブを開けません\nドライブ：%1").arg(drive));
    const QSignalBlocker blocker(Drive1);
    Drive1->setDriveFor(Dir1->path());
    return false;
}

}  // namespace quondel
