// One run of the loaded script, started from the main window. The script
// runs on a worker thread while the windows go on repainting; input given
// to them during the run is dropped. A run that lasts longer than the
// program's progress delay shows a progress window whose button stops it.
// Returns from exec() when the run is over, with any error shown and the
// status back at "待機中".
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

namespace quondel {

class Form1;
class Program;
class RunProgressWindow;

class ScriptRun : public QObject {
    Q_OBJECT

public:
    ScriptRun(Program& program, Form1& form1);
    ~ScriptRun() override;

    void exec();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool belongsToProgressWindow(QObject* watched) const;

    Program& program_;
    Form1& form1_;
    RunProgressWindow* window_ = nullptr;
};

}  // namespace quondel
