// Backups and undo: the folder after undo is the folder before the run, byte
// for byte and mode for mode, whatever happened to the run; undo refuses,
// changing nothing, when a file it would touch is not as the run left it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/atomic_output.h"
#include "engine/files/undo_journal.h"
#include "engine/script/script_loader.h"
#include "engine/text/error_texts.h"
#include "gtest/gtest.h"
#include "test_support.h"

namespace {

using quondel::BackupMode;
using quondel::testing::ScratchDir;
using quondel::testing::snapshot;

// Every name under the folder with its content and its mode.
std::map<std::string, std::string> folderState(const std::string& root) {
    auto state = snapshot(root);
    for (auto& [name, content] : state) {
        struct stat st;
        if (::lstat((root + name).c_str(), &st) == 0)
            content += " mode " + std::to_string(st.st_mode & 07777);
    }
    return state;
}

// Every run of these tests, and of the runner they start, keeps its undo
// record in a folder of the tests' own, never in the user's.
class StateFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<ScratchDir>();
        ::setenv("XDG_STATE_HOME", folder_->path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<ScratchDir> folder_;
};
const ::testing::Environment* const kStateFolder =
    ::testing::AddGlobalTestEnvironment(new StateFolder);

// A scratch folder whose runs keep their records in a state folder of their own.
class Undo : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_STATE_HOME", state.path().c_str(), 1); }
    std::string run(const std::string& script, BackupMode backup = BackupMode::None) {
        quondel::RunOptions o;
        o.keepUndo = true;
        o.backup = backup;
        return quondel::testing::runScriptText(dir, script, o);
    }
    // The error undo gives, "" when it succeeds.
    std::string undo() {
        try {
            quondel::undoLastRun(dir.path());
            return "";
        } catch (const quondel::ScriptError& e) {
            return e.what();
        }
    }
    ScratchDir state, dir;
};

// Replace, create, delete and a chain through a written output, each with
// and without backups.
const char* const kChain =
    "infile in.txt\notfile a.txt\nvaluea x\nstrsrc\n"    // replaces a.txt
    "infile a.txt\notfile new.txt\nstrsrc\n"             // creates new.txt from it
    "infile new.txt\notfile b.txt\nstrsrc\n"             // replaces b.txt from that
    "infile in.txt\notfile new.txt\nvaluea y\nstrsrc\n"  // replaces the new.txt of this run
    "delete a.txt\ndelete *.log\n";

void fillChainFolder(const ScratchDir& dir) {
    dir.write("in.txt", "x1\ny\nx2\n");
    dir.write("a.txt", "old a\n");
    dir.write("b.txt", "old b\n");
    dir.write("one.log", "1");
    dir.write("two.log", "22");
    dir.write("b.txt~", "an older backup\n");
    dir.write("b.txt.~4~", "numbered 4\n");
    ::chmod((dir / "a.txt").c_str(), 0640);
    ::chmod((dir / "b.txt").c_str(), 0604);
}

TEST_F(Undo, PutsTheFolderBackAsItWasBeforeTheRun) {
    struct Case {
        const char* what;
        const char* script;
        BackupMode backup;
    };
    const Case cases[] = {
        {"replace", "infile in.txt\notfile a.txt\nvaluea x\nstrsrc\n", BackupMode::None},
        {"create", "infile in.txt\notfile c.txt\nvaluea x\nstrsrc\n", BackupMode::None},
        {"delete", "delete *.log\n", BackupMode::None},
        {"chain", kChain, BackupMode::None},
        {"chain, simple backups", kChain, BackupMode::Simple},
        {"chain, numbered backups", kChain, BackupMode::Numbered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : dir.list()) std::filesystem::remove_all(dir / name);
        fillChainFolder(dir);
        dir.write("script.txt", c.script);
        const auto before = folderState(dir.path());
        ASSERT_EQ(run(c.script, c.backup), "");
        EXPECT_NE(folderState(dir.path()), before);
        EXPECT_TRUE(quondel::hasUndoRecord(dir.path()));
        EXPECT_EQ(undo(), "");
        EXPECT_EQ(folderState(dir.path()), before);
        EXPECT_FALSE(quondel::hasUndoRecord(dir.path()));
        EXPECT_EQ(undo(), std::string(quondel::texts::kNoUndoRecord) + ": " + dir.path());
    }
}

