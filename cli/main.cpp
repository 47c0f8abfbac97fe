// quondel-run: runs a script from the command line.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/undo_journal.h"
#include "engine/script/loaded_script.h"
#include "engine/script/runner.h"
#include "engine/script/script_check.h"
#include "engine/script/script_loader.h"
#include "engine/script/script_record.h"
#include "engine/text/display_text.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"
#include "standard_input.h"

namespace {

// The one thing the signal handler shares with the program. Its type is one that a handler may
// write and ordinary code may read.
volatile sig_atomic_t gInterrupted = 0;

// Only sets the flag: printing, allocating or throwing is not allowed in a handler. The run learns
// of it by asking cancelRequested().
void onInterrupt(int) { gInterrupted = 1; }

constexpr const char* kUsage =
    "使い方：quondel-run [--dir フォルダー] [--max-record バイト数] [--jobs 数] [--sync] [--check] "
    "[--dry-run] [--verbose] [--backup[=simple|numbered]] スクリプト\n"
    "      quondel-run --undo [--dir フォルダー] [--dry-run]\n";

// Written by hand beside kUsage, kOptions and the switch in runCommand(); nothing checks that they
// agree, so an option has to be changed in all of them.
constexpr const char* kHelp =
    "スクリプトを一回実行します（画面の「スクリプト実行」と同じ動作です）。\n"
    "スクリプトが - のときは標準入力から読みます。\n"
    "スクリプトの infile と mgfile の - は標準入力、otfile の - は標準出力です。\n"
    "標準入力は一回の実行で一度だけ読め、スクリプトを標準入力から読んだときは\n"
    "使えません。標準出力には書きながら出すので、ファイルのように完成してから\n"
    "一度に置き換えることはできません。途中でエラーになっても書いた分は残り、\n"
    "終了ステータスは 1 です。パイプから読むときは、スクリプトの incode で文字\n"
    "コードを指定すると確実です（指定しなければ最初の 64 KiB から判別します）。\n"
    "  -d, --dir フォルダー\n"
    "                   処理ディレクトリ。スクリプトのファイル名はここからの\n"
    "                   相対名です（省略時はカレントフォルダー）\n"
    "  --max-record バイト数\n"
    "                   これより長いレコード（スクリプトの行も）があると\n"
    "                   エラーで止めます。K、M、G を付けられます（既定 256M、\n"
    "                   環境変数 QUONDEL_MAX_RECORD でも指定できます）\n"
    "  -j, --jobs 数    大きなファイルを読むスレッドの数（既定はコアの数、\n"
    "                   8 まで。1 では一つのスレッドで読みます。環境変数\n"
    "                   QUONDEL_JOBS でも指定できます）\n"
    "  --sync           出力ファイルをディスクに書き終えてから元のファイルと\n"
    "                   置き換えます（遅くなります。QUONDEL_SYNC=1 でも同じ）\n"
    "  --check          実行せずにスクリプトを調べます。動作するレコードの行、\n"
    "                   キーワード、引数と、実行でつまずく所（キーワードの\n"
    "                   書き誤り、空のレジスター、linwid の変換の誤り、ない入力\n"
    "                   ファイル、入力と同じ出力、ハードリンクのある出力、500\n"
    "                   レコードの上限、ファイルを読み書きも削除もしない\n"
    "                   スクリプト）、delete が消すファイルと、ワイルドカードの\n"
    "                   InFile・MergeFile に今当てはまるファイルを表示します。\n"
    "                   何も消しません\n"
    "  -n, --dry-run    スクリプトを最後まで実行しますが、ファイルは作成も置換も\n"
    "                   削除もしません。出力は名前のない一時ファイルに書き、後の\n"
    "                   レコードはそれを読みます。delete は後のレコードから\n"
    "                   ファイルを隠すだけです。レコードごとに入力、出力、読み込んだ\n"
    "                   数と書き出した数（レコード数、linsrc・lincng・lincpy・\n"
    "                   linmrg・linwid では行数）、バイト数、出力の文字コードと改行、\n"
    "                   作成か置換か（delete では削除するファイル）を標準出力に\n"
    "                   表示します。otfile - の出力は標準出力に出さず、\n"
    "                   数えるだけです。ワイルドカードの InFile では、ファイル\n"
    "                   ごとに一行です\n"
    "  -v, --verbose    実行したレコードごとに同じ行を、かかった時間と一緒に\n"
    "                   標準出力に表示します（otfile - があるスクリプトでは\n"
    "                   標準エラー出力に表示します）\n"
    "  --backup[=simple|numbered]\n"
    "                   置き換えるファイルと削除するファイルを残します。simple\n"
    "                   （既定）は「名前~」（毎回置き換え）、numbered は\n"
    "                   「名前.~1~」「名前.~2~」…（既にある最大の番号の次）。\n"
    "                   環境変数 QUONDEL_BACKUP（simple、numbered、none）でも\n"
    "                   指定でき、このオプションが優先します\n"
    "  --undo           処理ディレクトリでの最後の実行を元に戻します。置き換えた\n"
    "                   ファイルは元の内容に、作成したファイルは削除、削除した\n"
    "                   ファイルは元に戻します。実行の後に変わったファイルが\n"
    "                   あれば、そのファイルを示して何も変えません。一度だけ\n"
    "                   使えます。--dry-run と一緒なら、元に戻すファイルを\n"
    "                   表示するだけです。実行の記録は $XDG_STATE_HOME/quondel\n"
    "                   （既定 ~/.local/state/quondel）に、元の内容は処理\n"
    "                   ディレクトリの .quondel-undo にハードリンクで残します\n"
    "  -h, --help       この説明を表示します\n"
    "  --version        バージョンを表示します\n"
    "  --               これより後はオプションではありません\n"
    "値は --dir=フォルダー のようにも書けます。\n"
    "InFile の最後の部分に * か ? があると、処理キーワードは当てはまる通常の\n"
    "ファイルごとに名前の順で一回ずつ動きます。OutFile は / で終わるフォルダー\n"
    "（入力と同じ名前で書き出します）か、* を一つ含む名前（* は InFile の *\n"
    "に当てはまった部分になります）にします。例：infile data/*.csv と\n"
    "otfile out/*-utf8.csv では data/a.csv が out/a-utf8.csv になります。\n"
    "終了ステータス：0 完了、1 エラー、2 使い方の誤り、130 中断\n"
    "  （SIGINT（Ctrl-C）、SIGTERM、SIGHUP、SIGQUIT で止めたとき。処理中の\n"
    "  出力ファイルは元のままで、一時ファイルも残りません）\n"
    "  --check では 0 問題なし、1 問題あり（または読み込めない）、2 使い方の誤り\n";

// There is no default, so a compiler can warn when a new enumerator is not handled. LF leaves the
// switch and shares the final return.
const char* lineEndName(quondel::LineEnd le) {
    switch (le) {
        case quondel::LineEnd::CRLF: return "CRLF";
        case quondel::LineEnd::CR: return "CR";
        case quondel::LineEnd::LF: break;
    }
    return "LF";
}

// A file's place among those a pattern matched: "[3/200] ".
std::string filePlace(int file, int count) {
    // Large enough for any two ints: at most 11 characters each, four for the brackets, slash and
    // space, and the terminator.
    char t[32];
    std::snprintf(t, sizeof t, "[%d/%d] ", file, count);
    return t;
}

// The line that tells what a record did, e.g.
// "5 行目 strsrc in.csv → out.csv：読み込み 120 レコード、書き出し 8 レコード
// （312 バイト、CP932、CRLF）、作成"; a whole-line keyword counts 行, not
// レコード.
std::string reportLine(const quondel::PassReport& r, bool withTime) {
    using quondel::displayText;
    // With the time: "...、作成（0.012 秒）", "...を削除（0.001 秒）：a.tmp".
    std::string took;
    // Without the time the string stays empty, so both forms of the line below can append it
    // unconditionally.
    if (withTime) {
        char t[40];
        std::snprintf(t, sizeof t, "（%.3f 秒）", r.seconds);
        took = t;
    }
    std::string s = std::to_string(r.scriptLine) + " 行目 " + r.keyword + " ";
    // A delete has no output, encoding or record counts to show, so it gets a line of its own and
    // returns before those are used.
    if (r.keyword == "delete") {
        s += displayText(r.input) + "：" + std::to_string(r.deleted.size()) +
             " 個のファイルを削除" + took + "：";
        for (std::size_t i = 0; i < r.deleted.size(); ++i)
            s += (i ? "、" : "") + displayText(r.deleted[i]);
        return s;
    }
    // A file of those a pattern matched: "[3/200] data/c.csv".
    if (r.fileCount > 0) s += filePlace(r.file, r.fileCount);
    s += displayText(r.input);
    if (!r.merge.empty()) s += " + " + displayText(r.merge);
    const char* unit = r.countsLines ? " 行" : " レコード";
    s += " → " + displayText(r.output) + "：読み込み " + std::to_string(r.recordsRead) + unit +
         "、書き出し " + std::to_string(r.recordsWritten) + unit + "（" +
         std::to_string(r.bytesWritten) + " バイト、" + quondel::encodingName(r.encoding) +
         (r.byteOrderMark ? " BOM 付き" : "") + "、" + lineEndName(r.lineEnd) + "）、" +
         (r.replaced ? "置換" : "作成") + took;
    return s;
}

// Receives the runner's callbacks. progress() draws a line on standard error that is overwritten
// in place, and shown_ tells whether one is on the screen. Whatever prints something lasting calls
// clearLine() first, or its text would run into that line.
class CommandLineHost : public quondel::RunHost {
public:
    // `lines`: where the report lines go.
    CommandLineHost(std::string dir, const quondel::RunOptions& options, bool showTimes,
                    std::FILE* lines)
        : dir_(std::move(dir)),
          options_(options),
          showTimes_(showTimes),
          lines_(lines),
          tty_(::isatty(STDERR_FILENO)),
          start_(std::chrono::steady_clock::now()) {}
    // When a run throws, the host is destroyed before the catch block in runCommand() prints, so
    // the error message starts on an empty line.
    ~CommandLineHost() override { clearLine(); }

