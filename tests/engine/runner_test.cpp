// The runner: dispatch by keyword, registers, status texts and errors.
#include "engine/script/runner.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "engine/script/loaded_script.h"
#include "engine/script/script_loader.h"
#include "engine/text/script_error.h"
#include "test_support.h"

using quondel::ErrorKind;
using quondel::LoadedScript;
using quondel::ScriptError;
using quondel::testing::RecordingHost;
using quondel::testing::runScriptText;
using quondel::testing::ScratchDir;

namespace {
// Loads and runs; returns the error (kind and report) or nothing.
struct Outcome {
    // The kind, line and text below carry meaning only when this is true; after a clean run they
    // keep their defaults.
    bool failed = false;
    ErrorKind kind{};
    long line = 0;
    std::string what;
    // Filled after failed runs as well, which lets a test check that the idle status was not
    // shown.
    std::vector<std::string> statuses;
};

// Writes the script into the scratch directory, loads it and runs it with procDir as the
// processing directory. Loading stands outside the try block, so a script that cannot be loaded
// fails the test instead of passing as a failed run. script.txt stays behind and appears in
// directory listings.
Outcome run(const ScratchDir& dir, const std::string& script, const std::string& procDir) {
    dir.write("script.txt", script);
    LoadedScript m;
    quondel::loadScript(m, dir / "script.txt");
    RecordingHost host(procDir);
    Outcome o;
    try {
        quondel::runScript(m, host);
    } catch (const ScriptError& e) {
        o.failed = true;
        o.kind = e.kind();
        o.line = e.scriptLine();
        o.what = e.what();
    }
    // Placed after the catch so that both a finished and a failed run hand over the statuses shown
    // so far.
    o.statuses = host.statuses;
    return o;
}
// Uses the scratch directory itself as processing directory. Its path ends with a slash, which
// matters because file names are appended to it directly.
Outcome run(const ScratchDir& dir, const std::string& script) {
    return run(dir, script, dir.path());
}
}  // namespace

// A default LoadedScript holds no records. The run still shows the busy status at its start and
// the idle one at its end, and creates no file.
TEST(Runner, EmptyTableOnlyShowsTheTwoStatuses) {
    ScratchDir dir;
    LoadedScript m;
    RecordingHost host(dir.path());
    quondel::runScript(m, host);
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"処理中", "待機中"}));
    EXPECT_EQ(dir.list(), std::vector<std::string>{});
}

// A run that ends tells how many processing records it ran: the passes and
// merges, not "delete", the parameter records or the lines it skips.
TEST(Runner, SummaryCountsTheProcessingRecordsRun) {
    ScratchDir dir;
    dir.write("in.txt", "a\n");
    dir.write("m.txt", "b\n");
    // Four records count: strsrc, mrgdat, lincpy and linmrg. The linmrg step sets no mgfile of its
    // own, so it merges m.txt, still in the register from the mrgdat step, and that is why "b"
    // appears twice in lines.txt.
    dir.write("script.txt",
              "infile in.txt\notfile mid.txt\nvaluea a\nstrsrc\n"
              "mgfile m.txt\ninfile mid.txt\notfile out.txt\nmrgdat\n"
              "infile out.txt\notfile copy.txt\nlincpy\n"
              "infile copy.txt\notfile lines.txt\nlinmrg\n"
              "delete mid.txt\ncomment\n");
    LoadedScript m;
    quondel::loadScript(m, dir / "script.txt");
    RecordingHost host(dir.path());
    EXPECT_EQ(quondel::runScript(m, host).processingRecords, 4);
    EXPECT_EQ(dir.read("copy.txt"), "a\nb\n");
    EXPECT_EQ(dir.read("lines.txt"), "a\nb\nb\n");
    // The delete record did its work although it is not part of the count.
    EXPECT_FALSE(dir.exists("mid.txt"));
    EXPECT_EQ(quondel::runScript(LoadedScript{}, host).processingRecords, 0);
}

// "valueaxan" splits into the keyword valuea, the skipped x and the argument "an". That text
// occurs twice in "banana", and strsrc writes the record once per occurrence, hence two lines of
// output. Had "VALUEA zz" been obeyed, nothing would have matched.
TEST(Runner, DispatchesByTheFirstSixCharactersOnly) {
    ScratchDir dir;
    dir.write("in.txt", "banana\n");
    // The seventh character is never examined ("x" here); capitals, short
    // records, empty records and unknown words are skipped; the processing
    // keyword takes no argument.
    auto o = run(dir,
                 "infileXin.txt\n"
                 "otfile out.txt\n"
                 "valueaxan\n"
                 "VALUEA zz\n"
                 "value\n"
                 "\n"
                 "comment line\n"
                 "strsrc anything here\n");
    ASSERT_FALSE(o.failed) << o.what;
    EXPECT_EQ(o.statuses, (std::vector<std::string>{"処理中", "待機中"}));
    EXPECT_EQ(dir.read("out.txt"), "banana\nbanana\n");
}

