// mrgdat on files whose records go out as they were read: copied by the
// system and checked where they land, with the output, the errors, cancel and
// the dry run as when every record is read and written.
#include "engine/files/unchanged_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/files/atomic_output.h"
#include "engine/files/input_file.h"
#include "engine/passes/record_pass.h"
#include "engine/script/script_loader.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"
#include "test_support.h"

using namespace quondel;
using quondel::testing::RecordingHost;
using quondel::testing::ScratchDir;

namespace {

// The copy calls of a pass: counted, and what each does.
int copyCalls = 0;
std::uint64_t copiedBytes = 0;
// Calls count from 1, so 0 never matches.
int failAtCall = 0;  // this call fails with `failWith`; 0: none
bool failEvery = false;
int failWith = 0;
// Runs after the count was raised, so in the second call it sees `copyCalls == 2`.
std::function<void()> beforeCall;  // run before each call

// Stands in for the system call through the plain function pointer `copyFileRangeCall`, which
// cannot carry state; hence the counters at file scope. A call told to fail moves nothing and adds
// nothing to `copiedBytes`, but it is counted.
ssize_t watchedCopy(int inFd, loff_t* inOffset, int outFd, loff_t* outOffset, std::size_t n,
                    unsigned flags) {
    ++copyCalls;
    if (beforeCall) beforeCall();
    if (failEvery || copyCalls == failAtCall) {
        errno = failWith;
        return -1;
    }
    const ssize_t r = ::copy_file_range(inFd, inOffset, outFd, outOffset, n, flags);
    if (r > 0) copiedBytes += static_cast<std::uint64_t>(r);
    return r;
}

// Puts the watching copy in place for one test and restores the former call at its end. Everything
// is reset on entry, so nothing set by an earlier test carries over. Without a live instance,
// `failEvery` and the other settings have no effect.
struct WatchCopies {
    WatchCopies() : system(copyFileRangeCall) {
        copyCalls = failAtCall = failWith = 0;
        copiedBytes = 0;
        failEvery = false;
        beforeCall = nullptr;
        copyFileRangeCall = watchedCopy;
    }
    ~WatchCopies() {
        copyFileRangeCall = system;
        // The hook may refer to locals of the test, so it must not outlive it.
        beforeCall = nullptr;
    }
    decltype(copyFileRangeCall) system;
};

struct Outcome {
    std::string error;   // "" when the pass completed
    std::string output;  // out.txt afterwards
    std::vector<std::string> files;
    bool cancelled = false;
};

// mrgdat of in.txt and m.txt into out.txt (holding "old\n" before).
Outcome merge(const ScratchDir& dir, RunOptions options, RecordingHost* host = nullptr,
              OutputChoice choice = {}) {
    RecordingHost own(dir.path());
    if (!host) host = &own;
    // Written anew for each run, so runs do not depend on each other, and an output still reading
    // "old\n" shows that the pass did not replace it.
    dir.write("out.txt", "old\n");
    PassContext ctx{*host, options, 1, "mrgdat"};
    ctx.output = choice;
    Outcome o;
    try {
        runMerge(ctx, dir / "in.txt", dir / "out.txt", [&dir] { return dir / "m.txt"; });
    } catch (const ScriptError& e) {
        o.error = e.what();
    } catch (const RunCancelled&) {
        o.cancelled = true;
    }
    // Read after errors and cancels too; the tests check what is left behind in these cases.
    o.output = dir.read("out.txt");
    o.files = dir.list();
    return o;
}

RunOptions options(unsigned jobs, std::uint64_t parallelFrom = 0) {
    RunOptions o;
    o.jobs = jobs;
    o.blockBytes = 4096;  // slices of 16 KiB
    // Not a multiple of the block size, so the edges of chunks and blocks fall in different
    // places.
    o.chunkBytes = 5000;
    o.parallelFromBytes = parallelFrom;
    return o;
}

// Lines of tab-separated text, `lineEnd` after each, up to `size` bytes (the
// last line cut short, so without a line end unless it happens to fit).
std::string tabText(std::size_t size, const std::string& lineEnd = "\n") {
    std::string s;
    for (int i = 0; s.size() < size; ++i)
        s += "行" + std::to_string(i) + "\tname " + std::string(i % 37, 'x') + "\t東京" + lineEnd;
    // Cuts at a byte, perhaps within a character. A text ending in E6 9D loses the 9D and its E6
    // becomes 'z', so it stays valid UTF-8 but is one byte shorter than asked. A whole multi-byte
    // character at the end is replaced the same way.
    s.resize(size);
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80) {
        while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
        if (!s.empty()) s.back() = 'z';  // the lead byte of the cut character
    }
    return s;
}

