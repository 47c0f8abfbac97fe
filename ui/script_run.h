// One run of the loaded script, started from the main window. The script
// runs on a worker thread (see RunWorker) while the windows go on
// repainting; input given to them during the run is dropped. A run that
// lasts longer than the program's progress delay shows a progress window
// whose button stops it. Closing the main window during the run asks
// whether to stop and end the program; the session or a signal asking the
// program to end stops the run without asking. exec() returns when the
// run is over: with the status telling that the run finished, how many
// processing records it ran and how long it took; with an error shown, or
// after a stop, and the status back at "待機中"; or with the application
// told to exit. A dry run goes the same way and changes nothing in the
// folders; what its records did is kept for a preview.
#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <memory>
#include <optional>

#include "run_worker.h"

class QMessageBox;

namespace quondel {

class Form1;
class Program;
class RunProgressWindow;

class ScriptRun : public QObject {
    Q_OBJECT

public:
    enum class Mode { Run, DryRun };
    // The lines of each record's input and output a dry run keeps.
    static constexpr std::size_t kPreviewLines = 200;

    ScriptRun(Program& program, Form1& form1, Mode mode = Mode::Run);
    ~ScriptRun() override;

    void exec();
    // After exec(): how a run that went to its end or stopped at an error
    // ended; null after a stop or when the program is ending.
    const RunWorker::Outcome* outcome() const { return outcome_ ? &*outcome_ : nullptr; }
    // Stops the run and has the program exit with `exitCode` once the
    // worker has stopped; asks nothing.
    void endProgram(int exitCode);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool takesInputDuringRun(QObject* watched) const;
    bool isMainWindow(QObject* watched) const;
    void askToEnd();
    void showProgressWindow();

    Program& program_;
    Form1& form1_;
    const Mode mode_;
    std::optional<RunWorker::Outcome> outcome_;
    std::unique_ptr<RunProgressWindow> window_;
    RunWorker* worker_ = nullptr;      // during exec()
    QMessageBox* question_ = nullptr;  // while the close question is open
    std::optional<int> exitCode_;      // set when the program is to end
};

}  // namespace quondel
