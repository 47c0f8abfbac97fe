// The program's windows and the script table they share. There is one main
// window for the program's whole life, and at most one window of each other
// kind; a closed dialog or About window is discarded.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "engine/script/loaded_script.h"

namespace quondel {

class Form1;
class Form2;
class Form3;
class Form4;
class ScriptEditor;
class ScriptRun;
struct StartArguments;

class Program : public QObject {
    Q_OBJECT

public:
    Program();
    ~Program() override;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    LoadedScript& module() { return module_; }

    Form1* form1() { return form1_.get(); }
    // The open (or, for Form3, hidden) window of a kind; null when none exists.
    Form2* form2() const;
    Form3* form3() const;
    Form4* form4() const;

    // Shows a window: creates it in its initial state when none exists,
    // makes it visible and brings it to the front. A dialog opens centred
    // over the main window.
    Form2* showForm2();
    Form3* showForm3();
    Form4* showForm4();
    // The script-file dialog, created hidden when it does not exist yet.
    Form3* ensureForm3();

    // Opens the script file `script` (a full name of bytes) in an editor,
    // or brings forward the editor that has it open already; with no name,
    // a new empty script to be saved in `folder`. A file that cannot be read
    // is shown over `reportOver`, and no editor opens; null then.
    ScriptEditor* openScriptEditor(const QByteArray& script, const QByteArray& folder,
                                   QWidget* reportOver);

    // Sets the processing directory and loads the script the program was
    // started with, as the dialogs would; an error is shown over the main
    // window, and leaves its box as it was.
    void openAtStart(const StartArguments& start);

    // How long a run lasts before its progress window shows.
    int progressDelayMs() const { return progressDelayMs_; }
    void setProgressDelayMs(int ms) { progressDelayMs_ = ms; }

    static void bringToFront(QWidget* window);

    // The program is asked to end, by the session or by a signal: a run in
    // progress is stopped, and the application exits with `exitCode` once
    // its worker has stopped; with no run, at once. Nothing is asked.
    void requestQuit(int exitCode);
    // The run in progress, while there is one.
    void setCurrentRun(ScriptRun* run) { run_ = run; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Forgets `window` as the window of its kind once it has been closed;
    // Qt deletes it afterwards.
    void track(QWidget* window);

    LoadedScript module_;
    std::unique_ptr<Form1> form1_;
    QPointer<Form2> form2_;
    QPointer<Form3> form3_;
    QPointer<Form4> form4_;
    // Every window made, so that the ones still alive go with the program.
    std::vector<QPointer<QWidget>> made_;
    int progressDelayMs_ = 1000;
    ScriptRun* run_ = nullptr;
};

// Sets the program's icon and what every window needs of the application.
// Call once after the QApplication exists.
void initApplication();

}  // namespace quondel
