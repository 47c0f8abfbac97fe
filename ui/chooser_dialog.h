// What the processing-directory and script-file dialogs share: a drive
// list, a directory list, a file list, an Apply and a Cancel button, all at
// the program's working folder when the dialog is made. The dialog opens
// at its own size and may be made larger: the lists grow with it and the
// buttons keep to its right and bottom edges.
#pragma once

#include <QPushButton>
#include <QRect>
#include <QWidget>

#include "dir_list_box.h"
#include "drive_list_box.h"
#include "file_list_box.h"

namespace quondel {

class Program;

class ChooserDialog : public QWidget {
    Q_OBJECT

public:
    struct Places {
        QSize client;
        QRect drive, dir, file, apply, cancel;
    };

    virtual void Drive1_Change() = 0;
    virtual void Dir1_Change() = 0;
    virtual void Command1_Click() = 0;
    // Cancel: closes the dialog.
    void Command2_Click() { close(); }

protected:
    DriveListBox* const Drive1;
    DirListBox* const Dir1;
    FileListBox* const File1;
    QPushButton* const Command1;  // Apply
    QPushButton* const Command2;  // Cancel

    ChooserDialog(Program& program, const QString& caption, const Places& places);
    // An active dialog shows where its focus is (a focus frame), from the
    // moment it opens, not only once the user has pressed Tab.
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Connects the lists' change reports to the handlers; called by the
    // dialog once it is fully made, so that making it raises none.
    void connectHandlers();
    // Moves the directory list to the chosen drive's current folder; when
    // the drive cannot be opened, says so and goes back to the list's drive.
    bool moveDirToDrive();

    Program& program_;

private:
    // Where the controls go at the dialog's present size.
    void placeControls();

    const Places places_;  // at the dialog's own size
};

}  // namespace quondel
