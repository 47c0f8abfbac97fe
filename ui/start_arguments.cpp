#include "start_arguments.h"

#include <cstring>
#include <string_view>

#include "engine/text/display_text.h"

namespace quondel {

const char* const kStartUsage =
    "使い方：quondel [--dir フォルダー] [スクリプト] [Qt のオプション]\n";

const char* const kStartHelp =
    "使い方：quondel [--dir フォルダー] [スクリプト] [Qt のオプション]\n"
    "Ｑｕｏｎｄｅｌ ファイル変換抽出ツールの画面を開きます。処理ディレクトリと\n"
    "スクリプトファイルを選び、「スクリプト実行」で実行します。\n"
    "画面を使わずに実行するには quondel-run を使います。\n"
    "  --dir フォルダー  処理ディレクトリをこのフォルダーにして開きます\n"
    "  スクリプト        このスクリプトファイルを読み込んで開きます\n"
    "  --help            この説明を表示します\n"
    "  --version         バージョンを表示します\n"
    "Qt の標準オプション（-platform、-display など）も使えます。\n";

const char* const kNoDisplay =
    "quondel: 画面に接続できません。環境変数 DISPLAY も WAYLAND_DISPLAY も設定されていません"
    "（画面なしで実行するには quondel-run を使います）\n";

namespace {

struct QtOption {
    std::string_view name;
    bool takesValue;
};

// The options QApplication reads from the command line and removes.
constexpr QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"display", true},
    {"geometry", true},
    {"style", true},
    {"stylesheet", true},
    {"name", true},
    {"title", true},
    {"visual", true},
    {"ncols", true},
    {"cmap", true},
    {"im", true},
    {"inputstyle", true},
    {"fn", true},
    {"font", true},
    {"bg", true},
    {"background", true},
    {"fg", true},
    {"foreground", true},
    {"btn", true},
    {"button", true},
    {"qmljsdebugger", true},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
    {"sync", false},
};

const QtOption* qtOption(std::string_view name) {
    for (const QtOption& option : kQtOptions)
        if (option.name == name) return &option;
    return nullptr;
}

StartArguments usageError(std::string what) {
    StartArguments result;
    result.action = StartArguments::Action::UsageError;
    result.error = std::move(what);
    return result;
}

bool isSet(const char* value) { return value && *value; }

// A platform that reaches a display through DISPLAY or WAYLAND_DISPLAY.
bool needsDisplay(std::string_view platform) {
    platform = platform.substr(0, platform.find(':'));  // options follow a colon
    return platform.empty() || platform == "xcb" || platform.substr(0, 7) == "wayland";
}

}  // namespace

bool displayMissing(int argc, const char* const argv[],
                    const std::function<const char*(const char*)>& environment) {
    if (isSet(environment("DISPLAY")) || isSet(environment("WAYLAND_DISPLAY"))) return false;
    const char* variable = environment("QT_QPA_PLATFORM");
    std::string_view platform = isSet(variable) ? variable : "";
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg.size() < 2 || arg[0] != '-') continue;
        arg.remove_prefix(arg[1] == '-' ? 2 : 1);
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        if (name != "platform" && name != "display") continue;
        std::string_view value;
        if (equals != std::string_view::npos)
            value = arg.substr(equals + 1);
        else if (i + 1 < argc)
            value = argv[++i];
        if (name == "display" && !value.empty()) return false;  // named on the command line
        if (name == "platform") platform = value;
    }
    // Qt tries each of a list of platforms in turn.
    for (;;) {
        const std::size_t semicolon = platform.find(';');
        if (!needsDisplay(platform.substr(0, semicolon))) return false;
        if (semicolon == std::string_view::npos) return true;
        platform.remove_prefix(semicolon + 1);
    }
}

StartArguments readStartArguments(int argc, const char* const argv[]) {
    StartArguments result;
    bool haveScript = false;
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (haveScript) return usageError("スクリプトは一つだけ指定してください");
            if (arg.empty()) return usageError("スクリプトの名前が空です");
            result.script = QByteArray(argv[i]);
            haveScript = true;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") return {StartArguments::Action::Help, {}, {}, {}};
        if (arg == "--version") return {StartArguments::Action::Version, {}, {}, {}};
        if (arg == "--dir" || arg.substr(0, 6) == "--dir=") {
            std::string_view folder;
            if (arg == "--dir") {
                if (i + 1 >= argc) return usageError("--dir にはフォルダーを指定してください");
                folder = argv[++i];
            } else {
                folder = arg.substr(6);
            }
            if (folder.empty()) return usageError("--dir にはフォルダーを指定してください");
            result.folder = QByteArray(folder.data(), static_cast<qsizetype>(folder.size()));
            if (!result.folder.endsWith('/')) result.folder += '/';
            continue;
        }
        // Qt's options, with one dash or two, and "=VALUE" or a value after.
        std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
        const std::size_t equals = name.find('=');
        const bool valueGiven = equals != std::string_view::npos;
        if (valueGiven) name = name.substr(0, equals);
        const QtOption* option = qtOption(name);
        if (!option || (valueGiven && !option->takesValue))
            return usageError("不明なオプションです：" + displayText(arg));
        if (option->takesValue && !valueGiven) {
            if (i + 1 >= argc) return usageError(displayText(arg) + " には値を指定してください");
            ++i;
        }
    }
    return result;
}

}  // namespace quondel
