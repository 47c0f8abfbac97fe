// quondel-run end to end: the examples, exit statuses, error reports, the
// progress line, signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/encoding/text_encoding.h"
#include "test_support.h"

using quondel::testing::convert;
using quondel::testing::ScratchDir;

namespace {

std::string runner() {
    const char* p = std::getenv("QUONDEL_RUN");
    if (!p) p = QUONDEL_RUN_PATH;
    char* full = p ? ::realpath(p, nullptr) : nullptr;
    std::string r = full ? full : "quondel-run";
    std::free(full);
    return r;
}

struct Result {
    int status = -1;
    std::string err;
    std::string out;  // standard output, when asked for
};

// What a child reads and where its output goes, besides its arguments.
struct Streams {
    const std::string* input = nullptr;  // standard input; /dev/null when absent
    bool captureOutput = false;          // standard output to a pipe; /dev/null otherwise
    std::string inputFile = "";          // standard input from this file instead
    std::string outputFile = "";         // standard output appended to this file instead
};

struct Child {
    pid_t pid = -1;
    int errFd = -1, outFd = -1;
};

// Starts quondel-run with `args` in folder `cwd`; stderr goes to a pipe.
// `env` holds "NAME=VALUE" settings for it, on top of an environment without
// the program's own variables.
Child startChild(const std::vector<std::string>& args, const std::string& cwd,
                 std::vector<std::string> env, Streams streams) {
    int errPipe[2], outPipe[2] = {-1, -1}, inPipe[2] = {-1, -1};
    std::string exe = runner();
    if (::pipe(errPipe) != 0) return {};
    if (streams.captureOutput && ::pipe(outPipe) != 0) return {};
    if (streams.input && ::pipe(inPipe) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(errPipe[1], 2);
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(streams.input ? inPipe[0] : devnull, 0);
        ::dup2(streams.captureOutput ? outPipe[1] : devnull, 1);
        if (!streams.inputFile.empty()) ::dup2(::open(streams.inputFile.c_str(), O_RDONLY), 0);
        if (!streams.outputFile.empty())
            ::dup2(::open(streams.outputFile.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644), 1);
        for (int fd : {errPipe[0], errPipe[1], outPipe[0], outPipe[1], inPipe[0], inPipe[1]})
            if (fd > 2) ::close(fd);
        if (::chdir(cwd.c_str()) != 0) ::_exit(99);
        ::unsetenv("QUONDEL_MAX_RECORD");
        ::unsetenv("QUONDEL_SYNC");
        for (auto& e : env) ::putenv(e.data());
        std::vector<char*> argv;
        argv.push_back(exe.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(98);
    }
    ::close(errPipe[1]);
    if (outPipe[1] >= 0) ::close(outPipe[1]);
    if (streams.input) {
        // Small inputs only: the pipe holds them before the child reads.
        ::close(inPipe[0]);
        std::size_t done = 0;
        while (done < streams.input->size()) {
            ssize_t n =
                ::write(inPipe[1], streams.input->data() + done, streams.input->size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(inPipe[1]);
    }
    return {pid, errPipe[0], outPipe[0]};
}

// Reads the child's output to its end and waits for it.
Result finish(Child c) {
    Result r;
    std::vector<pollfd> fds;
    for (int fd : {c.errFd, c.outFd})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    while (!fds.empty()) {
        if (::poll(fds.data(), fds.size(), -1) < 0) break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (fds[i].fd == c.errFd ? r.err : r.out).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    int st = 0;
    ::waitpid(c.pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

Result finish(pid_t pid, int errFd) { return finish(Child{pid, errFd, -1}); }

Result run(const std::vector<std::string>& args, const std::string& cwd,
           std::vector<std::string> env = {}, Streams streams = {}) {
    return finish(startChild(args, cwd, std::move(env), streams));
}

// A terminal whose output the test can hold: while held, the program's next
// write to it waits, and the program with it, until the test lets it go on.
// That is how a test knows a run is still going when it acts on it.
struct Terminal {
    int master = -1, slave = -1;
    Terminal() { ::openpty(&master, &slave, nullptr, nullptr, nullptr); }
    ~Terminal() {
        closeSide();
        if (master >= 0) ::close(master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    void hold() const { ::tcflow(slave, TCOOFF); }
    void letGo() const { ::tcflow(slave, TCOON); }
    // Once the program has it, the test closes its own copy, so that reading
    // ends when the program does.
    void closeSide() {
        if (slave >= 0) ::close(slave);
        slave = -1;
    }
};

// The bound after which a test that waits for something fails.
constexpr auto kPatience = std::chrono::seconds(60);

// Reads `fd` into `text` until it holds `want` ("" = until its end); false
// at its end or at the bound.
bool readUntil(int fd, std::string& text, const std::string& want) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (want.empty() || text.find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return want.empty();  // a terminal gives EIO once the program has gone
        text.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Waits until the file `name` is gone from `dir`; false at the bound.
bool waitUntilGone(const ScratchDir& dir, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (dir.exists(name)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Starts quondel-run in `cwd` with its standard output and error on `outFd`
// and `errFd`, standard input on /dev/null.
pid_t startOn(const std::vector<std::string>& args, const std::string& cwd, int outFd, int errFd) {
    std::string exe = runner();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        ::dup2(devnull, 0);
        ::close_range(3, ~0U, 0);
        if (::chdir(cwd.c_str()) != 0) ::_exit(99);
        ::unsetenv("QUONDEL_MAX_RECORD");
        ::unsetenv("QUONDEL_SYNC");
        std::vector<char*> argv;
        argv.push_back(exe.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(exe.c_str(), argv.data());
        ::_exit(98);
    }
    return pid;
}

// The command as a shell would show it, for test traces.
std::string commandLine(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {}) {
    std::string s;
    for (const auto& e : env) s += e + " ";
    s += "quondel-run";
    for (const auto& a : args) s += " '" + a + "'";
    return s;
}

void copyExamples(const ScratchDir& dir) {
    const char* examples = std::getenv("QUONDEL_EXAMPLES");
    if (!examples) examples = QUONDEL_EXAMPLES_DIR;
    std::string cmd = std::string("cp -r '") + examples + "/.' '" + dir.path() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace

TEST(CommandLine, EveryExampleGivesItsExpectedOutput) {
    ScratchDir dir;
    copyExamples(dir);
    const char* examples[][2] = {
        {"script-strsrc.txt", "result-strsrc.txt"}, {"script-strcng.txt", "result-strcng.txt"},
        {"script-endsep.txt", "result-endsep.txt"}, {"script-chrsep.txt", "result-chrsep.txt"},
        {"script-strpls.txt", "result-strpls.txt"}, {"script-mrgdat.txt", "result-mrgdat.txt"},
        {"script-linwid.txt", "result-linwid.txt"}, {"chain.txt", "result-chain.txt"},
    };
    for (const auto& [script, result] : examples) {
        SCOPED_TRACE(script);
        Result r = run({"--dir", dir.path(), dir / script}, "/");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(dir.read(result) == dir.read(std::string("expected/") + result));
    }
    EXPECT_FALSE(dir.exists("step1.txt"));  // the chain deletes its intermediate file
}

TEST(CommandLine, ProcessingDirectoryDefaultsToTheCurrentFolderAndGainsASlash) {
    ScratchDir dir;
    dir.write("in.txt", "a\n");
    dir.write("s.txt", "infile in.txt\notfile out.txt\nvaluea >\nvalueb F\nstrpls\n");
    EXPECT_EQ(run({"s.txt"}, dir.path()).status, 0);
    EXPECT_EQ(dir.read("out.txt"), ">a\n");
    std::string noSlash = dir.path().substr(0, dir.path().size() - 1);
    dir.write("s.txt", "infile in.txt\notfile out2.txt\nvaluea <\nvalueb B\nstrpls\n");
    EXPECT_EQ(run({"--dir", noSlash, dir / "s.txt"}, "/").status, 0);
    EXPECT_EQ(dir.read("out2.txt"), "a<\n");
    EXPECT_EQ(run({"--dir=" + dir.path(), dir / "s.txt"}, "/").status, 0);
}

TEST(CommandLine, ExitStatusesAndErrorReports) {
    ScratchDir dir;
    dir.write("s.txt", "# comment\ninfile none.txt\notfile out.txt\nstrsrc\n");
    // none.txt is here, so the script fails only when run against another folder.
    dir.write("none.txt", "x\n");
    // Links that lead to each other, as an input and as the script.
    ASSERT_EQ(::symlink("loop2", (dir / "loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", (dir / "loop2").c_str()), 0);
    dir.write("l.txt", "infile loop1\notfile out.txt\nstrsrc\n");
    const std::string loop =
        "ファイルを開けません（シンボリックリンクが循環しているか、たどる数が多すぎます）";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // expected start of standard error ("" = empty)
    } cases[] = {
        {{}, 2, "使い方：quondel-run [--dir フォルダー]"},
        {{"--frobnicate", "s.txt"}, 2, "quondel-run: 不明なオプションです：--frobnicate"},
        {{"a.txt", "b.txt"}, 2, "quondel-run: スクリプトは一つだけ指定してください"},
        {{"--dir"}, 2, "quondel-run: --dir にはフォルダーを指定してください"},
        {{"--dir=", "s.txt"}, 2, "quondel-run: --dir にはフォルダーを指定してください"},
        {{"--dir", "", "s.txt"}, 2, "quondel-run: --dir にはフォルダーを指定してください"},
        {{"--help"}, 0, ""},
        {{"--version"}, 0, ""},
        {{"missing.txt"}, 1, "quondel-run: missing.txt: ファイルが見つかりません\n"},
        {{"--dir", "/nonexistent/", "s.txt"},
         1,
         "quondel-run: s.txt:4: ファイルが見つかりません: /nonexistent/none.txt (strsrc)\n"},
        {{"l.txt"}, 1, "quondel-run: l.txt:3: " + loop + ": loop1 (strsrc)\n"},
        {{"loop1"}, 1, "quondel-run: loop1: " + loop + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(commandLine(c.args));
        Result r = run(c.args, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        EXPECT_FALSE(dir.exists("out.txt"));
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(CommandLine, RecordLimitAndSyncFromTheOptionsOrTheEnvironment) {
    ScratchDir dir;
    const std::string at = std::string(1024, 'a') + "\n\"" + std::string(1023, 'q') + ",\"\n";
    const std::string atWritten = std::string(1024, 'a') + "\n" + std::string(1023, 'q') + ",\n";
    dir.write("at.csv", at);
    dir.write("over.csv", "x\n" + std::string(1025, 'a') + "\n");
    const char* pass = "infile %s\notfile out.txt\nvaluea \nvalueb F\nstrpls\n";
    for (const char* name : {"at", "over"}) {
        char script[200];
        std::snprintf(script, sizeof script, pass, (std::string(name) + ".csv").c_str());
        dir.write(std::string(name) + ".txt", script);
    }
    const std::string tooLong =
        "quondel-run: over.txt:5: レコードが長すぎます（2 番目のレコード、上限 1024 バイト）: "
        "over.csv (strpls)\n";
    const std::string usage = "quondel-run: --max-record にはバイト数を指定してください";
    struct Case {
        std::vector<std::string> args, env;
        int status;
        std::string err;  // the start of standard error
    } cases[] = {
        {{"at.txt"}, {}, 0, ""},
        {{"over.txt"}, {}, 0, ""},
        {{"--max-record=1K", "at.txt"}, {}, 0, ""},
        {{"--max-record=1K", "over.txt"}, {}, 1, tooLong},
        {{"--max-record", "1024", "over.txt"}, {}, 1, tooLong},
        {{"over.txt"}, {"QUONDEL_MAX_RECORD=1K"}, 1, tooLong},
        {{"--max-record=1K", "over.txt"}, {"QUONDEL_MAX_RECORD=1G"}, 1, tooLong},
        {{"--max-record=1M", "over.txt"}, {"QUONDEL_MAX_RECORD=1K"}, 0, ""},
        // Durable outputs: accepted, and the run is the same.
        {{"--sync", "at.txt"}, {}, 0, ""},
        {{"at.txt"}, {"QUONDEL_SYNC=1"}, 0, ""},
        {{"--sync", "--max-record=1K", "over.txt"}, {}, 1, tooLong},
        {{"--sync=yes", "at.txt"}, {}, 2, "quondel-run: 不明なオプションです：--sync=yes"},
        // Script lines are held to the same limit.
        {{"--max-record=10", "at.txt"},
         {},
         1,
         "quondel-run: at.txt: レコードが長すぎます（1 番目のレコード、上限 10 バイト）\n"},
        {{"--max-record=abc", "at.txt"}, {}, 2, usage},
        {{"--max-record=0", "at.txt"}, {}, 2, usage},
        {{"--max-record=1T", "at.txt"}, {}, 2, usage},
        {{"--max-record=", "at.txt"}, {}, 2, usage},
        {{"at.txt", "--max-record"}, {}, 2, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(commandLine(c.args, c.env));
        dir.write("out.txt", "old\n");
        Result r = run(c.args, dir.path(), c.env);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(dir.read("out.txt") ==
                        (c.args.back() == "at.txt" ? atWritten : dir.read("over.csv")));
        } else {
            EXPECT_EQ(dir.read("out.txt"), "old\n");
        }
    }
    // The holding folder keeps the last run's old out.txt for undo.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{".quondel-undo", "at.csv", "at.txt", "out.txt",
                                                    "over.csv", "over.txt"}));
}

TEST(CommandLine, ThreadsFromTheOptionsOrTheEnvironmentWriteTheSameOutput) {
    ScratchDir dir;
    // Larger than the size from which a file is read on several threads,
    // with quoted records across line ends.
    std::string text;
    for (int i = 0; text.size() < (std::size_t{9} << 20); ++i)
        text += i % 97 ? "東京 " + std::to_string(i) + ",an\n" : "\"q\nan\",x\n";
    dir.write("in.csv", text);
    dir.write("s.txt", "infile in.csv\notfile out.txt\nvaluea an\nstrsrc\n");
    ASSERT_EQ(run({"--jobs", "1", "s.txt"}, dir.path()).status, 0);
    const std::string expected = dir.read("out.txt");
    ASSERT_GT(expected.size(), std::size_t{1} << 20);
    const std::string usage = "quondel-run: --jobs には 1 から 256 までの数を指定してください\n";
    struct Case {
        std::vector<std::string> args, env;
        int status;
        std::string err;
    } cases[] = {
        {{"s.txt"}, {}, 0, ""},
        {{"--jobs", "4", "s.txt"}, {}, 0, ""},
        {{"-j3", "s.txt"}, {}, 0, ""},
        {{"--jobs=2", "s.txt"}, {"QUONDEL_JOBS=1"}, 0, ""},
        {{"s.txt"}, {"QUONDEL_JOBS=5"}, 0, ""},
        {{"s.txt"}, {"QUONDEL_JOBS=many"}, 0, ""},  // not read: the default
        {{"--jobs", "0", "s.txt"}, {}, 2, usage},
        {{"--jobs=257", "s.txt"}, {}, 2, usage},
        {{"--jobs=x", "s.txt"}, {}, 2, usage},
        {{"s.txt", "--jobs"}, {}, 2, usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(commandLine(c.args, c.env));
        dir.write("out.txt", "old\n");
        Result r = run(c.args, dir.path(), c.env);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        EXPECT_TRUE(dir.read("out.txt") == (c.status == 0 ? expected : "old\n"));
    }
    EXPECT_EQ(dir.list(),
              (std::vector<std::string>{".quondel-undo", "in.csv", "out.txt", "s.txt"}));
}

TEST(CommandLine, Cp932InputWithAUtf8ScriptAndALongRecord) {
    ScratchDir dir;
    std::string longRec;
    for (int i = 0; i < 40000; ++i) longRec += (i == 20000) ? "東京" : "あ";
    dir.write("in.csv", convert("UTF-8", "CP932", "大阪,東京タワー\r\n" + longRec + "\r\n"));
    dir.write("s.txt", "infile in.csv\notfile out.csv\nvaluea 東京\nstrsrc\n");
    Result r = run({"s.txt"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(dir.read("out.csv") ==
                convert("UTF-8", "CP932", "東京タワー\r\n" + longRec + "\r\n"));
}

TEST(CommandLine, SignalsStopPromptlyAndKeepTheOldOutput) {
    ScratchDir dir;
    // Inserting before every character of a long record writes gigabytes.
    dir.write("in.txt", std::string(200'000, 'x') + "\n");
    // The run reports its first record on a held terminal: once gate.txt is
    // gone it waits there, with the long pass still to come.
    dir.write("s.txt",
              "delete gate.txt\ninfile in.txt\notfile out.txt\nvaluea \nvalueb -\nstrcng\n");
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(::strsignal(sig));
        dir.write("out.txt", "old\n");
        dir.write("gate.txt", "");
        Terminal out;
        out.hold();
        int errPipe[2];
        ASSERT_EQ(::pipe(errPipe), 0);
        pid_t pid = startOn({"--verbose", "s.txt"}, dir.path(), out.slave, errPipe[1]);
        ::close(errPipe[1]);
        ASSERT_GT(pid, 0);
        const bool waiting = waitUntilGone(dir, "gate.txt");
        auto sent = std::chrono::steady_clock::now();
        ::kill(pid, sig);
        out.letGo();
        Result r = finish(pid, errPipe[0]);
        auto took = std::chrono::steady_clock::now() - sent;
        ASSERT_TRUE(waiting) << "the run never deleted gate.txt: " << r.err;
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_EQ(r.err, "quondel-run: 中止しました\n");
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_EQ(dir.read("out.txt"), "old\n");
        // The deleted gate.txt is held for undo.
        EXPECT_EQ(dir.list(),
                  (std::vector<std::string>{".quondel-undo", "in.txt", "out.txt", "s.txt"}));
    }
}

TEST(CommandLine, NamesOnTheProgressLineAndInErrorsCannotWriteToTheTerminal) {
    ScratchDir dir;
    const std::string name = "in\x1b]0;owned\x07\x1b[2J.txt";
    const std::string shown = "in\\033]0;owned\\a\\033[2J.txt";
    dir.write(name, "x\n");
    dir.write("gate.txt", "");
    dir.write("s.txt", "delete gate.txt\ninfile " + name +
                           "\notfile out.txt\nvaluea q\nstrsrc\notfile out2.txt\nstrsrc\n");
    // On a terminal, from the run's second second on, the progress line
    // names the input file. Both terminals are held at first: the run waits
    // at the report of its first record, then at its first progress line, then
    // at the report of the second, so that it is still going when the test
    // has seen the line and interrupts it; it stops at its third record.
    Terminal out, err;
    out.hold();
    err.hold();
    pid_t pid = startOn({"--verbose", "s.txt"}, dir.path(), out.slave, err.slave);
    ASSERT_GT(pid, 0);
    std::string reports, screen;
    const bool deleted = waitUntilGone(dir, "gate.txt");
    // Held at its first report, the run lets its first second pass.
    if (deleted) std::this_thread::sleep_for(std::chrono::seconds(1));
    out.letGo();
    const bool reported = deleted && readUntil(out.master, reports, "\n");
    out.hold();
    err.letGo();
    const bool shownLine = reported && readUntil(err.master, screen, "行目 strsrc " + shown);
    ::kill(pid, SIGINT);
    // The signal has come: the next report may go out, and the run stops at
    // its next record.
    out.letGo();
    const bool stopped = shownLine && readUntil(err.master, screen, "中止しました");
    out.closeSide();
    err.closeSide();
    if (!stopped) ::kill(pid, SIGKILL);
    readUntil(out.master, reports, "");
    readUntil(err.master, screen, "");
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_TRUE(deleted && reported) << ::testing::PrintToString(reports);
    EXPECT_TRUE(shownLine && stopped) << ::testing::PrintToString(screen);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 130);
    EXPECT_NE(screen.find("行目 strsrc " + shown), std::string::npos)
        << ::testing::PrintToString(screen);
    EXPECT_EQ(screen.find(name), std::string::npos);
    EXPECT_EQ(screen.find("\x1b]"), std::string::npos);
    EXPECT_EQ(screen.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(reports.find('\x1b'), std::string::npos) << ::testing::PrintToString(reports);

    // The error report for the same name, and a script name given on the
    // command line, are shown escaped too.
    dir.write("s.txt", "infile " + name + "\notfile " + name + "\nstrsrc\n");
    dir.write("s\x1b[2J.txt", "infile missing\x1b[2J.txt\notfile out.txt\nstrsrc\n");
    Result r = run({"s.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quondel-run: s.txt:3: ファイルは既に開かれています: " + shown + " (strsrc)\n");
    r = run({"s\x1b[2J.txt"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quondel-run: s\\033[2J.txt:3: ファイルが見つかりません: missing\\033[2J.txt "
              "(strsrc)\n");
}

TEST(CommandLine, OptionsShortLongAfterTheScriptAndAScriptFromStandardInput) {
    ScratchDir dir;
    dir.write("in.txt", "a\n");
    const std::string script = "infile in.txt\notfile out.txt\nvaluea >\nvalueb F\nstrpls\n";
    dir.write("s.txt", script);
    dir.write("-s.txt", script);
    // A file named "-" is not what "-" reads.
    dir.write("-", "infile in.txt\notfile out.txt\nvaluea X\nvalueb F\nstrpls\n");
    const std::string noSlash = dir.path().substr(0, dir.path().size() - 1);
    const std::string many = std::string(501, '\n');
    const std::string missing = "infile none.txt\notfile out.txt\nvaluea x\nstrsrc\n";
    const std::string typo = "infile in.txt\notfile out.txt\nvaluea >\nvalueb F\nstrpla\nstrpls\n";
    const std::string nearMisses = " otcode utf-8\ninfile in.txt\notfile out.txt\n# note\nlincp\n";
    struct Case {
        std::vector<std::string> args;
        const std::string* input;  // standard input, when given
        int status;
        std::string err;  // the whole of standard error
        bool writes;      // out.txt is written with ">a"
    } cases[] = {
        {{"-d", dir.path(), dir / "s.txt"}, nullptr, 0, "", true},
        {{"-d" + noSlash, dir / "s.txt"}, nullptr, 0, "", true},
        {{dir / "s.txt", "--sync", "--dir=" + noSlash}, nullptr, 0, "", true},
        {{"--dir", noSlash, "--", dir / "-s.txt"}, nullptr, 0, "", true},
        {{"--dir", noSlash, "-"}, &script, 0, "", true},
        {{"--", "-s.txt"}, nullptr, 0, "", true},
        {{"-"},
         &missing,
         1,
         "quondel-run: 標準入力:4: ファイルが見つかりません: none.txt (strsrc)\n",
         false},
        {{"-"},
         &many,
         1,
         "quondel-run: 標準入力: スクリプトのレコードが500を超えています\n",
         false},
        {{"--max-record=4", "-"},
         &script,
         1,
         "quondel-run: 標準入力: レコードが長すぎます（1 番目のレコード、上限 4 バイト）\n",
         false},
        // A look-alike keyword is warned of; the run goes on.
        {{"-d", dir.path(), "-"},
         &typo,
         0,
         "quondel-run: 標準入力:5: 「strpla」はキーワードではありません。「strpls」ですか？\n",
         true},
        {{"-d", dir.path(), "-"},
         &nearMisses,
         0,
         "quondel-run: 標準入力:1: 「 otcode」はキーワードではありません（先頭に空白があります）。"
         "「otcode」ですか？\n"
         "quondel-run: 標準入力:5: 「lincp」はキーワードではありません。「lincpy」ですか？\n"
         "quondel-run: 標準入力: "
         "処理を行うレコードがありません（ファイルを読み書きするキーワードも "
         "delete もないので、実行しても何も変わりません）\n",
         false},
        {{"-x", "s.txt"}, nullptr, 2, "quondel-run: 不明なオプションです：-x\n", false},
        {{"-hx"}, nullptr, 0, "", false},
        {{"--help=yes"}, nullptr, 2, "quondel-run: 不明なオプションです：--help=yes\n", false},
        {{"-d"}, nullptr, 2, "quondel-run: --dir にはフォルダーを指定してください\n", false},
        {{"-d", "", "s.txt"},
         nullptr,
         2,
         "quondel-run: --dir にはフォルダーを指定してください\n",
         false},
        {{"-", "s.txt"}, &script, 2, "quondel-run: スクリプトは一つだけ指定してください\n", false},
        // A dry run writes nothing; --verbose runs as usual.
        {{"-n", "s.txt"}, nullptr, 0, "", false},
        {{"--dry-run", "-"}, &script, 0, "", false},
        {{"-nvd" + noSlash, dir / "s.txt"}, nullptr, 0, "", false},
        {{"-v", "s.txt"}, nullptr, 0, "", true},
        {{"s.txt", "--verbose"}, nullptr, 0, "", true},
        {{"-vd" + noSlash, dir / "s.txt"}, nullptr, 0, "", true},
        {{"--dry-run=yes", "s.txt"},
         nullptr,
         2,
         "quondel-run: 不明なオプションです：--dry-run=yes\n",
         false},
        {{"--verbose=1", "s.txt"},
         nullptr,
         2,
         "quondel-run: 不明なオプションです：--verbose=1\n",
         false},
        {{"-nx", "s.txt"}, nullptr, 2, "quondel-run: 不明なオプションです：-x\n", false},
        // An abbreviation of more than one long option names them; one of
        // only one is that option.
        {{"--d", "s.txt"},
         nullptr,
         2,
         "quondel-run: オプション「--d」はあいまいです（--dir、--dry-run のどちらですか）\n",
         false},
        {{"--ver=1", "s.txt"},
         nullptr,
         2,
         "quondel-run: オプション「--ver」はあいまいです（--verbose、--version のどちらですか）\n",
         false},
        {{"--dr", "s.txt"}, nullptr, 0, "", false},
        {{"--check", "--dry-run", "s.txt"},
         nullptr,
         2,
         "quondel-run: --check は --dry-run、--verbose と一緒には指定できません\n",
         false},
        {{"-v", "--check", "s.txt"},
         nullptr,
         2,
         "quondel-run: --check は --dry-run、--verbose と一緒には指定できません\n",
         false},
    };
    const std::string usage =
        "使い方：quondel-run [--dir フォルダー] [--max-record バイト数] [--jobs 数] [--sync] "
        "[--check] "
        "[--dry-run] [--verbose] [--backup[=simple|numbered]] スクリプト\n"
        "      quondel-run --undo [--dir フォルダー] [--dry-run]\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(commandLine(c.args));
        dir.write("out.txt", "old\n");
        Result r = run(c.args, dir.path(), {}, {c.input, false});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err + (c.status == 2 ? usage : "")) << r.err;
        EXPECT_EQ(dir.read("out.txt"), c.writes ? ">a\n" : "old\n");
    }
}

TEST(CommandLine, CheckListsTheRecordsAndWhatWouldGoWrongAndRunsNothing) {
    ScratchDir dir;
    dir.write("in.txt", "a\n");
    dir.write("a.tmp", "");
    const std::string clean =
        "# 東京を抜き出す\ninfile in.txt\notfile out.txt\nvaluea 東京 \nstrsrc\ndelete *.tmp\n";
    const std::string cleanOut =
        "2 行目 infile 「in.txt」\n3 行目 otfile 「out.txt」\n4 行目 valuea 「東京 」\n"
        "5 行目 strsrc\n6 行目 delete 「*.tmp」\n"
        "6 行目 delete 「*.tmp」は 1 個のファイルを削除します: a.tmp\n問題は見つかりませんでした\n";
    dir.write("clean.txt", clean);
    dir.write("typo.txt", "infile in.txt\notfile out.txt\nvaluae 東京\nstrsrc\n");
    const std::string typoOut =
        "1 行目 infile 「in.txt」\n2 行目 otfile 「out.txt」\n4 行目 strsrc\n"
        "3 行目「valuae」はキーワードではありません。「valuea」ですか？\n"
        "4 行目 strsrc の ValueA が空です（各レコードを、その文字の数だけ書き出します）\n"
        "2 件の問題が見つかりました\n";
    const std::string nothingActs =
        "処理を行うレコードがありません（ファイルを読み書きするキーワードも delete もないので、"
        "実行しても何も変わりません）";
    std::string over;
    for (int i = 0; i < 501; ++i) over += "valuea \x1b[2J\n";
    dir.write("over.txt", over);
    std::string overOut;
    for (int i = 1; i <= 500; ++i) overOut += std::to_string(i) + " 行目 valuea 「\\033[2J」\n";
    overOut +=
        "501 行目 スクリプトのレコードが500を超えています（全部で 501 レコード、501 "
        "番目がこの行です）。このままでは読み込めません\n" +
        nothingActs + "\n2 件の問題が見つかりました\n";
    // A UTF-16 script without its mark, in ASCII, reads as UTF-8: every record
    // is a comment.
    dir.write("u16.txt", convert("UTF-8", "UTF-16BE", "infile in.txt\notfile out.txt\nlincpy\n"));
    const std::string u16Out = nothingActs +
                               "。NUL 文字を含むレコードがあります。文字コードを判別できなかった"
                               "のかもしれません（UTF-16 のスクリプトにはバイト順マークが要ります）"
                               "\n1 件の問題が見つかりました\n";
    struct Case {
        std::vector<std::string> args;
        const std::string* input;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--check", "clean.txt"}, nullptr, 0, cleanOut, ""},
        {{"clean.txt", "--check"}, nullptr, 0, cleanOut, ""},
        {{"--check", "-"}, &clean, 0, cleanOut, ""},
        {{"--check", "--dir", "/", "clean.txt"},
         nullptr,
         1,
         "2 行目 infile 「in.txt」\n3 行目 otfile 「out.txt」\n4 行目 valuea 「東京 」\n"
         "5 行目 strsrc\n6 行目 delete 「*.tmp」\n"
         "5 行目 strsrc の入力ファイル「in.txt」がありません（処理ディレクトリにも、前のレコードの"
         "出力にもありません。実行はここで止まります）\n"
         "6 行目 delete 「*.tmp」に当てはまるファイルがありません（実行はここで止まります）\n"
         "2 件の問題が見つかりました\n",
         ""},
        {{"--check", "typo.txt"}, nullptr, 1, typoOut, ""},
        {{"--check", "over.txt"}, nullptr, 1, overOut, ""},
        {{"--check", "u16.txt"}, nullptr, 1, u16Out, ""},
        {{"--check", "missing.txt"},
         nullptr,
         1,
         "",
         "quondel-run: missing.txt: ファイルが見つかりません\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(commandLine(c.args));
        auto before = quondel::testing::snapshot(dir.path());
        Result r = run(c.args, dir.path(), {}, {c.input, true});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(quondel::testing::snapshot(dir.path()), before);  // nothing written or deleted
    }
}

namespace {

// What a folder shows besides its files' contents: each entry's (and the
// folder's own) type, mode, size and modification time, links not followed.
std::map<std::string, std::string> stamps(const std::string& root) {
    std::map<std::string, std::string> out;
    auto stampOf = [](const std::string& path) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return std::string("<gone>");
        return std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    };
    out["."] = stampOf(root);
    for (const auto& [name, content] : quondel::testing::snapshot(root))
        out[name] = stampOf(root + name);
    return out;
}

// Sets the modification times of `root` and of everything in it to one long
// past, which any write would change.
void backdate(const std::string& root) {
    const timespec past[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
    ::utimensat(AT_FDCWD, root.c_str(), past, AT_SYMLINK_NOFOLLOW);
    for (const auto& [name, content] : quondel::testing::snapshot(root))
        ::utimensat(AT_FDCWD, (root + name).c_str(), past, AT_SYMLINK_NOFOLLOW);
}

// `utf8` in encoding `e`, after its mark when `mark`.
std::string encoded(quondel::Encoding e, std::string_view utf8, bool mark = false) {
    std::string out;
    char32_t bad = 0;
    EXPECT_TRUE(quondel::encodeFromUtf8(e, utf8, out, bad));
    return mark ? std::string(quondel::byteOrderMark(e)) + out : out;
}

// A --verbose report without its times ("（0.012 秒）"), and how many it had.
std::string withoutTimes(const std::string& report, int& times) {
    static const std::regex time("（[0-9]+\\.[0-9]{3} 秒）");
    times = static_cast<int>(
        std::distance(std::sregex_iterator(report.begin(), report.end(), time), {}));
    return std::regex_replace(report, time, "");
}

}  // namespace

TEST(CommandLine, DryRunChangesNothingAndReportsWhatARealRunDoes) {
    // The fixture: an input with a quoted record that holds a line end, a
    // merge file, an output that exists, two files to delete, a link; a
    // CP932 CSV with CR LF, a UTF-16 file with its mark, and CR LF lines the
    // last of which has no line end.
    using quondel::Encoding;
    const std::map<std::string, std::string> files = {
        {"a.csv", "東京,大阪\n\"東京\n駅\",京都\n名古屋\n"},
        {"sj.csv", encoded(Encoding::Cp932, "東京,大阪\r\n名古屋,東京駅\r\n")},
        {"u16.txt", encoded(Encoding::Utf16LE, "東京 本社\n大阪,京都\n東京駅\n", true)},
        {"n.txt", "一\r\n二\r\n三"},
        {"m.txt", "m1\nm2\n"},
        {"old.txt", "old\n"},
        {"x.tmp", "x\n"},
        {"y.tmp", "y\n"},
    };
    struct Case {
        const char* name;
        std::string script;
        int status;
        std::string out;  // the report, without times and the dry run's last line
        std::string err;
        std::string counts = "";  // in the dry run's last line
    } cases[] = {
        {"a chain: outputs read by later records, a merge file written earlier, deletes",
         "infile a.csv\notfile b.txt\nvaluea 東京\nstrsrc\n"
         "infile b.txt\notfile old.txt\nvalueb 大阪\nstrcng\n"
         "mgfile b.txt\ninfile old.txt\notfile d.txt\nmrgdat\n"
         "delete *.tmp\n"
         "infile d.txt\notfile b.txt\nstrsrc\n"
         "delete b.txt\n",
         0,
         "4 行目 strsrc a.csv → b.txt：読み込み 5 レコード、書き出し 2 レコード（18 "
         "バイト、UTF-8、LF）、作成\n"
         "8 行目 strcng b.txt → old.txt：読み込み 3 レコード、書き出し 2 レコード（14 "
         "バイト、UTF-8、LF）、置換\n"
         "12 行目 mrgdat old.txt + b.txt → d.txt：読み込み 5 レコード、書き出し 5 レコード（32 "
         "バイト、UTF-8、LF）、作成\n"
         "13 行目 delete *.tmp：2 個のファイルを削除：x.tmp、y.tmp\n"
         "16 行目 strsrc d.txt → b.txt：読み込み 5 レコード、書き出し 2 レコード（14 "
         "バイト、UTF-8、LF）、置換\n"
         "17 行目 delete b.txt：1 個のファイルを削除：b.txt\n",
         "", "処理 4 件、削除 3 個"},
        {"a file deleted is not found by a later record",
         "infile a.csv\notfile b.txt\nvaluea 東京\nstrsrc\ndelete b.txt\n"
         "infile b.txt\notfile c.txt\nstrsrc\n",
         1,
         "4 行目 strsrc a.csv → b.txt：読み込み 5 レコード、書き出し 2 レコード（18 "
         "バイト、UTF-8、LF）、作成\n"
         "5 行目 delete b.txt：1 個のファイルを削除：b.txt\n",
         "quondel-run: s.txt:8: ファイルが見つかりません: b.txt (strsrc)\n"},
        {"an output written earlier is the same file as the input",
         "infile a.csv\notfile b.txt\nvaluea 京\nstrsrc\ninfile b.txt\notfile b.txt\nstrsrc\n", 1,
         "4 行目 strsrc a.csv → b.txt：読み込み 5 レコード、書き出し 3 レコード（25 "
         "バイト、UTF-8、LF）、作成\n",
         "quondel-run: s.txt:7: ファイルは既に開かれています: b.txt (strsrc)\n"},
        {"a merge file written earlier is the output",
         "infile a.csv\notfile b.txt\nvaluea 京\nstrsrc\nmgfile b.txt\nmrgdat\n", 1,
         "4 行目 strsrc a.csv → b.txt：読み込み 5 レコード、書き出し 3 レコード（25 "
         "バイト、UTF-8、LF）、作成\n",
         "quondel-run: s.txt:6: ファイルは既に開かれています: b.txt (mrgdat)\n"},
        {"a deleted link is gone, its target stays",
         "delete link.csv\ninfile a.csv\notfile c.txt\nvaluea 名古屋\nstrsrc\ninfile link.csv\n"
         "strsrc\n",
         1,
         "1 行目 delete link.csv：1 個のファイルを削除：link.csv\n"
         "5 行目 strsrc a.csv → c.txt：読み込み 5 レコード、書き出し 1 レコード（10 "
         "バイト、UTF-8、LF）、作成\n",
         "quondel-run: s.txt:7: ファイルが見つかりません: link.csv (strsrc)\n"},
        {"a name deleted and written again is created, and deleted again",
         "delete x.tmp\ninfile link.csv\notfile x.tmp\nvaluea 大阪\nstrsrc\ndelete *.tmp\n"
         "infile x.tmp\notfile c.txt\nstrsrc\n",
         1,
         "1 行目 delete x.tmp：1 個のファイルを削除：x.tmp\n"
         "5 行目 strsrc link.csv → x.tmp：読み込み 5 レコード、書き出し 1 レコード（7 "
         "バイト、UTF-8、LF）、作成\n"
         "6 行目 delete *.tmp：2 個のファイルを削除：x.tmp、y.tmp\n",
         "quondel-run: s.txt:9: ファイルが見つかりません: x.tmp (strsrc)\n"},
        {"the line keywords count lines, the others records, in CP932 and UTF-16",
         "infile sj.csv\notfile l1.txt\nvaluea 東京\nlinsrc\n"
         "infile sj.csv\notfile s1.txt\nstrsrc\n"
         "infile u16.txt\notfile l2.txt\nvalueb 横浜\nlincng\n"
         "infile u16.txt\notfile s2.txt\nstrcng\n"
         "mgfile sj.csv\ninfile u16.txt\notfile j.txt\nmrgdat\n"
         "infile u16.txt\notfile c.txt\nlincpy\n",
         0,
         "4 行目 linsrc sj.csv → l1.txt：読み込み 2 行、書き出し 2 行（26 "
         "バイト、CP932、CRLF）、作成\n"
         "7 行目 strsrc sj.csv → s1.txt：読み込み 4 レコード、書き出し 2 レコード（14 "
         "バイト、CP932、CRLF）、作成\n"
         "11 行目 lincng u16.txt → l2.txt：読み込み 3 行、書き出し 3 行（34 バイト、UTF-16LE BOM "
         "付き、"
         "LF）、作成\n"
         "14 行目 strcng u16.txt → s2.txt：読み込み 4 レコード、書き出し 2 レコード（22 "
         "バイト、UTF-16LE BOM 付き、LF）、作成\n"
         "18 行目 mrgdat u16.txt + sj.csv → j.txt：読み込み 8 レコード、書き出し 8 レコード（62 "
         "バイト、UTF-16LE BOM 付き、LF）、作成\n"
         "21 行目 lincpy u16.txt → c.txt：読み込み 3 行、書き出し 3 行（34 バイト、UTF-16LE BOM "
         "付き、"
         "LF）、作成\n",
         "", "処理 6 件、削除 0 個"},
        {"lines: a quoted line end is one, a last line without one is one, CR LF kept",
         "infile a.csv\notfile c.txt\nlincpy\n"
         "infile n.txt\notfile d.txt\nvaluea 二\nvalueb 2\nlincng\n"
         "infile d.txt\notfile old.txt\nvaluea 三\nstrsrc\n",
         0,
         "3 行目 lincpy a.csv → c.txt：読み込み 4 行、書き出し 4 行（44 バイト、UTF-8、LF）、作成\n"
         "8 行目 lincng n.txt → d.txt：読み込み 3 行、書き出し 3 行（13 "
         "バイト、UTF-8、CRLF）、作成\n"
         "12 行目 strsrc d.txt → old.txt：読み込み 3 レコード、書き出し 1 レコード（5 "
         "バイト、UTF-8、CRLF）、置換\n",
         "", "処理 3 件、削除 0 個"},
        {"the encoding and line end the script chose",
         "infile sj.csv\notfile u.txt\notcode utf-8-bom\notline lf\nlincpy\n"
         "infile u.txt\notfile v.txt\nmgfile m.txt\notcode\notline cr\nmrgdat\n",
         0,
         "5 行目 lincpy sj.csv → u.txt：読み込み 2 行、書き出し 2 行（37 バイト、UTF-8 BOM 付き、"
         "LF）、作成\n"
         "11 行目 mrgdat u.txt + m.txt → v.txt：読み込み 6 レコード、書き出し 6 レコード（43 "
         "バイト、UTF-8 BOM 付き、CR）、作成\n",
         "", "処理 2 件、削除 0 個"},
        {"a pattern: a line per file, into a folder a dry run does not make but later records "
         "read",
         "infile *.tmp\notfile out/\nlincpy\ninfile out/*.tmp\notfile out/*.txt\nlincpy\n"
         "infile out/y.txt\notfile c.txt\nlincpy\ndelete out/*.tmp\n",
         0,
         "3 行目 lincpy [1/2] x.tmp → out/x.tmp：読み込み 1 行、書き出し 1 行（2 バイト、UTF-8、"
         "LF）、作成\n"
         "3 行目 lincpy [2/2] y.tmp → out/y.tmp：読み込み 1 行、書き出し 1 行（2 バイト、UTF-8、"
         "LF）、作成\n"
         "6 行目 lincpy [1/2] out/x.tmp → out/x.txt：読み込み 1 行、書き出し 1 行（2 バイト、"
         "UTF-8、LF）、作成\n"
         "6 行目 lincpy [2/2] out/y.tmp → out/y.txt：読み込み 1 行、書き出し 1 行（2 バイト、"
         "UTF-8、LF）、作成\n"
         "9 行目 lincpy out/y.txt → c.txt：読み込み 1 行、書き出し 1 行（2 バイト、UTF-8、LF）、"
         "作成\n"
         "10 行目 delete out/*.tmp：2 個のファイルを削除：out/x.tmp、out/y.tmp\n",
         "", "処理 5 件、削除 2 個"},
        {"a pattern written in place", "infile *.tmp\notfile *.tmp\nlincpy\n", 1, "",
         "quondel-run: s.txt:3: 出力ファイル「x.tmp」は入力ファイル「x.tmp」と同じファイルです"
         "（どのファイルも書き出していません） (lincpy)\n"},
        {"nothing to delete", "delete *.none\n", 1, "",
         "quondel-run: s.txt:1: ファイルが見つかりません: *.none (delete *.none)\n"},
        {"a missing input", "infile none.csv\notfile c.txt\nstrsrc\n", 1, "",
         "quondel-run: s.txt:3: ファイルが見つかりません: none.csv (strsrc)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dry, real;
        for (const ScratchDir* d : {&dry, &real}) {
            for (const auto& [name, content] : files) d->write(name, content);
            d->write("s.txt", c.script);
            ASSERT_EQ(::symlink("a.csv", (*d / "link.csv").c_str()), 0);
        }
        backdate(dry.path());
        const auto contents = quondel::testing::snapshot(dry.path());
        const auto before = stamps(dry.path());

        Result d = run({"--dry-run", "s.txt"}, dry.path(), {}, {nullptr, true});
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.err, c.err);
        // The same report, then a last line that says nothing was changed.
        EXPECT_EQ(d.out,
                  c.out + (c.status == 0 ? "試し実行のため、ファイルは何も変更していません（" +
                                               c.counts + "）\n"
                                         : ""));
        EXPECT_EQ(quondel::testing::snapshot(dry.path()), contents);
        EXPECT_EQ(stamps(dry.path()), before);

        Result r = run({"--verbose", "s.txt"}, real.path(), {}, {nullptr, true});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        int times = 0;
        EXPECT_EQ(withoutTimes(r.out, times), c.out);
        EXPECT_EQ(times, std::count(c.out.begin(), c.out.end(), '\n'));
    }
}

namespace {

TEST(CommandLine, StandardInputAndOutputFromAPipeOrAFileAndWhatTheyRefuse) {
    ScratchDir dir;
    const std::string sj = convert("UTF-8", "CP932", "ﾃｽ,東京\r\n\"a\r\nb\",c\r\n");
    dir.write("in.csv", sj);
    dir.write("m.csv", "大阪\n");
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> options;
        int status;
        std::string out;  // standard output
        std::string err;  // the whole of standard error
    } cases[] = {
        {"copied as it is", "infile -\notfile -\nlincpy\n", {}, 0, sj, ""},
        {"named CP932 into UTF-8",
         "incode cp932\notcode utf-8\notline lf\ninfile -\notfile -\nlincpy\n",
         {},
         0,
         "ﾃｽ,東京\n\"a\nb\",c\n",
         ""},
        {"records",
         "infile -\notfile -\nvaluea 東京\nstrsrc\n",
         {},
         0,
         convert("UTF-8", "CP932", "東京\r\n"),
         ""},
        {"the merge file from standard input",
         "infile m.csv\nmgfile -\notfile -\notcode utf-8\nlinmrg\n",
         {},
         0,
         "大阪\nﾃｽ,東京\n\"a\nb\",c\n",
         ""},
        {"--verbose to standard error beside the data",
         "infile -\notfile out.csv\nlincpy\ninfile out.csv\notfile -\nlincpy\n",
         {"-v"},
         0,
         sj,
         "3 行目 lincpy - → out.csv\n6 行目 lincpy out.csv → -\n"},
        {"a dry run writes no data",
         "infile -\notfile -\nlincpy\n",
         {"-n"},
         0,
         "3 行目 lincpy - → -\n"
         "試し実行のため、ファイルは何も変更していません（処理 1 件、削除 0 個）\n",
         ""},
        {"read twice",
         "infile -\notfile a.csv\nlincpy\notfile b.csv\nlincpy\n",
         {},
         1,
         "",
         "quondel-run: s.txt:5: 標準入力（-）はこの実行で既に読んでいます（一回の実行で一度だけ"
         "読めます）: - (lincpy)\n"},
        {"input and merge file both",
         "infile -\nmgfile -\notfile -\nmrgdat\n",
         {},
         1,
         "",
         "quondel-run: s.txt:4: 標準入力（-）はこの実行で既に読んでいます（一回の実行で一度だけ"
         "読めます）: - (mrgdat)\n"},
        {"delete -",
         "delete -\n",
         {},
         1,
         "",
         "quondel-run: s.txt:1: - （標準入力・標準出力）は削除できません: - (delete -)\n"},
        // "ﾃｽ" is C3 BD, UTF-8 as well; "東" is not.
        {"bytes outside the named encoding",
         "incode utf-8\ninfile -\notfile -\nlincpy\n",
         {},
         1,
         "",
         "quondel-run: s.txt:4: 不正なバイト列があります（UTF-8、オフセット 3）: 標準入力 "
         "(lincpy)\n"},
    };
    for (const auto& c : cases) {
        for (bool pipe : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (pipe ? ", from a pipe" : ", from a file"));
            dir.write("s.txt", c.script);
            ::unlink((dir / "out.csv").c_str());
            std::vector<std::string> args = c.options;
            args.push_back("s.txt");
            Streams streams;
            streams.captureOutput = true;
            if (pipe)
                streams.input = &sj;
            else
                streams.inputFile = dir / "in.csv";
            Result r = run(args, dir.path(), {}, streams);
            EXPECT_EQ(r.status, c.status);
            // The report lines without their counts: what matters is where they go.
            std::regex counts("：読み込み[^\n]*");
            EXPECT_EQ(std::regex_replace(r.out, counts, ""), c.out);
            EXPECT_EQ(std::regex_replace(r.err, counts, ""), c.err);
        }
    }

    // A script from standard input cannot read it again.
    const std::string script = "infile -\notfile -\nlincpy\n";
    Streams fromPipe;
    fromPipe.input = &script;
    Result r = run({"-"}, dir.path(), {}, fromPipe);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quondel-run: 標準入力:3: スクリプトを標準入力から読んだので、標準入力（-）は入力"
              "ファイルにできません: - (lincpy)\n");
}

TEST(CommandLine, StandardOutputKeepsWhatWasWrittenWhenThePassFailsAndIsNeverTheInput) {
    ScratchDir dir;
    // Three MiB of lines, then a byte that is not UTF-8: the first blocks are
    // written out before the reading gets there.
    std::string in;
    while (in.size() < (std::size_t{3} << 20)) in += "0123456789,abcdefghij\n";
    const std::size_t bad = in.size();
    in += "\xFF\n";
    dir.write("in.csv", in);
    dir.write("s.txt", "incode utf-8\ninfile in.csv\notfile -\nlincpy\n");
    Streams toFile;
    toFile.outputFile = dir / "got.csv";
    Result r = run({"s.txt"}, dir.path(), {}, toFile);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quondel-run: s.txt:4: 不正なバイト列があります（UTF-8、オフセット " +
                         std::to_string(bad) + "）: in.csv (lincpy)\n");
    const std::string got = dir.read("got.csv");
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(in.compare(0, got.size(), got), 0) << "not a prefix of the input";

    // A write that fails: exit status 1, the reason named.
    Streams full;
    full.outputFile = "/dev/full";
    dir.write("s.txt", "infile in.csv\notfile -\nlincpy\n");
    r = run({"s.txt"}, dir.path(), {}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "quondel-run: s.txt:3: ファイルに書き込めません（ディスクの空き容量が足りません）: "
              "標準出力 (lincpy)\n");

    // Standard output appended to the file being read, by name or as standard
    // input: refused before anything is written.
    dir.write("a.csv", "a\n");
    for (const char* script :
         {"infile a.csv\notfile -\nlincpy\n", "infile -\notfile -\nlincpy\n"}) {
        SCOPED_TRACE(script);
        dir.write("s.txt", script);
        Streams same;
        same.inputFile = dir / "a.csv";
        same.outputFile = dir / "a.csv";
        r = run({"s.txt"}, dir.path(), {}, same);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ファイルは既に開かれています: 標準出力"), std::string::npos) << r.err;
        EXPECT_EQ(dir.read("a.csv"), "a\n");
    }
}

}  // namespace

TEST(CommandLine, BackupsFromTheOptionOrTheEnvironmentAndUndoOfTheLastRun) {
    ScratchDir dir, state;
    const std::string stateVar = "XDG_STATE_HOME=" + state.path();
    dir.write("in.txt", "x1\ny\n");
    dir.write("s.txt", "infile in.txt\notfile out.txt\nvaluea x\nstrsrc\ndelete *.log\n");
    struct Case {
        std::vector<std::string> args, env;
        std::vector<std::string> backups;  // the names besides the run's own
    };
    const Case cases[] = {
        {{"s.txt"}, {}, {}},
        {{"--backup", "s.txt"}, {}, {"gone.log~", "out.txt~"}},
        {{"s.txt"}, {"QUONDEL_BACKUP=numbered"}, {"gone.log.~1~", "out.txt.~1~"}},
        {{"--backup=simple", "s.txt"}, {"QUONDEL_BACKUP=numbered"}, {"gone.log~", "out.txt~"}},
        {{"--backup=none", "s.txt"}, {"QUONDEL_BACKUP=simple"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(commandLine(c.args, c.env));
        for (const auto& name : dir.list())
            if (name != "in.txt" && name != "s.txt") std::filesystem::remove_all(dir / name);
        dir.write("out.txt", "old\n");
        dir.write("gone.log", "log\n");
        auto env = c.env;
        env.push_back(stateVar);
        Result r = run(c.args, dir.path(), env);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> names{".quondel-undo", "in.txt", "out.txt", "s.txt"};
        names.insert(names.end(), c.backups.begin(), c.backups.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.list(), names);
        for (const auto& b : c.backups)
            EXPECT_EQ(dir.read(b), b.starts_with("out") ? "old\n" : "log\n");

        r = run({"--undo", "--dry-run"}, dir.path(), {stateVar}, {.captureOutput = true});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("out.txt"), "x1\n");
        r = run({"--undo"}, dir.path(), {stateVar}, {.captureOutput = true});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
                  std::to_string(2 + c.backups.size()) + " 個のファイルを元に戻しました\n")
            << r.out;
        EXPECT_NE(r.out.find("復元：out.txt\n"), std::string::npos) << r.out;
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"gone.log", "in.txt", "out.txt", "s.txt"}));
        EXPECT_EQ(dir.read("out.txt"), "old\n");
        EXPECT_EQ(dir.read("gone.log"), "log\n");
        r = run({"--undo"}, dir.path(), {stateVar});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "quondel-run: 元に戻せる実行の記録がありません: .\n");
    }
    // A dry run records nothing to undo; usage errors change nothing either.
    ASSERT_EQ(run({"--dry-run", "s.txt"}, dir.path(), {stateVar}).status, 0);
    EXPECT_EQ(run({"--undo"}, dir.path(), {stateVar}).status, 1);
    Result r = run({"--backup=all", "s.txt"}, dir.path(), {stateVar});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with(
        "quondel-run: --backup には simple、numbered、none のどれかを指定してください\n"))
        << r.err;
    EXPECT_EQ(run({"--undo", "s.txt"}, dir.path(), {stateVar}).status, 2);
    EXPECT_EQ(dir.read("out.txt"), "old\n");
}