// The same, ending with a line end.
std::string lines(std::size_t size, const std::string& lineEnd = "\n") {
    // Added without looking at the end, so a text cut right after a line end gets an empty last
    // line.
    return tabText(size, lineEnd) + lineEnd;
}

// The pass as it runs without the copy by the system (every call fails).
Outcome merged(const ScratchDir& dir, RunOptions o, OutputChoice choice = {}) {
    // Needs a live `WatchCopies`. The refused calls still raise `copyCalls`, so tests that check
    // the count set it to 0 after this.
    failEvery = true;
    failWith = ENOSYS;
    Outcome r = merge(dir, o, nullptr, choice);
    failEvery = false;
    return r;
}

}  // namespace

TEST(UnchangedCopy, GivesTheBytesOfTheReadingOfEveryRecord) {
    const std::string kMark = "\xEF\xBB\xBF";
    // Sizes are chosen around slices of 16384 bytes. With 16383 letters in front, the CR is at
    // offset 16383, the last byte of the first slice, and its LF at 16384, the first byte of the
    // next.
    const struct {
        const char* what;
        std::string in, merge;
        bool copied;  // the input goes out as it is
    } cases[] = {
        {"tabs", tabText(40000), "m\t1\nm\t2\n", true},
        {"tabs, a slice exactly", tabText(16384), "", true},
        {"tabs, a slice and a byte", tabText(16385), "", true},
        {"CRLF", tabText(40000, "\r\n"), "m\t1\r\nm\t2", true},
        {"a mark", kMark + tabText(30000), kMark + "m\t1\n", true},
        {"a last record without line end", tabText(30000) + "end", "last", true},
        {"a CR of a CRLF at a slice's end",
         std::string(16383, 'a') + "\r\n" + tabText(20000, "\r\n"), "", true},
        {"one line", "only\n", "", true},
        {"nothing", "", "", true},
        // Those not copied have a merge file that is not either: what the
        // attempt copied must be gone from the output before it is written.
        {"commas", lines(20000) + "a,b\n" + lines(20000), "m,1\n", false},
        {"a quoted record late", lines(30000) + "\"q\nx\"\n", "m,1\n", false},
        {"a quote inside a record", lines(20000) + "a\"b\"\n", "", true},
        {"a quoted record across a slice's end", lines(16381) + "\"q\nxyz\n" + lines(9000), "m,1\n",
         false},
        {"LF first, CRLF later", lines(20000) + "x\r\n" + tabText(9000, "\r\n"), "m,1\n", false},
        {"a lone CR at the end of CRLF", lines(20000, "\r\n") + "x\r", "m,1\r\n", false},
        {"CP932", lines(20000) + "\x93\x8C\x8B\x9E\n", "", false},
        {"invalid UTF-8 late", lines(30000) + "\xFF\n", "", false},
        {"invalid UTF-8 past the look-ahead", lines(80000) + "\xFF\n", "", false},
        {"a cut character at the end", lines(30000) + "\xE6\x9D", "", false},
        {"a cut character at the end, UTF-8 decided", lines(1200000) + "\xE6\x9D", "", false},
        {"a quoted last record without line end", lines(30000) + "\"q", "m,1\n", false},
    };
    WatchCopies watch;
    for (const auto& c : cases) {
        ScratchDir dir;
        dir.write("in.txt", c.in);
        dir.write("m.txt", c.merge);
        // One reference per case, made with one job and no system copy; the six combinations of
        // jobs and chunk limits below must all match it, in their errors too.
        const Outcome want = merged(dir, options(1));
        for (unsigned jobs : {1u, 3u}) {
            // The limit for chunks is tried at 0, at exactly the input's size and one byte above
            // it.
            for (std::uint64_t from :
                 {std::uint64_t{0}, std::uint64_t{c.in.size()}, std::uint64_t{c.in.size() + 1}}) {
                SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(jobs) +
                             " jobs, chunks from " + std::to_string(from));
                // Zeroed for each run, or the bytes of earlier runs would satisfy the check below.
                copiedBytes = 0;
                const Outcome o = merge(dir, options(jobs, from));
                // The system moved the input's bytes (its text, after the mark).
                if (c.copied) {
                    // At least, not exactly, because the merge file's copy may add to the count. A
                    // mark at the start is not expected to be copied, so its 3 bytes are credited
                    // here.
                    EXPECT_GE(copiedBytes + (c.in.rfind(kMark, 0) == 0 ? 3 : 0), c.in.size());
                }
                EXPECT_EQ(o.error, want.error);
                EXPECT_EQ(o.output, want.output);
                // The exact list also shows that no temporary file was left behind.
                EXPECT_EQ(o.files, (std::vector<std::string>{"in.txt", "m.txt", "out.txt"}));
            }
        }
        SCOPED_TRACE(c.what);
        if (c.copied) {
            EXPECT_EQ(want.error, "");
            // The input's bytes, a line end after the last record.
            const std::string eol = c.in.find("\r\n") != std::string::npos ? "\r\n" : "\n";
            std::string in = c.in;
            // "...end" is expected as "...end\n", because the merge file's records follow and need
            // a line of their own. The size check keeps the subtraction from wrapping on short
            // inputs; an empty input expects an empty prefix.
            if (!in.empty() && in.size() > eol.size() && in.substr(in.size() - eol.size()) != eol)
                in += eol;
            EXPECT_EQ(want.output.substr(0, in.size()), in);
        }
    }
}