// The argument starts after exactly one character, whatever that is: "valuea  [" has two blanks,
// so ValueA becomes a blank and a bracket. The full-width space is one character of three UTF-8
// bytes, so the cut must count characters, not bytes. InFile and ValueB carry over through all
// three passes.
TEST(Runner, SevenCharacterRecordSetsAnEmptyRegisterAndArgumentsKeepBlanks) {
    ScratchDir dir;
    dir.write("in.txt", "a b\n");
    // "valuea " leaves ValueA empty, so strpls adds nothing; ValueB "F".
    auto o = run(dir,
                 "infile in.txt\notfile o1.txt\nvaluea \nvalueb F\nstrpls\n"
                 "otfile o2.txt\nvaluea  [\nstrpls\n"
                 "otfile o3.txt\nvaluea　全角\nstrpls\n");
    ASSERT_FALSE(o.failed) << o.what;
    EXPECT_EQ(dir.read("o1.txt"), "a b\n");
    EXPECT_EQ(dir.read("o2.txt"), " [a b\n");
    EXPECT_EQ(dir.read("o3.txt"), "全角a b\n");  // a multi-byte seventh character
}

// A keyword that needs an argument but ends at its sixth character is an error, whereas a seventh
// character with nothing after it sets an empty value.
TEST(Runner, SixCharacterParameterRecordIsAMissingArgument) {
    ScratchDir dir;
    for (const char* kw : {"valuea", "valueb", "infile", "otfile", "mgfile", "delete"}) {
        auto o = run(dir, std::string("valueb F\n") + kw + "\nstrsrc\n");
        ASSERT_TRUE(o.failed) << kw;
        EXPECT_EQ(o.kind, ErrorKind::ArgumentMissing);
        EXPECT_EQ(o.line, 2);
        EXPECT_EQ(o.statuses, std::vector<std::string>{"処理中"});
    }
}

// Registers belong to a run, not to the host or the script object: both are used again for the
// second run here, and nothing from the first may be left over.
TEST(Runner, RegistersStartEmptyAtEveryRunAndLaterValuesReplaceEarlier) {
    ScratchDir dir;
    dir.write("a.txt", "from a\n");
    dir.write("b.txt", "from b\n");
    // The second infile replaces the first before any pass runs, so a.txt is never read. ValueA is
    // not set, and strpls then copies the records unchanged.
    dir.write("script.txt", "valueb B\ninfile a.txt\ninfile b.txt\notfile out.txt\nstrpls\n");
    LoadedScript m;
    quondel::loadScript(m, dir / "script.txt");
    RecordingHost host(dir.path());
    quondel::runScript(m, host);
    EXPECT_EQ(dir.read("out.txt"), "from b\n");

    // A second run of a script without "infile": the register is empty again.
    dir.write("script2.txt", "otfile out2.txt\nstrsrc\n");
    // Loading into the same object has to replace its records. If they were added to the old ones,
    // the first script's infile would fill the register and the expected error would not come.
    quondel::loadScript(m, dir / "script2.txt");
    try {
        quondel::runScript(m, host);
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::RegisterEmpty) << e.what();
    }
    EXPECT_FALSE(dir.exists("out2.txt"));
}

// The directory and the name are put together without adding a slash: the path ending in "data"
// and "in.txt" give "datain.txt", in the scratch directory itself.
TEST(Runner, ProcessingDirectoryIsJoinedAsItStands) {
    ScratchDir dir;
    dir.write("datain.txt", "x\n");
    // "…/data" without a slash runs on into the names.
    auto o = run(dir, "valueb F\ninfile in.txt\notfile out.txt\nstrpls\n", dir.path() + "data");
    ASSERT_FALSE(o.failed) << o.what;
    EXPECT_EQ(dir.read("dataout.txt"), "x\n");
}

