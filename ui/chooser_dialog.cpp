#include "chooser_dialog.h"

#include <QEvent>
#include <QMessageBox>
#include <QSignalBlocker>
#include <algorithm>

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
      program_(program),
      places_(places) {
    setWindowTitle(caption);
    setMinimumSize(places.client);
    resize(places.client);
    placeControls();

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

void ChooserDialog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

void ChooserDialog::placeControls() {
    const int dw = std::max(0, width() - places_.client.width());
    const int dh = std::max(0, height() - places_.client.height());
    Drive1->setGeometry(places_.drive.adjusted(0, 0, dw, 0));
    if (places_.file.intersects(places_.dir)) {
        // The file list covers the other two: it alone takes the height.
        Dir1->setGeometry(places_.dir.adjusted(0, 0, dw, 0));
        File1->setGeometry(places_.file.adjusted(0, 0, dw, dh));
    } else {
        // The directory list above the file list: they share it.
        Dir1->setGeometry(places_.dir.adjusted(0, 0, dw, dh / 2));
        File1->setGeometry(places_.file.adjusted(0, dh / 2, dw, dh));
    }
    Command1->setGeometry(places_.apply.translated(dw, dh));
    Command2->setGeometry(places_.cancel.translated(dw, dh));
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
