// The main window: the processing directory, the script file, the status,
// and the buttons that run the script, try it without changing any file
// (a dry run shown in a preview window), undo the last run in the folder,
// show the About window and close, with the choice to keep backups. A
// folder dropped on the processing-directory box becomes the processing
// directory; a file dropped on the script box is loaded.
#pragma once

#include <QByteArray>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <string>

#include "engine/files/undo_journal.h"
#include "name_box.h"

class QDropEvent;

namespace quondel {

class Program;

// What the desktop program's runs leave as backups: QUONDEL_BACKUP where it
// is set, else the remembered 「バックアップを残す」 (NAME~).
BackupMode backupSetting();

class Form1 : public QWidget {
    Q_OBJECT

public:
    explicit Form1(Program& program);

    // The processing directory box: what a run joins the script's names to,
    // as bytes to open.
    std::string processingDirectory() const;
    // Shows `folder` (a name of bytes) in the box and keeps it.
    void setProcessingDirectory(const QByteArray& folder);
    // Names `script` (a full name of bytes) in the script-file box and loads
    // it, as the script-file dialog's Apply does. A failed load is shown
    // over `reportOver`, and the box gets its earlier text back; returns
    // whether the script loaded.
    bool loadScriptFile(const QByteArray& script, QWidget* reportOver);
    // The name of the script loaded last; empty when none has been.
    const QByteArray& loadedScriptFile() const { return loadedScript_; }
    // Sets the status box and repaints it at once.
    void setStatus(const QString& text);
    // Shows how a run finished in the status box, until the next run or a
    // change of the processing directory or the script file's name.
    void showRunFinished(const QString& text);

    // What the buttons and a double-click on either box do.
    void runScript();
    void showAbout();
    void quit();
    // Runs the script without changing any file and shows the preview.
    void dryRun();
    // Undoes the last run in the processing directory, once confirmed.
    void undo();
    // Enables 「元に戻す」 when the processing directory has a record of its last run.
    void refreshUndo();
    void chooseFolder();
    void chooseScript();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The local folder (for the folder box) or file (for the script box)
    // that a drag carries, one and of the box's kind; empty for anything else.
    QByteArray droppable(QObject* box, const QDropEvent* event) const;

    // Each control keeps its own name as its object name (see the
    // constructor), the one tools and tests find it by.
    QGroupBox* const folderFrame;
    NameBox* const folderBox;  // the processing directory
    QGroupBox* const scriptFrame;
    NameBox* const scriptBox;  // the script file
    QPushButton* const runButton;
    QPushButton* const dryRunButton;
    QPushButton* const quitButton;
    QPushButton* const aboutButton;
    QCheckBox* const backupCheckBox;
    QPushButton* const undoButton;  // undoes the last run
    QLineEdit* const statusBox;

    Program& program_;
    bool runFinishedShown_ = false;
    QByteArray loadedScript_;
};

}  // namespace quondel