TEST(Runner, ErrorsStopTheRunAndNameLineRecordAndPath) {
    ScratchDir dir;
    dir.write("in.txt", "x\n");
    auto o = run(dir,
                 "# a comment\n"
                 "valueb F\n"
                 "infile in.txt\n"
                 "otfile first.txt\n"
                 "strpls\n"
                 "infile missing.txt\n"
                 "otfile second.txt\n"
                 "strpls\n"
                 "otfile third.txt\n"
                 "strpls\n");
    ASSERT_TRUE(o.failed);
    EXPECT_EQ(o.kind, ErrorKind::FileNotFound);
    EXPECT_EQ(o.line, 8);
    // The path appears with the processing directory in front, and the keyword of the failing
    // record closes the message.
    EXPECT_EQ(o.what, "ファイルが見つかりません: " + dir.path() + "missing.txt (strpls)");
    EXPECT_TRUE(dir.exists("first.txt"));    // what earlier records wrote stays
    EXPECT_FALSE(dir.exists("second.txt"));  // the output is opened after the input
    EXPECT_FALSE(dir.exists("third.txt"));   // no later record runs
}

// An output in a missing folder is an error; the folder is not created. Naming the input as output
// is refused even when written as ./in.txt, so comparing the two names as text would not be
// enough.
TEST(Runner, OutputFailures) {
    ScratchDir dir;
    dir.write("in.txt", "x\n");
    struct Case {
        const char* script;
        ErrorKind kind;
    } cases[] = {
        {"infile in.txt\notfile nofolder/out.txt\nstrsrc\n", ErrorKind::PathNotFound},
        {"infile in.txt\notfile in.txt\nstrsrc\n", ErrorKind::FileAlreadyOpen},
        {"infile in.txt\notfile ./in.txt\nstrsrc\n", ErrorKind::FileAlreadyOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto o = run(dir, c.script);
        ASSERT_TRUE(o.failed);
        EXPECT_EQ(o.kind, c.kind) << o.what;
    }
    // A refused output must not have emptied or changed the input it names.
    EXPECT_EQ(dir.read("in.txt"), "x\n");
}

// The file registers are checked in the order InFile, OutFile, MergeFile, before any file is
// touched. Setting one to an empty value is the same as never setting it, and a later empty value
// also replaces an earlier name.
TEST(Runner, AnEmptyFileRegisterNamesItselfAndTheKeywordAndTouchesNothing) {
    ScratchDir dir;
    dir.write("in.txt", "x\n");
    dir.write("m.txt", "y\n");
    dir.write("out.txt", "old\n");
    // Builds the expected message from the register, the keyword that sets it and the keyword that
    // needs it. The last one appears twice: in the advice and in the closing brackets that every
    // run error here carries.
    auto text = [](const char* reg, const char* setter, const std::string& kw) {
        return std::string(reg) + " が指定されていません（" + kw + " の前に " + setter +
               " でファイル名を指定してください） (" + kw + ")";
    };
    struct Case {
        const char* script;  // the keyword follows
        const char* reg;
        const char* setter;
    } cases[] = {
        {"otfile out.txt\nmgfile m.txt\n", "InFile", "infile"},
        {"infile \notfile out.txt\nmgfile m.txt\n", "InFile", "infile"},  // set to empty
        {"infile in.txt\nmgfile m.txt\n", "OutFile", "otfile"},
        {"infile in.txt\notfile out.txt\notfile \nmgfile m.txt\n", "OutFile", "otfile"},
        {"mgfile m.txt\n", "InFile", "infile"},  // the first empty one is named
    };
    // Each of the six keywords runs after each of the five scripts. They all set mgfile, so the
    // report cannot be about MergeFile, not even for mrgdat.
    for (const char* kw : {"strsrc", "strcng", "endsep", "chrsep", "mrgdat", "strpls"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kw) + " after " + c.script);
            // ValueA and ValueB are filled first, so an empty file register is the only thing left
            // to complain about.
            auto o = run(dir, std::string("valuea x\nvalueb F\n") + c.script + kw + "\n");
            ASSERT_TRUE(o.failed);
            EXPECT_EQ(o.kind, ErrorKind::RegisterEmpty);
            EXPECT_EQ(o.what, text(c.reg, c.setter, kw));
        }
    }
    // MergeFile, for mrgdat only, once the input and output are named.
    for (const char* script : {"infile in.txt\notfile out.txt\nmrgdat\n",
                               "infile in.txt\notfile out.txt\nmgfile \nmrgdat\n"}) {
        SCOPED_TRACE(script);
        auto o = run(dir, script);
        EXPECT_EQ(o.what, text("MergeFile", "mgfile", "mrgdat"));
    }
    // Even with OutFile set, the earlier content is still there, since the check comes before the
    // output is opened. The listing below also shows that no extra file was left.
    EXPECT_EQ(dir.read("out.txt"), "old\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.txt", "m.txt", "out.txt", "script.txt"}));
}

