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
    : driveList(named(new DriveListBox(this), "Drive1")),
      directoryList(named(new DirListBox(this), "Dir1")),
      fileList(named(new FileListBox(this), "File1")),
      applyButton(named(makeButton(QStringLiteral("適用"), this), "Command1")),
      cancelButton(named(makeButton(QStringLiteral("キャンセル"), this), "Command2")),
      program_(program),
      places_(places) {
    setWindowTitle(caption);
    setMinimumSize(places.client);
    resize(places.client);
    placeControls();

    setTabOrder(driveList, directoryList);
    setTabOrder(directoryList, fileList);
    setTabOrder(fileList, applyButton);
    setTabOrder(applyButton, cancelButton);
    driveList->setFocus();
}

void ChooserDialog::connectHandlers() {
    connect(driveList, &DriveListBox::driveChanged, this, [this] { onDriveChanged(); });
    connect(directoryList, &DirListBox::changed, this, [this] { onDirectoryChanged(); });
    connect(applyButton, &QPushButton::clicked, this, [this] { apply(); });
    connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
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
    driveList->setGeometry(places_.drive.adjusted(0, 0, dw, 0));
    if (places_.file.intersects(places_.dir)) {
        // The file list covers the other two: it alone takes the height.
        directoryList->setGeometry(places_.dir.adjusted(0, 0, dw, 0));
        fileList->setGeometry(places_.file.adjusted(0, 0, dw, dh));
    } else {
        // The directory list above the file list: they share it.
        directoryList->setGeometry(places_.dir.adjusted(0, 0, dw, dh / 2));
        fileList->setGeometry(places_.file.adjusted(0, dh / 2, dw, dh));
    }
    applyButton->setGeometry(places_.apply.translated(dw, dh));
    cancelButton->setGeometry(places_.cancel.translated(dw, dh));
}

bool ChooserDialog::moveDirToDrive() {
    const QString drive = driveList->drive();
    if (directoryList->setDrive(drive)) return true;
    QMessageBox::critical(this, QStringLiteral("エラー"),
                          QStringLiteral("ドライブを開けません\nドライブ：%1").arg(drive));
    const QSignalBlocker blocker(driveList);
    driveList->setDriveFor(directoryList->path());
    return false;
}

}  // namespace quondel
