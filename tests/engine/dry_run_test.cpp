// Dry runs in the engine: no name ever appears in the folder, with unnamed
// temporaries or without; a full disk and a folder the user may not change
// fail as in a real run; the records and lines of a span counted for the
// reports; the first lines of each record's input and output in the reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/atomic_output.h"
#include "engine/kernels/line_scan.h"
#include "engine/kernels/record_scan.h"
#include "engine/kernels/simd_utf16.h"
#include "engine/reading/text_preview.h"
#include "engine/script/script_loader.h"
#include "test_support.h"

using quondel::testing::asNobody;
using quondel::testing::RecordingHost;
using quondel::testing::runIn;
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

TEST(DryRun, ReportsHoldTheFirstLinesOfEachRecordsInputAndOutput) {
    ScratchDir dir;
    // "東京,1", "大阪,2", "京都,3" in CP932 with CR LF.
    const std::string tokyo = "\x93\x8c\x8b\x9e", osaka = "\x91\xe5\x8d\xe3",
                      kyoto = "\x8b\x9e\x93\x73";
    dir.write("in.csv", tokyo + ",1\r\n" + osaka + ",2\r\n" + kyoto + ",3\r\n");
    const auto before = quondel::testing::snapshot(dir.path());
    const std::string script =
        "infile in.csv\notfile mid.csv\nvaluea 京\nstrsrc\n"
        "infile mid.csv\notfile out.csv\nvalueb 西\nstrcng\n"
        "delete mid.csv\n";
    using Lines = std::vector<std::string>;
    for (std::size_t most : {200, 2}) {
        SCOPED_TRACE(most);
        WatchingHost host(dir);
        host.runOptions.dryRun = true;
        host.runOptions.reportRecords = true;
        host.runOptions.previewLines = most;
        EXPECT_EQ(runIn(script, host), "");
        ASSERT_EQ(host.reports.size(), 3u);
        const quondel::TextPreview& in = host.reports[0].inputPreview;
        EXPECT_TRUE(in.read);
        const Lines all{"東京,1\r\n", "大阪,2\r\n", "京都,3\r\n"};
        EXPECT_EQ(in.lines, Lines(all.begin(), all.begin() + std::min<std::size_t>(most, 3)));
        EXPECT_EQ(in.more, most == 2);
        EXPECT_EQ(host.reports[0].outputPreview.lines, (Lines{"東京\r\n", "京都\r\n"}));
        EXPECT_FALSE(host.reports[0].outputPreview.more);
        // The second record read the first one's output, which exists only
        // in the run.
        EXPECT_EQ(host.reports[1].inputPreview.lines, (Lines{"東京\r\n", "京都\r\n"}));
        EXPECT_EQ(host.reports[1].outputPreview.lines, (Lines{"東西\r\n", "西都\r\n"}));
        EXPECT_FALSE(host.reports[2].inputPreview.read);
        EXPECT_EQ(quondel::testing::snapshot(dir.path()), before);
    }
}

