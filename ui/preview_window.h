// The window a dry run of the loaded script opens: each processing record
// with its files, counts and output form, whether it would create or
// replace its output, the files each "delete" would remove, and, for the
// record selected, the first lines of its output beside those of its input,
// decoded, with their line ends shown. After an error it lists what ran
// before it. 「実行」 asks for the real run; 「閉じる」 (or Escape) closes it.
// Nothing in it touches a file.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTreeWidget>
#include <vector>

#include "engine/host/pass_report.h"
#include "run_worker.h"

namespace quondel {

class PreviewWindow : public QDialog {
    Q_OBJECT

public:
    // `folder` and `script` as the main window shows them.
    PreviewWindow(RunWorker::Outcome outcome, const QString& folder, const QString& script,
                  QWidget* owner);

    // The text a preview shows for the lines of a file: each line with its
    // line end as a sign, as text editors show them (↵ for CR LF, ↓ for LF,
    // ← for a lone CR), and other control characters in hexadecimal ("[1B]").
    static QString shownLines(const TextPreview& preview);

signals:
    // 「実行」: the window has closed, and the script is to run for real.
    void runRequested();

private:
    void showRecord(int index);

    QLabel* const summary;
    QTreeWidget* const records;
    QLabel* const inputName;
    QPlainTextEdit* const input;
    QLabel* const outputName;
    QPlainTextEdit* const output;
    QLabel* const error;
    QPushButton* const runButton;
    QPushButton* const closeButton;

    std::vector<PassReport> reports_;
};

}  // namespace quondel
