// What the program is started with: `quondel [--dir FOLDER] [SCRIPT]`, Qt's
// own options among them, and --help and --version. Read before any window
// system is needed, so that a wrong call is told on standard error at once.
#pragma once

#include <QByteArray>
#include <string>

namespace quondel {

struct StartArguments {
    enum class Action { Open, Help, Version, UsageError };
    Action action = Action::Open;
    QByteArray folder;  // the processing directory, ending in "/"; empty for none
    QByteArray script;  // the script file as given; empty for none
    std::string error;  // for UsageError: what is wrong, in Japanese
};

// Reads the arguments after the program's name. Qt's options (-platform
// NAME, -style=NAME, ...) are passed over, for QApplication takes them.
StartArguments readStartArguments(int argc, const char* const argv[]);

// The text --help shows, and the line a usage error ends with.
extern const char* const kStartHelp;
extern const char* const kStartUsage;

}  // namespace quondel
