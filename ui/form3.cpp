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
      Command3(named(makeButton(QStringLiteral("編集"), this), "Command3")) {
    Command3->setToolTip(
        QStringLiteral("選んだスクリプトを編集します（選ばなければ新しく作ります）"));
    Command3->setGeometry(twipsRect(3840, 600, 1335, 375));
    setTabOrder(Command2, Command3);
    connectHandlers();
    connect(Command3, &QPushButton::clicked, this, &Form3::Command3_Click);
}

void Form3::resizeEvent(QResizeEvent* event) {
    ChooserDialog::resizeEvent(event);
    // Above Apply, wherever Apply is.
    Command3->setGeometry(Command1->geometry().translated(0, -twips(1080 - 600)));
}

void Form3::Command3_Click() {
    const QByteArray name = File1->nativeFileName();
    const QByteArray script = name.isEmpty() ? QByteArray() : File1->nativePath() + '/' + name;
    program_.openScriptEditor(script, File1->nativePath(), this);
}

void Form3::setDirectoryToDrive(const QString& drive) { Dir1->setDrive(drive); }

void Form3::setFileListFolder(const QByteArray& folder) { File1->setNativePath(folder); }

void Form3::Drive1_Change() { moveDirToDrive(); }

void Form3::Dir1_Change() { File1->setNativePath(Dir1->nativePath()); }

void Form3::Command1_Click() {
    if (File1->nativeFileName().isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("エラー"),
                              QStringLiteral("ファイルが選択されていません"));
        return;
    }
    // The folder, "/" and the name: at the root, "//" and the name.
    const QByteArray script = File1->nativePath() + '/' + File1->nativeFileName();
    if (program_.form1()->loadScriptFile(script, this)) close();
}

}  // namespace quondel
