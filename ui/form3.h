// The script-file dialog: its Apply names the script file in the main
// window and loads it.
#pragma once

#include "chooser_dialog.h"

namespace quondel {

class Form3 : public ChooserDialog {
    Q_OBJECT

public:
    explicit Form3(Program& program);

    // What the processing-directory dialog sets in this one. Each change
    // runs this dialog's own handlers before the call returns.
    // Moves the directory list to the drive's current folder; the drive
    // list keeps its drive.
    void setDirectoryToDrive(const QString& drive);
    // Lists the files of `folder`, none selected; the directory list keeps
    // its folder.
    void setFileListFolder(const QByteArray& folder);

    void onDriveChanged() override;
    void onDirectoryChanged() override;
    // Apply: writes the selected file's full name into the main window's
    // script-file box and loads it, then closes. A failed load, or no file
    // selected, is shown; the box gets its earlier text back and the dialog
    // stays open.
    void apply() override;
    // Edit: opens the selected script in an editor; with no file selected,
    // a new script to be saved in the listed folder.
    void edit();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPushButton* const editButton;
};

}  // namespace quondel