    std::string processingDirectory() override { return dir_; }
    void showStatus(const std::string&) override {}

    void progress(const quondel::RunProgress& p) override {
        // Escape sequences are of use only on a terminal, so nothing is drawn when standard error
        // goes to a file or pipe.
        if (!tty_) return;
        auto now = std::chrono::steady_clock::now();
        // Runs shorter than a second show no progress at all.
        if (now - start_ < std::chrono::seconds(1)) return;
        // Redraws at most ten times a second. The limit holds only while a line is shown: once a
        // report or warning has cleared it, the next call draws again at once.
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        // A total of 0 shows as 0% and avoids the division; a count beyond the total is held at
        // 100 below.
        int pct = p.total ? static_cast<int>(100.0 * static_cast<double>(p.done) /
                                             static_cast<double>(p.total))
                          : 0;
        if (pct > 100) pct = 100;
        const std::string files = p.fileCount > 0 ? filePlace(p.fileIndex, p.fileCount) : "";
        // Returns to the first column and erases to the end of the line, so a shorter text leaves
        // nothing of a longer one behind. There is no newline, hence the explicit flush.
        std::fprintf(stderr, "\r\033[K%ld行目 %s %s%s %3d%%", p.scriptLine, p.keyword.c_str(),
                     files.c_str(), quondel::displayText(p.file).c_str(), pct);
        std::fflush(stderr);
        shown_ = true;
    }