// Texts of plain lines, short and long, with now and then a byte that
// changes how they are read: the output and the error are the reading's, at
// record limits that lines reach across slices.
TEST(UnchangedCopy, AgreesWithTheReadingOnTextsMadeAtRandom) {
    WatchCopies watch;
    ScratchDir dir;
    dir.write("m.txt", "m\n");
    // The fixed seed gives the same texts in every run, so a failing round can be repeated. Plain
    // modulo is used below because the results of the standard distributions differ between
    // libraries.
    std::mt19937 random(20261226);
    const auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const char* const odd[] = {",", "\r", "\r\n", "\"", "\xFF", "\xE6\x9D"};
    for (int round = 0; round < 80; ++round) {
        std::string in;
        // The target size is drawn once, in the loop's start. About one line in twenty has 1000 to
        // 30999 characters, enough to span slices and pass the smaller record limits; the others
        // have at most 199. Characters of three bytes make some lines longer still in bytes.
        for (std::size_t size = 20000 + below(50000); in.size() < size;) {
            const std::size_t length = below(20) == 0 ? 1000 + below(30000) : below(200);
            for (std::size_t k = 0; k < length; ++k)
                in += below(40) == 0 ? "東" : std::string(1, static_cast<char>('a' + below(26)));
            in += '\n';
        }
        // None, one or two changes, so about a third of the texts stay plain.
        const std::size_t changes = below(3);
        for (std::size_t k = 0; k < changes; ++k) {
            // At a line's start half of the time.
            std::size_t at = below(in.size());
            // Moves to just after the next LF, or to the start of the text when none follows.
            // Otherwise the place can be any byte, even inside a three-byte character, which then
            // makes the text invalid UTF-8.
            if (below(2) == 0)
                at = in.find('\n', at) == std::string::npos ? 0 : in.find('\n', at) + 1;
            in.insert(std::min(at, in.size()), odd[below(std::size(odd))]);
        }
        dir.write("in.txt", in);
        // The first limit is a little above one slice of 16384 bytes, the second a little below
        // two.
        for (std::size_t limit : {std::size_t{20000}, std::size_t{31000}, kDefaultMaxRecordBytes}) {
            for (unsigned jobs : {1u, 3u}) {
                SCOPED_TRACE("round " + std::to_string(round) + ", limit " + std::to_string(limit) +
                             ", " + std::to_string(jobs) + " jobs");
                RunOptions o = options(jobs);
                o.maxRecordBytes = limit;
                // Made with the same limit and number of jobs as the run it is compared with,
                // since an error may depend on the limit.
                const Outcome want = merged(dir, o);
                const Outcome got = merge(dir, o);
                // Stops at the first difference, so the trace names the round that failed.
                ASSERT_EQ(got.error, want.error);
                ASSERT_EQ(got.output, want.output);
            }
        }
    }
}

