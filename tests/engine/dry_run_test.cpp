// Dry runs in the engine: no name ever appears in the folder, with unnamed
// temporaries or without; a full disk and a folder the user may not change
// fail as in a real run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/atomic_output.h"
#include "engine/record_scan.h"
#include "engine/script_loader.h"
#include "test_support.h"

using quondel::testing::asNobody;
using quondel::testing::RecordingHost;
using quondel::testing::ScratchDir;

namespace {

// A host that lists the folder at every progress call, and keeps the reports.
class WatchingHost : public RecordingHost {
public:
    WatchingHost(const ScratchDir& dir) : RecordingHost(dir.path()), dir_(dir) {}
    void progress(const quondel::RunProgress& p) override {
        RecordingHost::progress(p);
        if (dir_.list() != before) changed = true;
    }
    void recordDone(const quondel::PassReport& r) override { reports.push_back(r); }

    std::vector<std::string> before;
    bool changed = false;
    std::vector<quondel::PassReport> reports;

private:
    const ScratchDir& dir_;
};

// Runs `script` (kept outside the host's folder); the error text, or "".
std::string runIn(const std::string& script, RecordingHost& host) {
    ScratchDir scripts;
    scripts.write("s.txt", script);
    quondel::Module1 module;
    try {
        quondel::loadScript(module, scripts / "s.txt");
        quondel::runScript(module, host);
    } catch (const quondel::ScriptError& e) {
        return e.what();
    }
    return "";
}

const std::string kChain =
    "infile in.txt\notfile mid.txt\nvaluea a\nstrsrc\n"
    "infile mid.txt\notfile out.txt\nvalueb b\nstrcng\n"
    "delete mid.txt\n";

}  // namespace

TEST(DryRun, NoNameAppearsInTheFolderWhileItRunsOrAfter) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed temporaries");
        quondel::namedTemporariesOnly = named;
        ScratchDir dir;
        std::string in;
        for (int i = 0; i < 2000; ++i) {
            in += 'a';
            in += std::to_string(i);
            in += ",x\n";
        }
        dir.write("in.txt", in);
        dir.write("out.txt", "old\n");
        const auto contents = quondel::testing::snapshot(dir.path());
        WatchingHost host(dir);
        host.before = dir.list();
        host.runOptions.dryRun = true;
        host.runOptions.reportRecords = true;
        host.runOptions.blockBytes = 256;  // many blocks: progress while outputs are open
        EXPECT_EQ(runIn(kChain, host), "");
        quondel::namedTemporariesOnly = false;
        EXPECT_FALSE(host.changed);
        EXPECT_GT(host.progressCalls, 20);
        EXPECT_EQ(quondel::testing::snapshot(dir.path()), contents);
        // The second pass read what the first wrote: 2000 records with "a".
        ASSERT_EQ(host.reports.size(), 3u);
        EXPECT_EQ(host.reports[0].recordsWritten, 2000u);
        EXPECT_EQ(host.reports[1].recordsRead, 2000u);
        EXPECT_EQ(host.reports[1].recordsWritten, 2000u);
        EXPECT_TRUE(host.reports[1].replaced);
        EXPECT_EQ(host.reports[2].deleted, std::vector<std::string>{"mid.txt"});
    }
}

TEST(DryRun, AFullDiskFailsAsInARealRun) {
    // A file-size limit stands for the full disk, in a child that has it.
    ScratchDir dir;
    dir.write("in.txt", std::string(3000, 'x') + "\n");
    auto attempt = [&dir](bool dry) {
        int fds[2];
        if (::pipe(fds) != 0) return std::string("pipe failed");
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            RecordingHost host(dir.path());
            host.runOptions.dryRun = dry;
            // Each character of the record brings a copy of it: 9 MB.
            std::string text = runIn("infile in.txt\notfile out.txt\nstrsrc\n", host);
            text += dir.exists("out.txt") ? " (out.txt written)" : "";
            if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(2);
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string text;
        char buf[512];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
        return text;
    };
    const std::string real = attempt(false);
    EXPECT_NE(real.find("書き込めません"), std::string::npos) << real;
    EXPECT_EQ(attempt(true), real);
}

TEST(DryRun, AFolderTheUserMayNotChangeFailsAsInARealRun) {
    ScratchDir dir;
    dir.write("in.txt", "a\n");
    dir.write("old.tmp", "x\n");
    ::chmod(dir.path().c_str(), 0755);  // others may read, not write
    struct Case {
        const char* script;
        const char* error;  // the start of the error text
    } cases[] = {
        {"infile in.txt\notfile out.txt\nstrsrc\n", "ファイルを作成できません"},
        {"delete *.tmp\n", "ファイルを削除できません"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto before = quondel::testing::snapshot(dir.path());
        std::string texts[2];
        for (bool dry : {false, true}) {
            auto outcome = asNobody([&] {
                RecordingHost host(dir.path());
                host.runOptions.dryRun = dry;
                return runIn(c.script, host);
            });
            if (!outcome.ran) GTEST_SKIP() << outcome.text;
            texts[dry] = outcome.text;
        }
        EXPECT_EQ(texts[0].rfind(c.error, 0), 0u) << texts[0];
        EXPECT_EQ(texts[1], texts[0]);
        EXPECT_EQ(quondel::testing::snapshot(dir.path()), before);
    }
}

TEST(ReportCounts, RecordsOfASpanAreCountedAsTheReaderSplitsThem) {
    // Delimiters at every place of an eight-byte step, a CR LF pair across
    // two steps, runs of CRs and LFs, and text that is not ASCII.
    std::vector<std::string> spans = {
        "",
        "a,",
        "a\r\n",
        "\r\n\r\n",
        "\n\r\r\n\n",
        "abcdefg\r\nh,",
        "abcdefgh\r\n",
        "東京,大阪\r\n京都\n",
        "\r\r\r\r\r\r\r\r\n",
    };
    // A CR LF pair and a comma at every place of the first steps.
    for (std::size_t at = 0; at + 1 < 40; ++at) {
        std::string s(40, 'x');
        s[at] = '\r';
        s[at + 1] = '\n';
        spans.push_back(s + ",");
        s[at] = ',';
        spans.push_back(s + "\n");
    }
    // A span longer than the 255 steps the counts are kept in bytes for.
    std::string mixed;
    const char pick[] = {'a', ',', '\r', '\n', 'b', '\xE6'};
    for (unsigned i = 0, v = 7; i < 20000; ++i, v = v * 1103515245u + 12345u)
        mixed += pick[(v >> 16) % 6];
    spans.push_back(mixed + "\n");
    for (const auto& span : spans) {
        SCOPED_TRACE(::testing::PrintToString(span));
        std::size_t expected = 0;
        quondel::forEachRecord(span, [&](std::string_view) { ++expected; });
        EXPECT_EQ(quondel::countRecords(span), expected);
    }
}
