// The window a long run shows: what is being processed, how far the input
// file has been read, and a button that stops the run. It stands over the
// main window without blocking it, so that the main window's close button
// still reaches the run, which asks whether to end.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "engine/runner.h"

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

private:
    QLabel* const status;
    QLabel* const record;
    QLabel* const file;
    QProgressBar* const bar;
    QPushButton* const stop;
};

}  // namespace quondel