TEST(UnchangedCopy, ChosenLineEndsAndEncodingsAreKept) {
    WatchCopies watch;
    ScratchDir dir;
    const std::string kMark = "\xEF\xBB\xBF";
    const std::string text = lines(30000);
    OutputChoice crlf;
    crlf.lineEnd = LineEnd::CRLF;
    OutputChoice cp932;
    cp932.encoding = Encoding::Cp932;
    OutputChoice marked;
    marked.encoding = Encoding::Utf8;
    marked.byteOrderMark = true;
    OutputChoice plain;
    plain.encoding = Encoding::Utf8;
    const struct {
        const char* what;
        std::string in;
        OutputChoice choice;
        // A text here also requires that the system copied the input; the two conversions only
        // have to agree with the reading.
        std::string output;  // "" where it is the reading's only
    } cases[] = {
        {"CRLF chosen", text, crlf, ""},
        {"CP932 chosen", text, cp932, ""},
        {"a mark chosen", text, marked, kMark + text + "m\t1\n"},
        {"no mark chosen for a marked input", kMark + text, plain, text + "m\t1\n"},
    };
    for (const auto& c : cases) {
        for (bool named : {false, true}) {  // a file system without unnamed files
            SCOPED_TRACE(std::string(c.what) + (named ? ", named temporary" : ""));
            // A global switch, so the reference and the copy both run with it.
            namedTemporariesOnly = named;
            dir.write("in.txt", c.in);
            dir.write("m.txt", "m\t1\n");
            const Outcome want = merged(dir, options(1), c.choice);
            copiedBytes = 0;
            const Outcome o = merge(dir, options(1), nullptr, c.choice);
            // Set back before the first ASSERT: a failed one returns from the test at once and
            // would leave the switch on for later tests.
            namedTemporariesOnly = false;
            ASSERT_EQ(want.error, "");
            EXPECT_EQ(o.output, want.output);
            EXPECT_EQ(o.files, (std::vector<std::string>{"in.txt", "m.txt", "out.txt"}));
            if (!c.output.empty()) {
                EXPECT_EQ(o.output, c.output);
                // For the marked input this is the file less the 3 bytes of its mark, which the
                // chosen output leaves out.
                EXPECT_GE(copiedBytes, text.size());
            }
        }
    }
}

