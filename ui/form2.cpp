/*
 * Connects the folder dialog to the main window and mirrors its choices into Form3: a drive goes
 * to Form3's directory list, a folder to its file list.
 */
#include "form2.h"

#include "form1.h"
#include "form3.h"
#include "program.h"
#include "twips.h"

namespace quondel {

Form2::Form2(Program& program)
    : ChooserDialog(program, QStringLiteral("処理ディレクトリ"),
                    {twipsSize(5205, 3720), twipsRect(120, 120, 3495, 300),
                     twipsRect(120, 600, 3495, 930), twipsRect(120, 1680, 3495, 1890),
                     twipsRect(3840, 2640, 1335, 375), twipsRect(3840, 3120, 1335, 375)}) {
    connectHandlers();
}

void Form2::onDriveChanged() {
    // When moveDirToDrive returns false, Form3's directory list is left as it is.
    if (!moveDirToDrive()) return;
    program_.ensureForm3()->setDirectoryToDrive(driveList->drive());
}

void Form2::onDirectoryChanged() {
    fileList->setNativePath(directoryList->nativePath());
    program_.ensureForm3()->setFileListFolder(directoryList->nativePath());
}

void Form2::apply() {
    // nativePath ends in "/" only at the root, which therefore gives "//".
    program_.form1()->setProcessingDirectory(fileList->nativePath() + '/');
    close();
}

}  // namespace quondel
