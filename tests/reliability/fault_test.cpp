// Faults injected into real runs of quondel-run and of the engine: a write
// that fails part-way, a run killed mid-pass, files it may not read or write,
// folders where files are expected, an input that changes size while it is
// read, and an output folder swapped for a link during a pass. Each must end in a clear error (or a
// clean result) and leave the files as they were.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/atomic_output.h"
#include "engine/script/loaded_script.h"
#include "engine/script/runner.h"
#include "engine/script/script_loader.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"
#include "test_support.h"

using quondel::testing::ScratchDir;
using quondel::testing::snapshot;
using Names = std::vector<std::string>;

namespace {

std::string runnerPath() {
    const char* p = std::getenv("QUONDEL_RUN");
    return p ? p : "";
}

struct ChildOptions {
    rlim_t fileSizeLimit = RLIM_INFINITY;
    rlim_t addressSpaceLimit = RLIM_INFINITY;
    bool asUnprivileged = false;      // run as "nobody" (only when we are root)
    const char* maxRecord = nullptr;  // --max-record, when given
    const char* jobs = nullptr;       // --jobs, when given
};

struct Child {
    pid_t pid = -1;
    std::string errPath;
};

// Starts quondel-run --dir DIR DIR/script.txt; its standard error goes to a
// file outside DIR.
Child startRunner(const ScratchDir& dir, const ChildOptions& o, const std::string& errPath) {
    Child c{-1, errPath};
    uid_t uid = 0;
    gid_t gid = 0;
    if (o.asUnprivileged) {
        const passwd* pw = ::getpwnam("nobody");
        if (!pw) {
            c.pid = -1;
            return c;
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    const std::string exe = runnerPath(), script = dir / "script.txt";
    c.pid = ::fork();
    if (c.pid == 0) {
        int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd >= 0) ::dup2(fd, STDERR_FILENO);
        if (o.asUnprivileged &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        rlimit lim{o.fileSizeLimit, o.fileSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        rlimit as{o.addressSpaceLimit, o.addressSpaceLimit};
        ::setrlimit(RLIMIT_AS, &as);
        std::vector<const char*> argv{exe.c_str()};
        if (o.maxRecord) argv.insert(argv.end(), {"--max-record", o.maxRecord});
        if (o.jobs) argv.insert(argv.end(), {"--jobs", o.jobs});
        argv.insert(argv.end(), {"--dir", dir.path().c_str(), script.c_str(), nullptr});
        ::execv(exe.c_str(), const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    return c;
}

struct Result {
    int status = -1;  // exit status, or -signal
    std::string err;
};

Result waitFor(const Child& c) {
    Result r;
    if (c.pid <= 0) {
        r.err = "the child was not started (no user \"nobody\", or fork failed)";
        return r;
    }
    int st = 0;
    ::waitpid(c.pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    quondel::testing::readWhole(c.errPath, r.err);
    return r;
}

std::string hostName() {
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

// ".out.txt.quondel-tmp-HOST-PID-XXXXXX", written by the process `pid` here.
bool isTemporaryOf(const std::string& name, const std::string& output, pid_t pid) {
    const std::string prefix =
        "." + output + quondel::kTempMarker + hostName() + "-" + std::to_string(pid) + "-";
    return name.rfind(prefix, 0) == 0 &&
           std::regex_match(name.substr(prefix.size()), std::regex("[A-Za-z0-9]{6}"));
}

// 40 000 records of about 25 bytes: 1 MB, copied by the script below.
std::string numberedLines(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += "record number " + std::to_string(i) + " of many\n";
    return s;
}
const char* kCopyScript = "infile in.txt\notfile out.txt\nvaluea \nvalueb F\nstrpls\n";

}  // namespace

class RunnerFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (runnerPath().empty()) GTEST_SKIP() << "QUONDEL_RUN is not set";
    }
    // The folder for stderr captures, apart from the folder under test.
    ScratchDir logs;
};

TEST_F(RunnerFaults, WriteFailingPartWayKeepsTheOldOutputAndLeavesNoTemporary) {
    // On one thread, and in chunks whose output goes to the file on a thread
    // of its own.
    for (bool chunks : {false, true})
        for (bool existed : {true, false}) {
            SCOPED_TRACE(std::string(chunks ? "in chunks, " : "") +
                         (existed ? "output existed" : "no output before"));
            ScratchDir dir;
            dir.write("in.txt", numberedLines(0, chunks ? 480'000 : 120'000));  // about 3 or 12 MB
            dir.write("script.txt", kCopyScript);
            if (existed) dir.write("out.txt", "old content\n");
            const auto before = snapshot(dir.path());

            ChildOptions o;
            // The second block write is cut short; in chunks, a chunk's.
            o.fileSizeLimit = chunks ? 4 * 1024 * 1024 + 100 : 512 * 1024 + 100;
            if (chunks) o.jobs = "4";
            Result r = waitFor(startRunner(dir, o, logs / "err"));
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(
                r.err.find("script.txt:5: ファイルに書き込めません（ファイルが大きすぎます）: " +
                           (dir / "out.txt")),
                std::string::npos)
                << r.err;
            EXPECT_EQ(snapshot(dir.path()), before);
        }
}

TEST_F(RunnerFaults, RunningOutOfMemoryIsAClearErrorThatKeepsTheOldOutput) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under AddressSanitizer or ThreadSanitizer the program needs far more "
                    "address space than the limit this test sets";
#endif
    for (const char* first : {"x", "\""}) {
        for (bool existed : {true, false}) {
            SCOPED_TRACE(std::string(*first == '"' ? "quoted" : "unquoted") +
                         (existed ? ", output existed" : ", no output before"));
            ScratchDir dir;
            // One record of 200 MiB without a line end, below the record limit
            // but above what the child may allocate (a sparse file: no disk is
            // used, and NUL bytes are text).
            int fd = ::open((dir / "in.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, first, 1), 1);
            ASSERT_EQ(::ftruncate(fd, off_t{200} << 20), 0);
            ::close(fd);
            dir.write("script.txt", "infile in.txt\notfile out.txt\nvaluea q\nstrsrc\n");
            if (existed) dir.write("out.txt", "old content\n");

            ChildOptions o;
            o.addressSpaceLimit = rlim_t{64} << 20;
            Result r = waitFor(startRunner(dir, o, logs / "err"));
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find("script.txt:4: メモリが足りません (strsrc)\n"), std::string::npos)
                << r.err;
            Names want = {"in.txt", "script.txt"};
            if (existed) want.push_back("out.txt");
            std::sort(want.begin(), want.end());
            EXPECT_EQ(dir.list(), want);
            if (existed) {
                EXPECT_EQ(dir.read("out.txt"), "old content\n");
            }
        }
    }
}

TEST_F(RunnerFaults, LongTextNeedsLittleMoreMemoryThanItself) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "under AddressSanitizer or ThreadSanitizer the program needs far more "
                    "address space than the limits this test sets";
#endif
    {
        // A line of 48 MiB, copied under a limit of 160 MiB: a buffer that
        // grew by zeroed copies held about four times the line on its way.
        ScratchDir dir;
        const std::string line = std::string(std::size_t{48} << 20, 'x') + "\n";
        dir.write("in.txt", line);
        dir.write("script.txt", "infile in.txt\notfile out.txt\nlincpy\n");
        ChildOptions o;
        o.addressSpaceLimit = rlim_t{160} << 20;
        Result r = waitFor(startRunner(dir, o, logs / "err"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(dir.read("out.txt") == line);
    }
    // 200 MiB without a line end against a limit of 64 MiB on a record,
    // under 130 MiB of memory: the error is the record's, not a lack of
    // memory (the text read is let go before the file is read again to
    // number the record).
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"infile in.txt\notfile out.txt\nvaluea q\nstrsrc\n",
         "script.txt:4: レコードが長すぎます（1 番目のレコード、上限 67108864 バイト）"},
        {"infile in.txt\notfile out.txt\nlincpy\n",
         "script.txt:3: 行が長すぎます（1 行目、上限 67108864 バイト）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ScratchDir dir;
        int fd = ::open((dir / "in.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{200} << 20), 0);
        ::close(fd);
        dir.write("script.txt", c.script);
        ChildOptions o;
        o.addressSpaceLimit = rlim_t{130} << 20;
        o.maxRecord = "67108864";
        Result r = waitFor(startRunner(dir, o, logs / "err"));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(dir.list(), (Names{"in.txt", "script.txt"}));
    }
}

// Bytes the process has written so far (0 when it cannot be read).
std::uint64_t bytesWritten(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:") return value;
    return 0;
}

// A run of the folder's script.txt by the engine in a child process that is
// held mid-pass: once the process has written `bytes`, its host tells the
// parent and waits to be killed instead of answering whether to cancel.
struct HeldRun {
    pid_t pid = -1;
    bool held = false;  // false: the child ended, or the bound passed, first
};

HeldRun startHeldRun(const ScratchDir& dir, std::uint64_t bytes) {
    struct HoldingHost : quondel::testing::RecordingHost {
        HoldingHost(const std::string& folder, std::uint64_t b, int fd)
            : RecordingHost(folder), bytes(b), tell(fd) {}
        bool cancelRequested() override {
            if (bytesWritten(::getpid()) >= bytes) {
                const char c = 1;
                if (::write(tell, &c, 1) == 1)
                    for (;;) ::pause();
            }
            return false;
        }
        std::uint64_t bytes;
        int tell;
    };
    int fds[2];
    if (::pipe(fds) != 0) return {};
    HeldRun run;
    run.pid = ::fork();
    if (run.pid == 0) {
        ::close(fds[0]);
        try {
            quondel::LoadedScript module;
            quondel::loadScript(module, dir / "script.txt");
            HoldingHost host(dir.path(), bytes, fds[1]);
            quondel::runScript(module, host);
        } catch (...) {
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c;
    run.held = run.pid > 0 && ::poll(&p, 1, 60'000) == 1 && ::read(fds[0], &c, 1) == 1;
    ::close(fds[0]);
    return run;
}

// Whether the folder's file system has unnamed files, in which the engine
// writes a pass until it is complete.
bool hasUnnamedFiles(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

TEST_F(RunnerFaults, KilledMidPassLeavesTheOldOutputAndNoPartialFile) {
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "output existed" : "no output before");
        ScratchDir dir;
        // Each record of 1000 characters gives 1000 records of 1001: about
        // 2 GB of output from 2 MB of input, far more than is written before
        // the run is held and killed.
        std::string in;
        for (int i = 0; i < 2000; ++i)
            in += std::string(1000, static_cast<char>('a' + i % 26)) + "\n";
        dir.write("in.txt", in);
        dir.write("script.txt", "infile in.txt\notfile out.txt\nvaluea \nvalueb x\nstrcng\n");
        if (existed) dir.write("out.txt", "old content\n");

        HeldRun run = startHeldRun(dir, 8u << 20);
        ASSERT_GT(run.pid, 0);
        ::kill(run.pid, SIGKILL);
        int st = 0;
        ::waitpid(run.pid, &st, 0);
        ASSERT_TRUE(run.held) << "the pass did not write 8 MiB";
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);

        Names want = {"in.txt", "script.txt"};
        if (existed) want.push_back("out.txt");
        Names left = dir.list();
        if (!hasUnnamedFiles(dir.path())) {
            // There the temporary has its name from the start and stays behind,
            // recognisable by that name.
            auto temp = std::find_if(left.begin(), left.end(), [&](const std::string& n) {
                return isTemporaryOf(n, "out.txt", run.pid);
            });
            ASSERT_NE(temp, left.end());
            left.erase(temp);
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(left, want);
        if (existed) {
            EXPECT_EQ(dir.read("out.txt"), "old content\n");
        }

        // The next pass writing that output runs as usual.
        dir.write("in.txt", "ab\n");
        Result r = waitFor(startRunner(dir, {}, logs / "err"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("out.txt"), "xab\naxb\n");
    }
}

struct UnusableCase {
    const char* name;
    std::function<void(const ScratchDir&)> setup;
    std::string script;
    std::string what;  // the error text
    std::string path;  // the file named, relative to the folder
};

// Runs the case in a folder holding in.txt, out.txt and sub/inner.txt; the run
// must fail at script line 3 naming the file, and change nothing.
void expectClearErrorAndNoChange(const UnusableCase& c, const ChildOptions& o,
                                 const ScratchDir& logs) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ::chmod(dir.path().c_str(), 0777);  // reachable by an unprivileged child
    dir.write("in.txt", "data\n");
    dir.write("out.txt", "old\n");
    ::mkdir((dir / "sub").c_str(), 0777);
    dir.write("sub/inner.txt", "inside\n");
    dir.write("script.txt", c.script);
    for (const char* f : {"in.txt", "out.txt", "script.txt", "sub/inner.txt"})
        ::chmod((dir / f).c_str(), 0666);
    c.setup(dir);
    const auto before = snapshot(dir.path());

    Result r = waitFor(startRunner(dir, o, logs / "err"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("script.txt:3: " + c.what + ": " + (dir / c.path)), std::string::npos)
        << r.err;
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(RunnerFaults, FoldersAndPipesWhereFilesAreExpectedAreClearErrorsThatChangeNothing) {
    // A named pipe with no writer would block a plain open or read forever.
    auto pipe = [](const ScratchDir& d) { ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0666), 0); };
    const UnusableCase cases[] = {
        {"input that is a named pipe", pipe, "infile pipe\notfile out.txt\nstrsrc\n",
         "通常のファイルではありません", "pipe"},
        {"output name that is a named pipe", pipe, "infile in.txt\notfile pipe\nstrsrc\n",
         "通常のファイルではありません", "pipe"},
        {"input that is a folder", [](const ScratchDir&) {}, "infile sub\notfile out.txt\nstrsrc\n",
         "ファイルではなくフォルダーです", "sub"},
        {"output name that is a folder", [](const ScratchDir&) {},
         "infile in.txt\notfile sub\nstrsrc\n", "ファイルではなくフォルダーです", "sub"},
    };
    for (const auto& c : cases) expectClearErrorAndNoChange(c, {}, logs);
}

TEST_F(RunnerFaults, MissingPermissionsAreClearErrorsThatChangeNothing) {
    ChildOptions o;
    if (::geteuid() == 0) {
        // Root reads and writes anything: drop to "nobody" in the child, when
        // that user exists and can reach the program and a scratch folder.
        o.asUnprivileged = true;
        ::chmod(logs.path().c_str(), 0777);
        ScratchDir probe;
        ::chmod(probe.path().c_str(), 0777);
        probe.write("script.txt", "");
        ::chmod((probe / "script.txt").c_str(), 0666);
        Result r = waitFor(startRunner(probe, o, logs / "err"));
        if (r.status != 0)
            GTEST_SKIP() << "running as root and cannot run " << runnerPath()
                         << " as the user \"nobody\" (exit " << r.status << "): " << r.err;
    }
    const UnusableCase cases[] = {
        {"unreadable input", [](const ScratchDir& d) { ::chmod((d / "in.txt").c_str(), 0); },
         "infile in.txt\notfile out.txt\nstrsrc\n", "ファイルにアクセスする権限がありません",
         "in.txt"},
        {"read-only output folder",
         [](const ScratchDir& d) {
             ::mkdir((d / "ro").c_str(), 0755);
             d.write("ro/out.txt", "old in ro\n");
             ::chmod((d / "ro/out.txt").c_str(), 0666);  // the file may be written, not the folder
             ::chmod((d / "ro").c_str(), 0555);
         },
         "infile in.txt\notfile ro/out.txt\nstrsrc\n",
         "ファイルを作成できません（権限がありません）", "ro/out.txt"},
    };
    for (const auto& c : cases) expectClearErrorAndNoChange(c, o, logs);
}

namespace {

// A host that, at a chosen progress report, runs an action on the input.
class MeddlingHost : public quondel::RunHost {
public:
    MeddlingHost(std::string dir, int at, std::function<void()> act)
        : dir_(std::move(dir)), at_(at), act_(std::move(act)) {}
    std::string processingDirectory() override { return dir_; }
    void showStatus(const std::string&) override {}
    void progress(const quondel::RunProgress&) override {
        if (++calls_ == at_) act_();
    }
    int calls() const { return calls_; }

private:
    std::string dir_;
    int at_, calls_ = 0;
    std::function<void()> act_;
};

}  // namespace

TEST(InputChangingSize, APassReadsTheInputAsItWasWhenOpened) {
    // The first report comes when the pass starts, the second after the first
    // 1 MiB block has been read.
    const std::string first = numberedLines(0, 120'000);  // about 3 MB
    const std::string more = numberedLines(120'000, 200'000);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        const char* error;  // "" when the pass completes
    } cases[] = {
        {"grows: the bytes appended are not read",
         [&](const std::string& p) {
             int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
             ::close(fd);
         },
         ""},
        {"shrinks after the part read",
         [&](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 2'000'000), 0); },
         quondel::texts::kInputShrank},
        {"emptied, as a log copied and truncated",
         [&](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); },
         quondel::texts::kInputShrank},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        dir.write("in.txt", first);
        dir.write("out.txt", "old\n");
        dir.write("script.txt", kCopyScript);
        quondel::LoadedScript module;
        quondel::loadScript(module, dir / "script.txt");
        MeddlingHost host(dir.path(), 2, [&] { c.change(dir / "in.txt"); });
        std::string error;
        try {
            quondel::runScript(module, host);
        } catch (const quondel::ScriptError& e) {
            EXPECT_EQ(e.path(), dir / "in.txt");
            error = e.message();
        }
        EXPECT_GE(host.calls(), 2);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(dir.read("out.txt") == (*c.error ? "old\n" : first));
        EXPECT_EQ(dir.list(), (Names{"in.txt", "out.txt", "script.txt"}));
    }
}

TEST(OutputFolderSwapped, ThePassWritesIntoTheFolderItChecked) {
    // While the pass runs, someone who may write in the processing folder
    // moves "sub" away and puts a link to "other" in its place.
    const std::string content = numberedLines(0, 120'000);  // about 3 MB
    ScratchDir dir;
    dir.write("in.txt", content);
    dir.write("script.txt", "infile in.txt\notfile sub/out.txt\nvaluea \nvalueb F\nstrpls\n");
    for (const char* f : {"sub", "other"}) ::mkdir((dir / f).c_str(), 0755);
    dir.write("sub/out.txt", "mine\n");
    dir.write("other/out.txt", "theirs\n");
    quondel::LoadedScript module;
    quondel::loadScript(module, dir / "script.txt");
    MeddlingHost host(dir.path(), 2, [&] {
        ASSERT_EQ(::rename((dir / "sub").c_str(), (dir / "sub.moved").c_str()), 0);
        ASSERT_EQ(::symlink("other", (dir / "sub").c_str()), 0);
    });
    ASSERT_NO_THROW(quondel::runScript(module, host));
    ASSERT_GE(host.calls(), 2);
    auto after = snapshot(dir.path());
    EXPECT_EQ(after["other/out.txt"], "theirs\n");
    EXPECT_EQ(after["sub"], "-> other");
    std::string written;
    ASSERT_TRUE(quondel::testing::readWhole(dir / "sub.moved/out.txt", written));
    EXPECT_TRUE(written == content);
    EXPECT_EQ(after.size(),
              7u);  // in.txt, script.txt, other, other/out.txt, sub, sub.moved, its out.txt
}

TEST(NamedTemporaryFaults, TheTemporaryOfAKilledRunIsRemovedByTheNextRun) {
    // As on a file system without unnamed files: the temporary has its name
    // from the start, and a killed run leaves it behind.
    ScratchDir dir;
    std::string in;
    for (int i = 0; i < 2000; ++i) in += std::string(1000, static_cast<char>('a' + i % 26)) + "\n";
    dir.write("in.txt", in);
    dir.write("out.txt", "old content\n");
    dir.write("script.txt", "infile in.txt\notfile out.txt\nvaluea \nvalueb x\nstrcng\n");
    quondel::namedTemporariesOnly = true;
    auto runOnce = [&] {
        quondel::LoadedScript module;
        quondel::testing::RecordingHost host(dir.path());
        quondel::loadScript(module, dir / "script.txt");
        quondel::runScript(module, host);
    };
    // Held once it has written 8 MiB into its temporary, then killed.
    HeldRun run = startHeldRun(dir, 8u << 20);
    ASSERT_GT(run.pid, 0);
    std::string leftover;
    for (const std::string& n : dir.list()) {
        struct stat st;
        if (isTemporaryOf(n, "out.txt", run.pid) && ::stat((dir / n).c_str(), &st) == 0 &&
            st.st_size >= (8 << 20))
            leftover = n;
    }
    ::kill(run.pid, SIGKILL);
    ::waitpid(run.pid, nullptr, 0);
    ASSERT_TRUE(run.held) << "the pass did not write 8 MiB";
    ASSERT_NE(leftover, "") << "no temporary of 8 MiB appeared; left: "
                            << ::testing::PrintToString(dir.list());
    EXPECT_EQ(dir.list(), (Names{leftover, "in.txt", "out.txt", "script.txt"}));
    EXPECT_EQ(dir.read("out.txt"), "old content\n");

    // The next run writing into the folder removes it.
    dir.write("in.txt", "ab\n");
    EXPECT_NO_THROW(runOnce());
    quondel::namedTemporariesOnly = false;
    EXPECT_EQ(dir.list(), (Names{"in.txt", "out.txt", "script.txt"}));
    EXPECT_EQ(dir.read("out.txt"), "xab\naxb\n");
}
