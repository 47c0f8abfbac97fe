#include <QApplication>
#include <csignal>

#include "form1.h"
#include "program.h"

int main(int argc, char* argv[]) {
    // A file-size limit then fails the write that meets it, which the run
    // reports, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    quondel::initApplication();
    quondel::Program program;
    program.form1()->show();
    return app.exec();
}
