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

    // What each dialog does when the drive list or the directory list
    // changes, and on Apply.
    virtual void onDriveChanged() = 0;
    virtual void onDirectoryChanged() = 0;
    virtual void apply() = 0;
    // Cancel: closes the dialog.
    void cancel() { close(); }

protected:
    // Each control keeps its own name as its object name (see the
    // constructor), the one tools and tests find it by.
    DriveListBox* const driveList;
    DirListBox* const directoryList;
    FileListBox* const fileList;
    QPushButton* const applyButton;
    QPushButton* const cancelButton;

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