    bool cancelRequested() override { return gInterrupted != 0; }

    quondel::RunOptions options() override { return options_; }

    void warning(const std::string& text) override {
        clearLine();
        std::fprintf(stderr, "quondel-run: %s\n", quondel::displayText(text).c_str());
    }

    // Flushes after each line, so that a reader at the other end of a pipe sees it when the record
    // is done. The counts feed printDryRunSummary(): a delete adds the number of its files, any
    // other report adds one.
    void recordDone(const quondel::PassReport& r) override {
        clearLine();
        std::fprintf(lines_, "%s\n", reportLine(r, showTimes_).c_str());
        std::fflush(lines_);
        if (r.keyword == "delete")
            deleted_ += static_cast<long>(r.deleted.size());
        else
            ++passes_;
    }

    // The dry run's last line: nothing was changed.
    void printDryRunSummary() const {
        std::printf("試し実行のため、ファイルは何も変更していません（処理 %ld 件、削除 %ld 個）\n",
                    passes_, deleted_);
    }

    // Writes nothing when no line is shown. As shown_ becomes true only on a terminal, redirected
    // error output never receives escape codes.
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
    bool showTimes_;
    std::FILE* lines_;
    long passes_ = 0, deleted_ = 0;
    bool tty_;
    bool shown_ = false;
    // last_ is consulted only while shown_ is true, that is after progress() has set it.
    std::chrono::steady_clock::time_point start_, last_;
};

// Whether a record of the script sets OutFile to standard output.
bool writesStandardOutput(const quondel::LoadedScript& module) {
    // Script lines are counted from 1 here, up to and including ScriptCount.
    for (int i = 1; i <= module.ScriptCount; ++i) {
        const std::string& record = module.ScriptLine[i];
        std::string arg;
        // The argument must be exactly "-". A record shorter than six characters simply fails the
        // comparison.
        if (record.compare(0, 6, "otfile") == 0 && quondel::recordArgument(record, arg) &&
            arg == "-")
            return true;
    }
    return false;
}

// Prints the specific message, then the usage text, and gives status 2, which separates wrong
// usage from a failed run. Callers return its result directly.
int usageError(const std::string& message) {
    std::fprintf(stderr, "quondel-run: %s\n", message.c_str());
    std::fputs(kUsage, stderr);
    return 2;
}

// Reports the exception being handled on standard error ("SCRIPT:LINE: what"
// when it names a script record) and gives the exit status.
int reportFailure(const std::string& shown, const std::string& script) {
    // Rethrows the current exception so that one set of handlers serves every catch block. Call it
    // only from inside a catch: with no exception in flight, `throw;` ends the program. `shown` is
    // the name for messages and `script` the path really read; they differ when the script came
    // from standard input.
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
        // The shell's convention of 128 plus the signal number, for SIGINT (2). The same value is
        // used whichever of the handled signals stopped the run.
        return 130;
    } catch (const std::bad_alloc&) {
        // This handler must stay ahead of the one for std::exception, from which bad_alloc
        // derives, or memory failures would get the general text.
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

// Prints what each record that acts does, then the findings; the exit status
// is 1 when one of them is a problem.
int printCheck(const quondel::ScriptCheck& check) {
    for (const auto& r : check.records) {
        std::printf("%ld 行目 %s", r.line, r.keyword.c_str());
        if (r.hasArgument) std::printf(" 「%s」", quondel::displayText(r.argument).c_str());
        std::putchar('\n');
    }
    long problems = 0;
    for (const auto& f : check.findings) {
        std::puts(f.shown().c_str());
        // Findings that are not problems are printed too, but do not affect the exit status.
        if (f.problem) ++problems;
    }
    if (problems)
        std::printf("%ld 件の問題が見つかりました\n", problems);
    else
        std::puts("問題は見つかりませんでした");
    return problems ? 1 : 0;
}

// Option values that have no short form.
enum : int { kMaxRecord = 256, kSync, kCheck, kVersion, kBackup, kUndo };

// The row of nulls ends the table both for getopt_long and for the loop in ambiguity(). The value
// of backup is optional and so must be attached: in "--backup numbered" the second word is taken
// as the script.
constexpr option kOptions[] = {
    {"dir", required_argument, nullptr, 'd'},
    {"max-record", required_argument, nullptr, kMaxRecord},
    {"jobs", required_argument, nullptr, 'j'},
    {"sync", no_argument, nullptr, kSync},
    {"check", no_argument, nullptr, kCheck},
    {"dry-run", no_argument, nullptr, 'n'},
    {"verbose", no_argument, nullptr, 'v'},
    {"backup", optional_argument, nullptr, kBackup},
    {"undo", no_argument, nullptr, kUndo},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// ":" first: a missing value is told apart from an unknown option.
constexpr const char* kShortOptions = ":d:j:hnv";

// The long options that `arg` ("--pre" or "--pre=value") abbreviates, when
// more than one does: the error to tell, else "".
std::string ambiguity(const std::string& arg) {
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) return "";
    // The second argument is a length: for "--dry=1" the sign is at 5, so three characters, "dry",
    // are taken. Without a sign the length becomes huge and substr stops at the end of the string.
    const std::string name = arg.substr(2, arg.find('=') - 2);
    if (name.empty()) return "";
    std::vector<std::string> matches;
    for (const option* o = kOptions; o->name; ++o) {
        if (name == o->name) return "";  // the whole name: not an abbreviation
        // For example, "--ver" matches verbose and version and is reported, while "--verb" matches
        // one name and gives "".
        if (std::string_view(o->name).starts_with(name))
            matches.push_back(std::string("--") + o->name);
    }
    if (matches.size() < 2) return "";
    std::string s = "オプション「--" + quondel::displayText(name) + "」はあいまいです（";
    for (std::size_t i = 0; i < matches.size(); ++i) s += (i ? "、" : "") + matches[i];
    return s + (matches.size() == 2 ? " のどちらですか）" : " のどれですか）");
}

// Shared by two places: getopt's report of a missing value and the check for an empty one.
constexpr const char* kDirMissing = "--dir にはフォルダーを指定してください";
constexpr const char* kJobsWrong = "--jobs には 1 から 256 までの数を指定してください";

// Undoes the last run in `dir` (or tells what that would do).
int undoCommand(const std::string& dir, bool dryRun) {
    using quondel::displayText;
    try {
        // Both calls give the same kind of plan, so the listing below serves the real undo and the
        // trial; only the last line differs.
        const quondel::UndoPlan plan = dryRun ? quondel::checkUndo(dir) : quondel::undoLastRun(dir);
        // These files go to standard error as a notice; they do not change the exit status.
        for (const auto& f : plan.unavailable)
            std::fprintf(stderr, "quondel-run: %s：%s\n", quondel::texts::kUndoUnavailableForFile,
                         displayText(f).c_str());
        for (const auto& f : plan.restored) std::printf("復元：%s\n", displayText(f).c_str());
        for (const auto& f : plan.removed) std::printf("削除：%s\n", displayText(f).c_str());
        if (dryRun)
            std::printf("元に戻すと %zu 個のファイルが変わります（何も変更していません）\n",
                        plan.count());
        else
            std::printf("%zu 個のファイルを元に戻しました\n", plan.count());
    } catch (const quondel::ScriptError& e) {
        // Only script errors are handled here; any other exception goes up to the catch in main().
        std::fprintf(stderr, "quondel-run: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Works in a fixed order: options, then --undo, which takes no script, then the checks on the
// script argument, the signals, the copy of standard input, and last either --check or the load
// and run. Each stage returns its exit status as soon as it fails or has nothing more to do.
int runCommand(int argc, char** argv) {
    std::string dir;
    bool check = false, verbose = false, undo = false;
    // Read before the command line is parsed, so that an option overrides the value from the
    // environment.
    quondel::RunOptions options = quondel::runOptionsFromEnvironment();
    ::opterr = 0;
    // With opterr at 0 getopt prints nothing itself; every message comes from the cases below.
    // Parsing stops at the first wrong option.
    for (int c; (c = ::getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'h':
                // Help that was asked for goes to standard output with status 0, and the arguments
                // after it are not looked at.
                std::fputs(kUsage, stdout);
                std::fputs(kHelp, stdout);
                return 0;
            case kVersion: std::puts("quondel-run " QUONDEL_VERSION); return 0;
            case kSync: options.syncOutputs = true; break;
            case kCheck: check = true; break;
            case 'n': options.dryRun = true; break;
            case 'v': verbose = true; break;
            case kUndo: undo = true; break;
            case kBackup:
                // Set before the value is parsed, because a plain --backup arrives with a null
                // optarg and means simple.
                options.backup = quondel::BackupMode::Simple;
                if (::optarg && !quondel::parseBackupMode(::optarg, options.backup))
                    return usageError(
                        "--backup には simple、numbered、none のどれかを指定してください");
                break;
            case 'd':
                // An empty folder would make every name absolute: "/" + name.
                if (!*::optarg) return usageError(kDirMissing);
                dir = ::optarg;
                // The folder is put directly before a file name, so it needs its slash: "data"
                // becomes "data/". Without the option dir stays empty and names are relative to
                // the current folder.
                if (dir.back() != '/') dir += '/';
                break;
            case kMaxRecord:
                if (!quondel::parseByteCount(::optarg, options.maxRecordBytes))
                    return usageError(
                        "--max-record にはバイト数を指定してください（例：4096、64K、1G）");
                break;
            case 'j':
                if (!quondel::parseJobCount(::optarg, options.jobs)) return usageError(kJobsWrong);
                break;
            // The leading colon in kShortOptions makes getopt return this for a missing value.
            // optopt then holds the option's value; besides j and d only max-record requires one,
            // so it is the remaining case.
            case ':':
                if (::optopt == 'j') return usageError(kJobsWrong);
                return usageError(::optopt == 'd'
                                      ? kDirMissing
                                      : "--max-record にはバイト数を指定してください（例："
                                        "4096、64K、1G）");
            default: {
                // An unknown short option is named by its letter; a long one
                // (unknown, or given a value it does not take) as written.
                const bool shortOption = ::optopt > 0 && ::optopt < 256 && ::optopt != 'h' &&
                                         ::optopt != 'n' && ::optopt != 'v';
                // getopt has already stepped past a faulty long option, so the word as typed is
                // the one before optind.
                std::string shown = shortOption ? std::string("-") + static_cast<char>(::optopt)
                                                : std::string(argv[::optind - 1]);
                if (!shortOption) {
                    const std::string ambiguous = ambiguity(shown);
                    if (!ambiguous.empty()) return usageError(ambiguous);
                }
                return usageError("不明なオプションです：" + quondel::displayText(shown));
            }
        }
    }
    // Handled before the test for a missing script, because here the absence of one is required.
    if (undo) {
        if (::optind != argc) return usageError("--undo にはスクリプトを指定しません");
        if (check || verbose)
            return usageError("--undo は --check、--verbose と一緒には指定できません");
        return undoCommand(dir, options.dryRun);
    }
    // No script at all prints only the usage text, without a separate message.
    if (::optind == argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (argc - ::optind > 1) return usageError("スクリプトは一つだけ指定してください");
    if (check && (options.dryRun || verbose))
        return usageError("--check は --dry-run、--verbose と一緒には指定できません");
    // Both options ask for the record lines; only --verbose adds the times, through the flag given
    // to the host.
    options.reportRecords = options.dryRun || verbose;
    options.keepUndo = true;
    const std::string script = argv[::optind];

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    // The cleared flags leave out SA_RESTART, so a blocking read or write interrupted by one of
    // these signals returns instead of resuming, and the request to stop can be noticed. The
    // handlers are in place before standard input is copied, which may wait a long time.
    sa.sa_handler = onInterrupt;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
    signal(SIGXFSZ, SIG_IGN);  // a file-size limit shows as a write error
    // Writing to a pipe whose reader has gone then fails with an error that can be reported,
    // instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    // "-" is standard input, copied first into a file the loader can read.
    const bool fromStdin = script == "-";
    const std::string shown =
        fromStdin ? quondel::cli::kStandardInputName : quondel::displayText(script);
    // Declared at this level because `path` names the copy it holds; it has to outlive the check,
    // the load and the run.
    std::unique_ptr<quondel::cli::StandardInputCopy> input;
    if (fromStdin) {
        try {
            input = std::make_unique<quondel::cli::StandardInputCopy>(options.maxRecordBytes);
        } catch (...) {
            // No copy exists yet, so "-" stands in for the path.
            return reportFailure(shown, "-");
        }
    }
    const std::string path = fromStdin ? input->path() : script;
    options.standardStreams = true;
    options.scriptFromStandardInput = fromStdin;

    // Reads the script by its own route and returns in every case, so --check never reaches
    // loadScript() or runScript().
    if (check) {
        try {
            auto found = quondel::checkScript(
                quondel::readScriptForCheck(path, options.maxRecordBytes), dir);
            return printCheck(found);
        } catch (...) {
            return reportFailure(shown, path);
        }
    }

    // Every exception is caught here, so that the pass in progress is unwound
    // (its temporary output removed) before the program ends.
    static quondel::LoadedScript module;
    try {
        quondel::loadScript(module, path, options.maxRecordBytes);
        // Warnings are printed before the run starts and do not stop it. A line of 0 means that
        // the warning concerns the script as a whole, so no number is shown.
        for (const auto& f : quondel::runWarnings(quondel::scriptOf(module))) {
            if (f.line)
                std::fprintf(stderr, "quondel-run: %s:%ld: %s\n", shown.c_str(), f.line,
                             f.text.c_str());
            else
                std::fprintf(stderr, "quondel-run: %s: %s\n", shown.c_str(), f.text.c_str());
        }
    } catch (...) {
        return reportFailure(shown, path);
    }
    try {
        // The data a real run writes to standard output is not mixed with
        // the lines of --verbose; a dry run writes none there.
        std::FILE* lines = !options.dryRun && writesStandardOutput(module) ? stderr : stdout;
        // Constructed inside the try block, so that leaving by an exception destroys it, and
        // erases its progress line, before reportFailure() prints.
        CommandLineHost host(dir, options, verbose, lines);
        quondel::runScript(module, host);
        // Reached only when the run finished; a dry run that fails ends with the error and no
        // summary.
        if (options.dryRun) host.printDryRunSummary();
    } catch (...) {
        return reportFailure(shown, path);
    }
    return 0;
}

}  // namespace

// The last resort for exceptions that runCommand() lets through, for example from reading the
// options or from undoCommand(). Without it they would end the program through std::terminate and
// not with status 1.
int main(int argc, char** argv) {
    try {
        return runCommand(argc, argv);
    } catch (...) {
        std::fputs("quondel-run: 予期しないエラーが発生しました\n", stderr);
        return 1;
    }
}