TEST(UnchangedCopy, ACopyTheSystemRefusesFallsBackToReading) {
    WatchCopies watch;
    ScratchDir dir;
    const std::string text = tabText(60000, "\r\n");
    dir.write("in.txt", text);
    dir.write("m.txt", "m\t1\r\n");
    const Outcome want = merged(dir, options(1));
    // Makes sure that the reference itself starts with the whole input, so the comparisons below
    // mean more than two equal failures.
    ASSERT_EQ(want.output.substr(0, text.size()), text);
    // Across file systems before Linux 5.3, not for this file, not at all.
    for (int error : {EXDEV, EINVAL, ENOSYS, EOPNOTSUPP, EIO}) {
        for (int at : {1, 3}) {  // the first call, or after two slices were copied
            for (unsigned jobs : {1u, 3u}) {
                SCOPED_TRACE(std::to_string(error) + " at call " + std::to_string(at) + ", " +
                             std::to_string(jobs) + " jobs");
                // Reset for each run, as `failAtCall` is compared with the count since this point.
                copyCalls = 0;
                failAtCall = at;
                failWith = error;
                const Outcome o = merge(dir, options(jobs));
                EXPECT_EQ(o.error, "");
                EXPECT_EQ(o.output, want.output);
                // With `at` = 3, two calls copy slices, the third fails, the rest of the input is
                // read without further calls, and the fourth call copies the merge file. The
                // output must show no gap or repeat where copying gave way to reading.
                EXPECT_EQ(copyCalls, at + 1);  // the merge file's copy goes on
            }
        }
    }
}

TEST(UnchangedCopy, CancelMidCopyLeavesTheOutputAsItWas) {
    WatchCopies watch;
    ScratchDir dir;
    dir.write("in.txt", tabText(100000));
    dir.write("m.txt", "");
    for (unsigned jobs : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(jobs) + " jobs");
        // A new host each round, because `cancelAfter` and `progressCalls` keep their values.
        RecordingHost host(dir.path());
        copyCalls = 0;
        beforeCall = [&host] {
            // The host reports a cancel only once `progressCalls` exceeds `cancelAfter`, so the
            // second copy still runs and the next progress call triggers the cancel.
            if (copyCalls == 2) host.cancelAfter = host.progressCalls;  // at the next slice
        };
        const Outcome o = merge(dir, options(jobs), &host);
        EXPECT_TRUE(o.cancelled);
        // Neither a third slice nor the merge file was copied after the cancel.
        EXPECT_EQ(copyCalls, 2);
        EXPECT_EQ(o.output, "old\n");
        EXPECT_EQ(o.files, (std::vector<std::string>{"in.txt", "m.txt", "out.txt"}));
    }
}

TEST(UnchangedCopy, AFileThatShrinksWhileCopiedIsAnError) {
    WatchCopies watch;
    ScratchDir dir;
    const std::string in = dir / "in.txt";
    // The first slice of 16384 bytes is already copied when the file shrinks. At 0 the second
    // slice finds nothing; at 20000 it finds 3616 bytes and the file ends after them.
    for (std::size_t to : {std::size_t{0}, std::size_t{20000}}) {
        for (unsigned jobs : {1u, 3u}) {
            SCOPED_TRACE(std::to_string(to) + ", " + std::to_string(jobs) + " jobs");
            // Written again each round, since the round before cut it short.
            dir.write("in.txt", tabText(100000));
            dir.write("m.txt", "");
            copyCalls = 0;
            beforeCall = [&] {
                if (copyCalls == 2) {
                    // A failed ASSERT here leaves only the lambda; the pass goes on and the test
                    // is still marked as failed.
                    ASSERT_EQ(::truncate(in.c_str(), static_cast<off_t>(to)), 0);
                }
            };
            const Outcome o = merge(dir, options(jobs));
            EXPECT_EQ(o.error, std::string(texts::kInputShrank) + ": " + in);
            EXPECT_EQ(o.output, "old\n");
            EXPECT_EQ(o.files, (std::vector<std::string>{"in.txt", "m.txt", "out.txt"}));
        }
    }
    // Grown while copied: read as it was when opened.
    dir.write("in.txt", tabText(100000));
    // Drops the hook that truncates, which would otherwise also strike in the reference run.
    beforeCall = nullptr;
    const std::string want = merge(dir, options(1)).output;
    beforeCall = [&] {
        if (copyCalls == 2) {
            FILE* f = std::fopen(in.c_str(), "ab");
            std::fputs("more\n", f);
            std::fclose(f);
        }
    };
    // The reference run raised the count, so without this reset the hook would miss its second
    // call and nothing would be appended.
    copyCalls = 0;
    EXPECT_EQ(merge(dir, options(1)).output, want);
    // Checks the reference against the original text, so two outputs that are short in the same
    // way cannot pass.
    EXPECT_EQ(want.substr(0, 100000), tabText(100000));
}

