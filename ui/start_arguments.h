// What the program is started with: `quondel [--dir FOLDER] [SCRIPT]`, Qt's
// own options among them, and --help and --version. Read before any window
// system is needed, so that a wrong call is told on standard error at once.
#pragma once

#include <QByteArray>
#include <functional>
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

// Whether the window system the program would start on needs a display that
// nothing names: Qt's default, "xcb" or "wayland", chosen by QT_QPA_PLATFORM
// or -platform, with neither DISPLAY nor WAYLAND_DISPLAY set and no -display
// given. Any other platform chosen is left to Qt. `environment` gives a
// variable's value, null when it is not set.
bool displayMissing(int argc, const char* const argv[],
                    const std::function<const char*(const char*)>& environment);

// What the program says on standard error when displayMissing() holds.
extern const char* const kNoDisplay;

// The text --help shows, and the line a usage error ends with.
extern const char* const kStartHelp;
extern const char* const kStartUsage;

}  // namespace quondel
