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
// told to exit.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QMessageBox;

namespace quondel {

class Form1;
class Program;
class RunProgressWindow;
class RunWorker;

class ScriptRun : public QObject {
    Q_OBJECT

public:
    ScriptRun(Program& program, Form1& form1);
    ~ScriptRun() override;

    void exec();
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
    std::unique_ptr<RunProgressWindow> window_;
    RunWorker* worker_ = nullptr;      // during exec()
    QMessageBox* question_ = nullptr;  // while the close question is open
    std::optional<int> exitCode_;      // set when the program is to end
};

}  // namespace quondel