TEST(UnchangedCopy, ADryRunCopiesIntoItsTemporariesAndCounts) {
    WatchCopies watch;
    ScratchDir dir;
    // Ends without a line end, so the output is one byte longer than the text.
    const std::string text = tabText(50000) + "end";
    dir.write("in.txt", text);
    dir.write("empty.txt", "");
    RunOptions o = options(1);
    o.dryRun = true;
    o.reportRecords = true;
    // Adds the collecting of one report per pass to the recording host.
    struct Reports : RecordingHost {
        using RecordingHost::RecordingHost;
        void recordDone(const PassReport& r) override { reports.push_back(r); }
        std::vector<PassReport> reports;
    } host(dir.path());
    host.runOptions = o;
    ScratchDir scripts;
    // The second pass reads mid.txt, which the dry run never puts in the folder; it has to get the
    // first pass's result from the temporary.
    scripts.write("s.txt",
                  "infile in.txt\nmgfile empty.txt\notfile mid.txt\nmrgdat\n"
                  "infile mid.txt\nmgfile in.txt\notfile out.txt\nmrgdat\n");
    LoadedScript module;
    loadScript(module, scripts / "s.txt");
    const auto snapshotBefore = quondel::testing::snapshot(dir.path());
    runScript(module, host);
    // Neither mid.txt nor out.txt may appear, and the inputs must be unchanged.
    EXPECT_EQ(quondel::testing::snapshot(dir.path()), snapshotBefore);
    // One more than the line ends, for the last record without one: "a\nb\nend" has two line ends
    // and three records, and is written as 8 bytes instead of 7.
    const std::uint64_t lines =
        static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n') + 1);
    ASSERT_EQ(host.reports.size(), 2u);
    EXPECT_EQ(host.reports[0].recordsRead, lines);
    EXPECT_EQ(host.reports[0].recordsWritten, lines);
    EXPECT_EQ(host.reports[0].bytesWritten, text.size() + 1);
    // The second pass read what the first wrote, then in.txt again.
    EXPECT_EQ(host.reports[1].recordsRead, 2 * lines);
    EXPECT_EQ(host.reports[1].bytesWritten, 2 * (text.size() + 1));
    // The text is copied three times: in.txt in the first pass, then mid.txt and in.txt in the
    // second.
    EXPECT_GE(copiedBytes, 3 * text.size());
}

TEST(UnchangedCopy, StandardInputIsCopiedFromWhereItWasLeft) {
    WatchCopies watch;
    ScratchDir dir;
    const std::string skipped = "skipped\tline\n";
    const std::string text = lines(30000);
    dir.write("in.txt", skipped + text);
    dir.write("m.txt", "");
    // Once from the start and once from offset 13, just after the skipped line.
    for (off_t at : {off_t{0}, static_cast<off_t>(skipped.size())}) {
        SCOPED_TRACE(at);
        const int fd = ::open((dir / "in.txt").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::lseek(fd, at, SEEK_SET), at);
        const int saved = ::dup(STDIN_FILENO);
        // The duplicate shares the file position with `fd`, so standard input starts at `at` and
        // stays open when `fd` is closed.
        ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
        ::close(fd);
        RecordingHost host(dir.path());
        RunOptions o = options(1);
        PassContext ctx{host, o, 1, "mrgdat"};
        // Called directly because `merge` always reads in.txt by its path.
        runMerge(ctx, kStandardInputPath, dir / "out.txt", [&dir] { return dir / "m.txt"; });
        ::dup2(saved, STDIN_FILENO);
        ::close(saved);
        // With an empty merge file and a text that ends with a line end, the output is exactly the
        // bytes from the starting position on.
        EXPECT_EQ(dir.read("out.txt"), at == 0 ? skipped + text : text);
    }
}