// Each pass must have finished its file before the next one opens it. Here chrsep leaves only the
// part between the two slashes, 大阪, in mid.txt, and strpls with "B" puts 様 behind it.
TEST(Runner, ALaterPassReadsWhatAnEarlierOneWrote) {
    ScratchDir dir;
    dir.write("in.txt", "東京/大阪/名古屋\n");
    auto o = run(dir,
                 "infile in.txt\notfile mid.txt\nvaluea /\nchrsep\n"
                 "infile mid.txt\notfile out.txt\nvaluea 様\nvalueb B\nstrpls\n"
                 "otfile out.txt\nstrpls\n");
    // The last strpls reads mid.txt again and replaces out.txt, so 様 appears once, not twice.
    ASSERT_FALSE(o.failed) << o.what;
    EXPECT_EQ(dir.read("out.txt"), "大阪様\n");
}

// A cancelled pass must leave the directory as it found it: the old output unchanged and no partly
// written file beside it. RunCancelled is expected by its own type, so cancelling can be told
// apart from a script error.
TEST(Runner, CancelStopsThePassAndKeepsTheOldOutput) {
    ScratchDir dir;
    std::string big;
    // Gives about 5.6 MB of input, so that a pass still has work ahead of it when the host asks it
    // to stop.
    for (int i = 0; i < 300000; ++i) big += "line number " + std::to_string(i) + "\n";
    dir.write("in.txt", big);
    dir.write("out.txt", "old content\n");
    for (const char* keyword : {"strpls", "lincng", "lincpy"}) {
        SCOPED_TRACE(keyword);
        // All three keywords get the same registers, whether or not they use them.
        dir.write("script.txt", std::string("infile in.txt\notfile out.txt\nvalueb F\nvaluea >\n") +
                                    keyword + "\n");
        LoadedScript m;
        quondel::loadScript(m, dir / "script.txt");
        RecordingHost host(dir.path());
        host.cancelAfter = 1;
        EXPECT_THROW(quondel::runScript(m, host), quondel::RunCancelled);
        EXPECT_EQ(dir.read("out.txt"), "old content\n");
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.txt", "out.txt", "script.txt"}));
    }
}

