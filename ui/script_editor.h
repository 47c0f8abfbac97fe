// The script editor: one script's text, coloured by keyword kind, with line
// numbers, the keywords offered as they are typed, and what the script check
// finds shown on its lines a moment after each change. Saving keeps the
// file's encoding, byte-order mark and line end, and replaces the file in
// one step; a new script is saved as UTF-8 with LF.
#pragma once

#include <sys/stat.h>

#include <QByteArray>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "engine/encoding/text_encoding.h"
#include "engine/script/script_check.h"
#include "script_text_edit.h"

namespace quondel {

class Program;
class ScriptHighlighter;

class ScriptEditor : public QWidget {
    Q_OBJECT

public:
    // An empty new script, to be saved in a file chosen in `folder`.
    ScriptEditor(Program& program, const QByteArray& folder);

    // Reads the script file `path` (a full name of bytes) into the editor;
    // on failure returns false and sets `error` (Japanese), the editor left
    // as it was.
    bool openFile(const QByteArray& path, QString& error);
    // The file the text is saved to; empty for a new script not yet saved.
    const QByteArray& path() const { return path_; }

    // Checks the text now, as a moment after the last change does.
    void checkNow();
    // Saves the text (a new script: into a file chosen first). Says why
    // when it cannot, and writes nothing then. Returns whether it saved.
    bool save();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void updateTitle();
    void showFindings(const std::vector<Finding>& findings, const QString& failure);
    // The text in the file's encoding, line end and mark; false (with the
    // reason) when a character has no form in the encoding.
    bool encoded(std::string& bytes, QString& error) const;
    bool chooseNewFile();
    // Whether the file is still the one read or last saved; asks whether to
    // replace it when it has changed since.
    bool mayReplace();
    void reloadInMainWindow();

    Program& program_;
    // Each control keeps its own name as its object name (see the
    // constructor), the one tools and tests find it by.
    ScriptTextEdit* const scriptEdit;  // the script
    QLabel* const findingsHeading;     // what the check found, as a heading
    QListWidget* const findingsList;   // the findings
    QLabel* const encodingLabel;       // the file's encoding and line end
    QPushButton* const saveButton;
    QPushButton* const closeButton;
    ScriptHighlighter* const highlighter_;
    QTimer checkTimer_;

    QByteArray path_;
    QByteArray folder_;  // where a new script is saved by default
    Encoding encoding_ = Encoding::Utf8;
    bool mark_ = false;
    LineEnd lineEnd_ = LineEnd::LF;
    // The file as read or last saved: what a change by another program is
    // told by.
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
    };
    static Stamp stampOf(const QByteArray& path);
    Stamp stamp_;
};

}  // namespace quondel
