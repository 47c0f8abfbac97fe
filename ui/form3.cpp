#include "form3.h"

#include <QMessageBox>
#include <exception>

#include "engine/run_host.h"
#include "engine/script_error.h"
#include "engine/script_loader.h"
#include "form1.h"
#include "program.h"
#include "twips.h"

namespace quondel {

Form3::Form3(Program& program)
    : ChooserDialog(program, QStringLiteral("スクリプトファイル"),
                    {twipsSize(5205, 2145), twipsRect(120, 120, 3495, 300),
                     twipsRect(120, 600, 3495, 930), twipsRect(120, 120, 3495, 1890),
                     twipsRect(3840, 1080, 1335, 375), twipsRect(3840, 1560, 1335, 375)}) {
    connectHandlers();
}

void Form3::setDirectoryToDrive(const QString& drive) { Dir1->setDrive(drive); }

void Form3::setFileListFolder(const QString& folder) { File1->setPath(folder); }

void Form3::Drive1_Change() { moveDirToDrive(); }

void Form3::Dir1_Change() { File1->setPath(Dir1->path()); }

void Form3::Command1_Click() {
    Form1* form1 = program_.form1();
    const QString before = form1->scriptFileName();
    form1->setScriptFileName(File1->path() + QLatin1Char('/') + File1->fileName());
    QString failure;
    try {
        // The loader opens the name as the box now holds it.
        loadScript(program_.module(), form1->scriptFileName().toStdString(),
                   runOptionsFromEnvironment().maxRecordBytes);
    } catch (const ScriptError& e) {
        failure = QString::fromStdString(e.report());
    } catch (const std::exception& e) {
        failure = QStringLiteral("スクリプトを読み込めません（%1）").arg(e.what());
    }
    if (failure.isEmpty()) {
        close();
        return;
    }
    QMessageBox::critical(this, QStringLiteral("エラー"), failure);
    form1->setScriptFileName(before);
}

}  // namespace quondel
