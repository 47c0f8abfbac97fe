#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "form1.h"
#include "program.h"
#include "quit_signals.h"

namespace {

// Answers --help and --version on standard output before any window system
// is needed, so that scripts and packagers can ask without a display.
bool answerInfoOption(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(
                "使い方: quondel [Qt のオプション]\n"
                "Ｑｕｏｎｄｅｌ ファイル変換抽出ツールの画面を開きます。処理ディレクトリと\n"
                "スクリプトファイルを選び、「スクリプト実行」で実行します。\n"
                "画面を使わずに実行するには quondel-run を使います。\n"
                "  --help     この説明を表示します\n"
                "  --version  バージョンを表示します\n"
                "Qt の標準オプション（-platform、-display など）も使えます。\n",
                stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("quondel " QUONDEL_VERSION);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (answerInfoOption(argc, argv)) return 0;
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