TEST_F(Undo, BackupsAreNamedAsTheRunsReplaceAndDelete) {
    const std::string replace = "infile in.txt\notfile out.txt\nvaluea x\nstrsrc\n";
    dir.write("in.txt", "x\n");
    dir.write("gone.log", "gone\n");
    for (BackupMode mode : {BackupMode::Simple, BackupMode::Numbered}) {
        dir.write("out.txt", "first\n");
        ASSERT_EQ(run(replace, mode), "");
        dir.write("out.txt", "second\n");
        ASSERT_EQ(run(replace, mode), "");
    }
    // Simple: the last old content; numbered: one more than the highest.
    EXPECT_EQ(dir.read("out.txt~"), "second\n");
    EXPECT_EQ(dir.read("out.txt.~1~"), "first\n");
    EXPECT_EQ(dir.read("out.txt.~2~"), "second\n");
    ASSERT_EQ(run("delete gone.log\n", BackupMode::Numbered), "");
    EXPECT_FALSE(dir.exists("gone.log"));
    EXPECT_EQ(dir.read("gone.log.~1~"), "gone\n");
    ASSERT_EQ(run("delete gone.log.~1~\n", BackupMode::Simple), "");
    EXPECT_EQ(dir.read("gone.log.~1~~"), "gone\n");
}

TEST_F(Undo, RefusesAndChangesNothingWhenAFileChangedSinceTheRun) {
    ScratchDir outside;
    outside.write("victim", "outside\n");
    outside.write("1", "planted\n");
    struct Case {
        const char* what;
        std::function<void()> meddle;
        std::string named;  // the file the refusal names
    };
    const Case cases[] = {
        {"rewritten", [&] { dir.write("a.txt", "edited\n"); }, dir / "a.txt"},
        {"created again", [&] { dir.write("one.log", "new\n"); }, dir / "one.log"},
        {"removed", [&] { std::filesystem::remove(dir / "b.txt"); }, dir / "b.txt"},
        {"a link in place of a file",
         [&] {
             std::filesystem::remove(dir / "b.txt");
             std::filesystem::create_symlink(outside / "victim", dir / "b.txt");
         },
         dir / "b.txt"},
        {"a link in place of the holding folder",
         [&] {
             std::filesystem::rename(dir / ".quondel-undo", outside / "held");
             std::filesystem::create_symlink(outside.path(), dir / ".quondel-undo");
         },
         dir / ".quondel-undo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : dir.list()) std::filesystem::remove_all(dir / name);
        std::filesystem::remove_all(outside / "held");
        fillChainFolder(dir);
        ASSERT_EQ(run(kChain), "");
        c.meddle();
        const auto meddled = folderState(dir.path());
        const auto outsideBefore = folderState(outside.path());
        EXPECT_EQ(undo(), std::string(quondel::texts::kChangedSinceRun) + ": " + c.named);
        EXPECT_EQ(folderState(dir.path()), meddled);
        EXPECT_EQ(folderState(outside.path()), outsideBefore);
        EXPECT_TRUE(quondel::hasUndoRecord(dir.path()));
    }
}

// Runs `body` in a child process; its text comes back ("" for none).
std::string inChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string text = body();
        if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

TEST_F(Undo, ARecordThatCannotBeWrittenStopsTheRunBeforeTheFileIsReplaced) {
    dir.write("in.txt", "x\n");
    dir.write("out.txt", "old\n");
    // A file-size limit makes the record's writes fail as a full disk does;
    // the output itself is small enough to be written.
    const std::string error = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{120, 120};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return run("infile in.txt\notfile out.txt\nvaluea x\nstrsrc\n");
    });
    EXPECT_NE(error.find(quondel::texts::kUndoRecordFailed), std::string::npos) << error;
    EXPECT_EQ(dir.read("out.txt"), "old\n");
}

