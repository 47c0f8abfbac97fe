// quondel-run: runs a script from the command line.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "engine/display_text.h"
#include "engine/error_texts.h"
#include "engine/module1.h"
#include "engine/runner.h"
#include "engine/script_error.h"
#include "engine/script_loader.h"

namespace {

volatile sig_atomic_t gInterrupted = 0;

void onInterrupt(int) { gInterrupted = 1; }

constexpr const char* kUsage =
    "使い方: quondel-run [--dir フォルダー] [--max-record バイト数] [--sync] スクリプト\n";

constexpr const char* kHelp =
    "スクリプトを一回実行します（画面の「スクリプト実行」と同じ動作です）。\n"
    "  --dir フォルダー  処理ディレクトリ。スクリプトのファイル名はここからの\n"
    "                   相対名です（省略時はカレントフォルダー）\n"
    "  --max-record バイト数\n"
    "                   これより長いレコード（スクリプトの行も）があると\n"
    "                   エラーで止めます。K、M、G を付けられます（既定 256M、\n"
    "                   環境変数 QUONDEL_MAX_RECORD でも指定できます）\n"
    "  --sync           出力ファイルをディスクに書き終えてから元のファイルと\n"
    "                   置き換えます（遅くなります。QUONDEL_SYNC=1 でも同じ）\n"
    "  --help           この説明を表示します\n"
    "  --version        バージョンを表示します\n"
    "終了ステータス: 0 完了、1 エラー、2 使い方の誤り、130 中断\n"
    "  （SIGINT（Ctrl-C）、SIGTERM、SIGHUP、SIGQUIT で止めたとき。処理中の\n"
    "  出力ファイルは元のままで、一時ファイルも残りません）\n";

class CommandLineHost : public quondel::RunHost {
public:
    CommandLineHost(std::string dir, const quondel::RunOptions& options)
        : dir_(std::move(dir)),
          options_(options),
          tty_(::isatty(STDERR_FILENO)),
          start_(std::chrono::steady_clock::now()) {}
    ~CommandLineHost() override { clearLine(); }

    std::string processingDirectory() override { return dir_; }
    void showStatus(const std::string&) override {}

    void progress(const quondel::RunProgress& p) override {
        if (!tty_) return;
        auto now = std::chrono::steady_clock::now();
        if (now - start_ < std::chrono::seconds(1)) return;
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        int pct = p.total ? static_cast<int>(100.0 * static_cast<double>(p.done) /
                                             static_cast<double>(p.total))
                          : 0;
        if (pct > 100) pct = 100;
        std::fprintf(stderr, "\r\033[K%ld行目 %s %s %3d%%", p.scriptLine, p.keyword.c_str(),
                     quondel::displayText(p.file).c_str(), pct);
        std::fflush(stderr);
        shown_ = true;
    }

    bool cancelRequested() override { return gInterrupted != 0; }

    quondel::RunOptions options() override { return options_; }

    void clearLine() {
        if (shown_) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
            shown_ = false;
        }
    }

private:
    std::string dir_;
    quondel::RunOptions options_;
    bool tty_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

// Whether argv[i] is the option `name` with a value ("--name VALUE" or
// "--name=VALUE"); takes the value, advancing i past it. `missing` is set when
// the value is not there.
bool optionWithValue(const char* name, int& i, int argc, char** argv, std::string& value,
                     bool& missing) {
    const std::size_t n = std::strlen(name);
    const char* a = argv[i];
    if (std::strncmp(a, name, n) != 0) return false;
    if (a[n] == '=') {
        value = a + n + 1;
    } else if (a[n] != '\0') {
        return false;
    } else if (i + 1 < argc) {
        value = argv[++i];
    } else {
        missing = true;
    }
    return true;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "quondel-run: %s\n", message.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// Reports the exception being handled on standard error ("SCRIPT:LINE: what"
// when it names a script record) and gives the exit status.
int reportFailure(const std::string& shown, const std::string& script) {
    try {
        throw;
    } catch (const quondel::ScriptError& e) {
        if (e.hasRecord())
            std::fprintf(stderr, "quondel-run: %s:%ld: %s\n", shown.c_str(), e.scriptLine(),
                         e.what());
        else  // a load error names the script once, when it is the file involved
            std::fprintf(stderr, "quondel-run: %s: %s\n", shown.c_str(),
                         e.path() == script ? e.message().c_str() : e.what());
        return 1;
    } catch (const quondel::RunCancelled&) {
        std::fputs("quondel-run: 中止しました\n", stderr);
        return 130;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quondel-run: %s: %s\n", shown.c_str(), quondel::texts::kOutOfMemory);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quondel-run: %s: %s\n", shown.c_str(),
                     quondel::texts::unexpectedError(e).message().c_str());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "quondel-run: %s: 予期しないエラーが発生しました\n", shown.c_str());
        return 1;
    }
}

int runCommand(int argc, char** argv) {
    std::string dir, script;
    bool haveScript = false;
    quondel::RunOptions options = quondel::runOptionsFromEnvironment();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == "--version") {
            std::puts("quondel-run " QUONDEL_VERSION);
            return 0;
        }
        if (a == "--sync") {
            options.syncOutputs = true;
            continue;
        }
        std::string value;
        bool missing = false;
        if (optionWithValue("--dir", i, argc, argv, value, missing)) {
            // An empty folder would make every name absolute: "/" + name.
            if (missing || value.empty())
                return usageError("--dir にはフォルダーを指定してください");
            dir = value;
            if (dir.back() != '/') dir += '/';
            continue;
        }
        if (optionWithValue("--max-record", i, argc, argv, value, missing)) {
            if (missing || !quondel::parseByteCount(value, options.maxRecordBytes))
                return usageError(
                    "--max-record にはバイト数を指定してください（例: 4096、64K、1G）");
            continue;
        }
        if (a.size() > 1 && a[0] == '-' && a != "-")
            return usageError("不明なオプションです: " + quondel::displayText(a));
        if (haveScript) return usageError("スクリプトは一つだけ指定してください");
        script = a;
        haveScript = true;
    }
    if (!haveScript) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
    signal(SIGXFSZ, SIG_IGN);  // a file-size limit shows as a write error
    signal(SIGPIPE, SIG_IGN);

    // Every exception is caught here, so that the pass in progress is unwound
    // (its temporary output removed) before the program ends.
    const std::string shown = quondel::displayText(script);
    static quondel::Module1 module;
    try {
        quondel::loadScript(module, script, options.maxRecordBytes);
    } catch (...) {
        return reportFailure(shown, script);
    }
    try {
        CommandLineHost host(dir, options);
        quondel::runScript(module, host);
    } catch (...) {
        return reportFailure(shown, script);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return runCommand(argc, argv);
    } catch (...) {
        std::fputs("quondel-run: 予期しないエラーが発生しました\n", stderr);
        return 1;
    }
}