TEST(Runner, ARecordLongerThanTheLimitStopsThePassAndKeepsTheOldOutput) {
    ScratchDir dir;
    std::string shortLines, shortRecords;
    // Each line holds two records, so 1000 lines give 2000, and the long record that follows them
    // is number 2001. The second string is the same content as strpls writes it, one record per
    // line.
    for (int i = 0; i < 1000; ++i) shortLines += "r,s\n", shortRecords += "r\ns\n";
    // In the quoted cases a comma inside the quotes counts as well: 99 q and a comma make exactly
    // 100 bytes, and one more q makes 101.
    const std::string a100(100, 'a'), q99(99, 'q');
    struct Case {
        const char* name;
        std::string input;
        std::string output;  // what the pass writes when it completes
        const char* error;   // the record named when it stops
    } cases[] = {
        {"unquoted records at the limit", shortLines + a100 + "\n" + shortLines,
         shortRecords + a100 + "\n" + shortRecords, nullptr},
        {"quoted record at the limit", "\"" + q99 + ",\"\n" + shortLines,
         q99 + ",\n" + shortRecords, nullptr},
        // Runs of short records go to the keyword whole; a long one in the
        // middle of them is found all the same.
        {"unquoted record in a run of short ones", shortLines + a100 + "a\n" + shortLines, "",
         "2001 番目のレコード"},
        {"quoted record", shortLines + "\"" + q99 + "q,\"\n", "", "2001 番目のレコード"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("in.txt", c.input);
        dir.write("out.txt", "old\n");
        // An empty ValueA makes strpls add nothing, so the output shows the records just as they
        // were split, with the quotes removed.
        dir.write("script.txt", "infile in.txt\notfile out.txt\nvaluea \nvalueb F\nstrpls\n");
        LoadedScript m;
        quondel::loadScript(m, dir / "script.txt");
        RecordingHost host(dir.path());
        // The limit reaches the reader through the host's run options, not through the script.
        host.runOptions.maxRecordBytes = 100;
        // Stays empty when the run completes, which is what the cases without an error check.
        std::string what;
        try {
            quondel::runScript(m, host);
        } catch (const ScriptError& e) {
            what = e.what();
        }
        if (!c.error) {
            EXPECT_EQ(what, "");
            // Compares inside EXPECT_TRUE, so a mismatch does not print two texts of several
            // thousand characters.
            EXPECT_TRUE(dir.read("out.txt") == c.output);
            continue;
        }
        // The reader's own message, with the keyword of the running record added at the end by the
        // runner.
        EXPECT_EQ(what, std::string("レコードが長すぎます（") + c.error +
                            "、上限 100 バイト）: " + (dir / "in.txt") + " (strpls)");
        EXPECT_EQ(dir.read("out.txt"), "old\n");
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.txt", "out.txt", "script.txt"}));
    }
}

TEST(Runner, OtherExceptionsBecomeErrorsNamingTheRecord) {
    // A front end whose progress report fails stands for any failure that is
    // not the engine's own.
    struct FailingHost : RecordingHost {
        using RecordingHost::RecordingHost;
        // Must be set before the run: calling an empty std::function throws an exception of its
        // own, which would hide the one under test.
        std::function<void()> fail;
        // Called from inside a pass, so the exception leaves through the engine's code while the
        // output is still unfinished.
        void progress(const quondel::RunProgress&) override { fail(); }
    };
    ScratchDir dir;
    dir.write("in.txt", "x\n");
    dir.write("out.txt", "old\n");
    dir.write("script.txt", "infile in.txt\notfile out.txt\nvaluea x\nstrsrc\n");
    LoadedScript m;
    quondel::loadScript(m, dir / "script.txt");
    // Running out of memory has its own kind; other standard exceptions become Unexpected with
    // their text in brackets. Control characters in that text are written out: the escape byte
    // 0x1B appears as \033, its octal value, so it cannot act on a terminal.
    struct Case {
        std::function<void()> fail;
        ErrorKind kind;
        std::string what;
    } cases[] = {
        {[] { throw std::bad_alloc(); }, ErrorKind::OutOfMemory, "メモリが足りません (strsrc)"},
        {[] { throw std::runtime_error("gone\x1b[2J"); }, ErrorKind::Unexpected,
         "予期しないエラーが発生しました（gone\\033[2J） (strsrc)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FailingHost host(dir.path());
        host.fail = c.fail;
        try {
            quondel::runScript(m, host);
            ADD_FAILURE() << "no error";
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.scriptLine(), 4);
            EXPECT_EQ(std::string(e.what()), c.what);
        }
        // A failure from outside the engine also leaves the old output in place and no extra file
        // behind.
        EXPECT_EQ(dir.read("out.txt"), "old\n");
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.txt", "out.txt", "script.txt"}));
    }
}

// Each pass's progress tells which record of the script it is, besides the
// script line: two records share a line when a comma parts them.
TEST(Runner, ProgressNamesTheRecordAndTheScriptsSize) {
    // Notes one line of text per report with nothing done yet, in the form "line record/count
    // keyword file"; later reports of the same pass are dropped.
    struct ProgressHost : RecordingHost {
        using RecordingHost::RecordingHost;
        std::vector<std::string> starts;
        void progress(const quondel::RunProgress& p) override {
            if (p.done != 0) return;
            // Cuts the directory off. If the path has no slash, rfind returns npos, adding 1 gives
            // 0, and the whole name is kept.
            const std::string file = p.file.substr(p.file.rfind('/') + 1);
            starts.push_back(std::to_string(p.scriptLine) + " " + std::to_string(p.record) + "/" +
                             std::to_string(p.recordCount) + " " + p.keyword + " " + file);
        }
    };
    ScratchDir dir;
    dir.write("in.txt", "x\ny\n");
    dir.write("empty.txt", "");
    dir.write("script.txt",
              "infile in.txt\notfile mid.txt\nvaluea x,a comment\nstrsrc\n"
              "infile mid.txt\nmgfile empty.txt\notfile out.txt\nmrgdat\n");
    LoadedScript m;
    quondel::loadScript(m, dir / "script.txt");
    ASSERT_EQ(m.ScriptCount, 9);
    ProgressHost host(dir.path());
    quondel::runScript(m, host);
    // Ends the test here if nothing was reported, because front() on an empty vector is undefined.
    ASSERT_FALSE(host.starts.empty());
    EXPECT_EQ(host.starts.front(), "4 5/9 strsrc in.txt");
    // The merge may report more than one file, so only the first 13 characters are compared, up to
    // the blank after the keyword.
    for (std::size_t i = 1; i < host.starts.size(); ++i)
        EXPECT_EQ(host.starts[i].substr(0, 13), "8 9/9 mrgdat ") << host.starts[i];
    // strsrc passed on only the record containing "x", and merging the empty file added nothing to
    // it.
    EXPECT_EQ(dir.read("out.txt"), "x\n");
}
