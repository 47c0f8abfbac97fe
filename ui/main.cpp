#include <QApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "form1.h"
#include "program.h"
#include "quit_signals.h"
#include "start_arguments.h"

int main(int argc, char* argv[]) {
    // Answered before any window system is needed, so that scripts and
    // packagers can ask without a display, and a wrong call fails at once.
    const quondel::StartArguments start = quondel::readStartArguments(argc - 1, argv + 1);
    switch (start.action) {
        case quondel::StartArguments::Action::Help:
            std::fputs(quondel::kStartHelp, stdout);
            return 0;
        case quondel::StartArguments::Action::Version:
            std::puts("quondel " QUONDEL_VERSION);
            return 0;
        case quondel::StartArguments::Action::UsageError:
            std::fprintf(stderr, "quondel: %s\n%s", start.error.c_str(), quondel::kStartUsage);
            return 2;
        case quondel::StartArguments::Action::Open: break;
    }
    // Qt would abort here and advise reinstalling it; what is missing is a
    // display.
    if (quondel::displayMissing(argc - 1, argv + 1,
                                [](const char* name) { return std::getenv(name); })) {
        std::fputs(quondel::kNoDisplay, stderr);
        return 1;
    }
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
    // Once the main window shows, so that an error is shown over it.
    QTimer::singleShot(0, &program, [&program, &start] { program.openAtStart(start); });
    return app.exec();
}