TEST(TextPreview, CutsTheFirstLinesAtTheirLineEnds) {
    using Lines = std::vector<std::string>;
    // A CR at the end of the preview's first read, its LF at the start of the next.
    const std::string wide(16383, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<quondel::Encoding> encoding;
        Lines lines;
        bool more, invalid;
    } cases[] = {
        {"empty", "", {}, {}, false, false},
        {"every line end", "a\nb\r\nc", {}, {"a\n", "b\r\n", "c"}, false, false},
        {"CR LF across reads", wide + "\r\ny\n", {}, {wide + "\r\n", "y\n"}, false, false},
        {"lone CR at the end", "a\r", {}, {"a\r"}, false, false},
        {"more lines", "1\n2\n3\n4\n", {}, {"1\n", "2\n", "3\n"}, true, false},
        {"UTF-16 with its mark",
         std::string("\xff\xfe"
                     "a\0\r\0\n\0",
                     8),
         {},
         {"a\r\n"},
         false,
         false},
        {"invalid in the named encoding", "ok\n\xff\n", quondel::Encoding::Utf8, {}, false, true},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("f.txt", c.bytes);
        const quondel::TextPreview p = quondel::previewFile(dir / "f.txt", nullptr, c.encoding, 3);
        EXPECT_TRUE(p.read);
        EXPECT_EQ(p.lines, c.lines);
        EXPECT_EQ(p.more, c.more);
        EXPECT_EQ(p.invalid, c.invalid);
    }
    // A file without line ends is shown up to the preview's limit.
    dir.write("long.txt", std::string(3 * quondel::kPreviewMostBytes, 'a'));
    const quondel::TextPreview p = quondel::previewFile(dir / "long.txt", nullptr, {}, 3);
    ASSERT_EQ(p.lines.size(), 1u);
    EXPECT_GE(p.lines[0].size(), quondel::kPreviewMostBytes);
    EXPECT_LT(p.lines[0].size(), 2 * quondel::kPreviewMostBytes);
    EXPECT_TRUE(p.more);
    EXPECT_FALSE(quondel::previewFile(dir / "missing.txt", nullptr, {}, 3).read);
    EXPECT_FALSE(quondel::previewFile(dir.path(), nullptr, {}, 3).read);
    // A FIFO is not read, nor waited on for a writer.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(quondel::previewFile(dir / "fifo", nullptr, {}, 3).read);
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

namespace {

// Spans with delimiters at every place of an eight-byte step, a CR LF pair
// across two steps, runs of CRs and LFs, and text that is not ASCII.
std::vector<std::string> awkwardSpans() {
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
        "a\nb",
        "a\r",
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
    // A span longer than the steps the counts are kept in lanes for (255 of
    // bytes, 4096 of units), with a lone CR, an LF or nothing at its end.
    std::string mixed;
    const char pick[] = {'a', ',', '\r', '\n', 'b', '\xE6'};
    for (unsigned i = 0, v = 7; i < 80000; ++i, v = v * 1103515245u + 12345u)
        mixed += pick[(v >> 16) % 6];
    spans.push_back(mixed + "\n");
    spans.push_back(mixed + "a\r");
    spans.push_back(mixed + "a");
    return spans;
}

// `bytes` in UTF-16 units, a unit for each byte, except that each 'n' is a
// unit whose two bytes are an LF and a comma (not a delimiter).
std::string asUnits(const std::string& bytes, bool big) {
    std::string out;
    for (char c : bytes) {
        const unsigned u = c == 'n' ? 0x0A2C : static_cast<unsigned char>(c);
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += big ? hi : lo;
        out += big ? lo : hi;
    }
    return out;
}

// A span of records ends with the comma or line end of its last record; a
// span of lines need not.
bool isRecordSpan(const std::string& s) {
    return s.empty() || s.back() == ',' || s.back() == '\r' || s.back() == '\n';
}

}  // namespace

TEST(ReportCounts, RecordsOfASpanAreCountedAsTheReaderSplitsThem) {
    for (const auto& span : awkwardSpans()) {
        if (!isRecordSpan(span)) continue;
        SCOPED_TRACE(::testing::PrintToString(span.substr(0, 60)));
        std::size_t expected = 0;
        quondel::forEachRecord(span, [&](std::string_view) { ++expected; });
        EXPECT_EQ(quondel::countRecords(span), expected);
    }
}

TEST(ReportCounts, LinesOfASpanAreCountedAsTheLineReaderSplitsThem) {
    for (const auto& span : awkwardSpans()) {
        SCOPED_TRACE(::testing::PrintToString(span.substr(0, 60)));
        std::size_t expected = 0;
        quondel::lines::forEachLine(span, [&](std::string_view) { ++expected; });
        EXPECT_EQ(quondel::lines::countLines(span), expected);
    }
}

TEST(ReportCounts, RecordsOfAUtf16SpanAreCountedInEveryFormAndByteOrder) {
    using Fn = std::size_t (*)(const char*, const char*, bool);
    std::vector<std::pair<const char*, Fn>> forms = {
        {"scalar", [](const char* p, const char* e,
                      bool big) { return quondel::simd16::scalar::countRecords(p, e, big); }},
        {"in use", quondel::simd16::countRecords}};
#if defined(__SSE2__)
    forms.emplace_back("sse2", quondel::simd16::sse2::countRecords);
#endif
    std::vector<std::string> spans = awkwardSpans();
    // Units whose bytes are delimiters, among delimiters, at every place.
    for (std::size_t at = 0; at < 20; ++at) {
        std::string s(20, 'x');
        s[at] = 'n';
        spans.push_back(s + "\r\n");
        spans.push_back("n\r" + s + "\n");
    }
    for (const auto& bytes : spans) {
        if (!isRecordSpan(bytes)) continue;
        std::size_t expected = 0;
        quondel::forEachRecord(bytes, [&](std::string_view) { ++expected; });
        for (bool big : {false, true}) {
            const std::string units = asUnits(bytes, big);
            for (const auto& [name, count] : forms) {
                SCOPED_TRACE(std::string(name) + (big ? " BE " : " LE ") +
                             ::testing::PrintToString(bytes.substr(0, 60)));
                EXPECT_EQ(count(units.data(), units.data() + units.size(), big), expected);
            }
        }
    }
}
