/*
 * Runs the script chooser: a drive moves the directory list, a folder refills the file list, and
 * the selected file is either loaded into the main window or opened in an editor. The two setters
 * let Form2 steer the same lists from outside.
 */
#include "form3.h"

#include <QMessageBox>

#include "controls.h"
#include "form1.h"
#include "program.h"
#include "twips.h"

namespace quondel {

Form3::Form3(Program& program)
    : ChooserDialog(program, QStringLiteral("スクリプトファイル"),
                    {twipsSize(5205, 2145), twipsRect(120, 120, 3495, 300),
                     twipsRect(120, 600, 3495, 930), twipsRect(120, 120, 3495, 1890),
                     twipsRect(3840, 1080, 1335, 375), twipsRect(3840, 1560, 1335, 375)}),
      editButton(named(makeButton(QStringLiteral("編集"), this), "Command3")) {
    editButton->setToolTip(
        QStringLiteral("選んだスクリプトを編集します（選ばなければ新しく作ります）"));
    editButton->setGeometry(twipsRect(3840, 600, 1335, 375));
    setTabOrder(cancelButton, editButton);
    connectHandlers();
    connect(editButton, &QPushButton::clicked, this, &Form3::edit);
}

void Form3::resizeEvent(QResizeEvent* event) {
    // The base class goes first because Edit is placed from applyButton's geometry: 1080 - 600 =
    // 480 twips above it, the gap the constructor sets.
    ChooserDialog::resizeEvent(event);
    // Above Apply, wherever Apply is.
    editButton->setGeometry(applyButton->geometry().translated(0, -twips(1080 - 600)));
}

void Form3::edit() {
    const QByteArray name = fileList->nativeFileName();
    // An empty script stands for a new one, so the folder has to be passed on its own as well.
    const QByteArray script = name.isEmpty() ? QByteArray() : fileList->nativePath() + '/' + name;
    program_.openScriptEditor(script, fileList->nativePath(), this);
}

void Form3::setDirectoryToDrive(const QString& drive) { directoryList->setDrive(drive); }

void Form3::setFileListFolder(const QByteArray& folder) { fileList->setNativePath(folder); }

void Form3::onDriveChanged() { moveDirToDrive(); }

void Form3::onDirectoryChanged() { fileList->setNativePath(directoryList->nativePath()); }

void Form3::apply() {
    if (fileList->nativeFileName().isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("エラー"),
                              QStringLiteral("ファイルが選択されていません"));
        return;
    }
    // The folder, "/" and the name: at the root, "//" and the name.
    const QByteArray script = fileList->nativePath() + '/' + fileList->nativeFileName();
    // loadScriptFile reports its own failure over this dialog, so a failed load only has to leave
    // it open.
    if (program_.form1()->loadScriptFile(script, this)) close();
}

}  // namespace quondel