TEST_F(Undo, AFolderThatCannotBeWrittenIsRefusedBeforeAnythingIsPutBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as nobody";
    fillChainFolder(dir);
    dir.write("script.txt", kChain);
    const auto before = folderState(dir.path());
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(state.path().c_str(), 65534, 65534), 0);
    for (const auto& name : dir.list()) ASSERT_EQ(::chown((dir / name).c_str(), 65534, 65534), 0);
    auto outcome = quondel::testing::asNobody([&] {
        if (!run(kChain).empty()) return std::string("the run failed");
        const auto after = folderState(dir.path());
        ::chmod(dir.path().c_str(), 0555);
        std::string refused = undo();
        const bool unchanged = folderState(dir.path()) == after;
        ::chmod(dir.path().c_str(), 0755);
        return refused + (unchanged ? "" : " and changed the folder") + "|" + undo();
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.text;
    EXPECT_TRUE(outcome.text.starts_with(quondel::texts::kUndoFailed)) << outcome.text;
    EXPECT_EQ(outcome.text.substr(outcome.text.find('|')), "|") << outcome.text;
    EXPECT_EQ(folderState(dir.path()), before);
}

// A run killed (SIGKILL) at each of its changes, just before or just after
// it: undo puts back what had been done.
TEST_F(Undo, ARunKilledAtAnyChangeIsUndone) {
    for (BackupMode mode : {BackupMode::None, BackupMode::Simple}) {
        for (int point = 1;; ++point) {
            SCOPED_TRACE("backup " + std::to_string(static_cast<int>(mode)) + ", point " +
                         std::to_string(point));
            for (const auto& name : dir.list()) std::filesystem::remove_all(dir / name);
            fillChainFolder(dir);
            dir.write("script.txt", kChain);
            const auto before = folderState(dir.path());
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                int calls = 0;
                quondel::keeperChangeHook = [&](bool) {
                    if (++calls < point) return;
                    const char c = 1;
                    if (::write(fds[1], &c, 1) == 1)
                        for (;;) ::pause();
                };
                run(kChain, mode);
                ::_exit(0);
            }
            ::close(fds[1]);
            pollfd p{fds[0], POLLIN, 0};
            char c;
            const bool held = ::poll(&p, 1, 60'000) == 1 && ::read(fds[0], &c, 1) == 1;
            ::close(fds[0]);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            if (!held) {
                ASSERT_GT(point, 10) << "the run ended before its changes were all seen";
                break;
            }
            const std::string error = undo();
            EXPECT_TRUE(error.empty() || error.starts_with(quondel::texts::kNoUndoRecord)) << error;
            // A pass killed between naming its temporary and the rename
            // leaves it, as without undo (the next pass there removes it).
            auto after = folderState(dir.path());
            std::erase_if(after, [](const auto& f) {
                return f.first.find(quondel::kTempMarker) != std::string::npos;
            });
            EXPECT_EQ(after, before);
        }
    }
}

// A second run in the folder while the first is recording is told, before it
// changes anything, that it cannot be undone; the first stays undoable.
TEST_F(Undo, ASecondRunWhileTheFirstRecordsIsToldItCannotBeUndone) {
    fillChainFolder(dir);
    dir.write("script.txt", kChain);
    const auto before = folderState(dir.path());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        quondel::keeperChangeHook = [&](bool) {
            const char c = 1;
            if (::write(fds[1], &c, 1) == 1)
                for (;;) ::pause();
        };
        run(kChain);
        ::_exit(0);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char c;
    ASSERT_TRUE(::poll(&p, 1, 60'000) == 1 && ::read(fds[0], &c, 1) == 1);
    ::close(fds[0]);

    struct WarnedHost : quondel::testing::RecordingHost {
        using RecordingHost::RecordingHost;
        void warning(const std::string& text) override { warnings.push_back(text); }
        std::vector<std::string> warnings;
    } host(dir.path());
    host.runOptions.keepUndo = true;
    ScratchDir other;
    other.write("script.txt", "delete one.log\n");
    quondel::LoadedScript module;
    quondel::loadScript(module, other / "script.txt");
    const std::string busy = undo();
    quondel::runScript(module, host);
    ASSERT_EQ(host.warnings.size(), 1u);
    EXPECT_TRUE(host.warnings[0].starts_with(quondel::texts::kRecordBusy)) << host.warnings[0];
    EXPECT_FALSE(dir.exists("one.log"));
    EXPECT_TRUE(busy.starts_with(quondel::texts::kRecordBusy)) << busy;

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(undo(), "");
    auto after = folderState(dir.path());
    EXPECT_EQ(after.erase("one.log"), 0u);
    auto expected = before;
    expected.erase("one.log");
    std::erase_if(after, [](const auto& f) {
        return f.first.find(quondel::kTempMarker) != std::string::npos;
    });
    EXPECT_EQ(after, expected);
}

}  // namespace
