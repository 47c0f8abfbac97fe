#include <QApplication>
#include <csignal>

#include "form1.h"
#include "program.h"
#include "quit_signals.h"

int main(int argc, char* argv[]) {
    // A file-size limit then fails the write that meets it, which the run
    // reports, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    quondel::initApplication();
    quondel::Program program;
    // Asked to end by a signal: a run stops and the program exits with the
    // status a shell gives a program the signal ended.
    quondel::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &quondel::QuitSignals::received, &program,
                     [&program](int signal) { program.requestQuit(128 + signal); });
    program.form1()->show();
    return app.exec();
}
