// The window a long run shows: what is being processed, how far the input
// file has been read, where the run stands in the whole script, and a
// button (or Escape) that stops the run. It stands over the main window
// without blocking it, so that the main window's close button still
// reaches the run, which asks whether to end.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "engine/script/runner.h"

namespace quondel {

class RunProgressWindow : public QWidget {
    Q_OBJECT

public:
    explicit RunProgressWindow(QWidget* owner);

    void showProgress(const RunProgress& progress);

signals:
    // The user asked the run to stop (the button or the close button).
    void stopRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* const status;
    QLabel* const record;
    QLabel* const file;
    QProgressBar* const bar;  // the pass in progress
    QLabel* const whole;      // the record's place among the script's
    QProgressBar* const wholeBar;
    QPushButton* const stop;
};

}  // namespace quondel
