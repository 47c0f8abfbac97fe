// Output files: replaced in one step, same file under two names, encoding,
// mark and line end of the input; links, read-only files, owners, names that
// cannot exist, and the temporaries of runs that were killed.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/files/atomic_output.h"
#include "engine/script/script_loader.h"
#include "engine/text/script_error.h"
#include "test_support.h"

using quondel::testing::asNobody;
using quondel::testing::convert;
using quondel::testing::runScriptText;
using quondel::testing::ScratchDir;
using quondel::testing::snapshot;
using Names = std::vector<std::string>;

namespace {
// In strpls, valueb F puts ValueA in front of a line and B puts it behind. ValueA is empty here,
// so the script copies in.txt to out.txt through the normal output path, and any difference a test
// finds comes from the handling of the file.
const char* kCopy = "infile in.txt\notfile out.txt\nvaluea \nvalueb F\nstrpls\n";

// Outputs go through a named temporary while this lives.
struct NamedTemporaries {
    // The flag is one variable for the whole program. Clearing it in the destructor covers a test
    // that returns early at a failed ASSERT. It is set back to false, not to its earlier value, so
    // two of these must not overlap.
    NamedTemporaries() { quondel::namedTemporariesOnly = true; }
    ~NamedTemporaries() { quondel::namedTemporariesOnly = false; }
};

struct stat statOf(const std::string& path) {
    // A symbolic link is described itself, not its target. A failed call is reported but does not
    // end the test, and the caller then gets a structure of zeros.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::string hostName() {
    // The buffer starts as zeros and the call is given one byte less than its size, so the text is
    // terminated even if a long name is cut.
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

// A process id that no process has now: a child that has ended and been reaped.
pid_t deadProcess() {
    // The child leaves by _exit, which skips the exit handlers and the stdio buffers it inherited
    // from the test program. The parent must wait for it: until it is reaped, an ended child still
    // holds its process id and would look alive.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}
}  // namespace

TEST(OutputFile, ErrorMidPassKeepsTheOldFileAndLeavesNoTemporary) {
    ScratchDir dir;
    dir.write("out.txt", "old\n");
    // The input turns invalid well after the first block has been written.
    dir.write("in.txt",
              std::string(3'000'000, 'a') + "\n東\n" + std::string(70'000, 'b') + "\xFF\n");
    // The invalid byte 0xFF lies at offset 3,000,000 + 5 + 70,000 = 3,070,005, the 5 being a line
    // end, the three bytes of 東 and another line end. Everything before it is valid, so the pass
    // fails with much of its output already produced.
    std::string err = runScriptText(dir, kCopy);
    EXPECT_NE(err.find("不正なバイト列"), std::string::npos) << err;
    EXPECT_EQ(dir.read("out.txt"), "old\n");
    // The names are compared as a sequence, so the expected ones are written in sorted order.
    // script.txt is among them because runScriptText leaves its script in the folder.
    EXPECT_EQ(dir.list(), (Names{"in.txt", "out.txt", "script.txt"}));

    // A character the output cannot hold: emoji into CP932.
    dir.write("in.txt", convert("UTF-8", "CP932", "東京\r\n"));
    // The output takes the encoding of the input, so the CP932 bytes of 東京 are what make the emoji
    // impossible to write. With a UTF-8 input this script would succeed. The message has to name
    // both the character and the output file.
    err = runScriptText(dir, "infile in.txt\notfile out.txt\nvaluea 😀\nvalueb B\nstrpls\n");
    EXPECT_NE(err.find("U+1F600"), std::string::npos) << err;
    EXPECT_NE(err.find(dir / "out.txt"), std::string::npos) << err;
    EXPECT_EQ(dir.read("out.txt"), "old\n");
    EXPECT_EQ(dir.list(), (Names{"in.txt", "out.txt", "script.txt"}));
}

TEST(OutputFile, SuccessReplacesContentEvenWhenNothingIsWritten) {
    ScratchDir dir;
    dir.write("in.txt", "apple\n");
    dir.write("out.txt", "old\n");
    // No line of the input holds zz, so nothing is selected. The run still counts as a success and
    // must leave an empty file, not the old content.
    EXPECT_EQ(runScriptText(dir, "infile in.txt\notfile out.txt\nvaluea zz\nstrsrc\n"), "");
    EXPECT_EQ(dir.read("out.txt"), "");
}

TEST(OutputFile, SameFileUnderAnotherNameIsAlreadyOpen) {
    ScratchDir dir;
    dir.write("in.txt", "data\n");
    // A hard link is a second name for the same file with no path in common, so comparing or
    // normalising names cannot find it. The symbolic link and the path through sub, which must
    // exist for the system to resolve it, are other names that differ as text.
    ASSERT_EQ(::link((dir / "in.txt").c_str(), (dir / "hard.txt").c_str()), 0);
    ASSERT_EQ(::symlink("in.txt", (dir / "soft.txt").c_str()), 0);
    ::mkdir((dir / "sub").c_str(), 0755);
    for (const char* keyword : {"strpls", "lincpy", "lincng"})
        for (const char* out : {"in.txt", "./in.txt", "sub/../in.txt", "hard.txt", "soft.txt"}) {
            std::string err = runScriptText(dir, std::string("infile in.txt\notfile ") + out +
                                                     "\nvaluea a\nvalueb F\n" + keyword + "\n");
            EXPECT_NE(err.find("ファイルは既に開かれています"), std::string::npos)
                << keyword << ", " << out << ": " << err;
            // The refusal has to come before the output is touched. The fifteen runs share this
            // one input, so damage done by one of them would also show in those after it.
            EXPECT_EQ(dir.read("in.txt"), "data\n");
        }
}

TEST(OutputFile, KeepsPermissionsAndWritesThroughASymbolicLink) {
    ScratchDir dir;
    dir.write("in.txt", "new\n");
    dir.write("out.txt", "old\n");
    ::chmod((dir / "out.txt").c_str(), 0640);
    dir.write("real.txt", "old\n");
    ASSERT_EQ(::symlink("real.txt", (dir / "link.txt").c_str()), 0);
    // The input and both values stay set after the first strpls, so the second otfile changes just
    // the destination. One script thus writes a plain file and then one reached through a link.
    EXPECT_EQ(runScriptText(dir, std::string(kCopy) + "otfile link.txt\nstrpls\n"), "");
    struct stat st;
    ASSERT_EQ(::stat((dir / "out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.read("out.txt"), "new\n");
    // The call is lstat here because stat would follow the link and describe real.txt. Had the
    // output replaced the name link.txt itself, a regular file would be found and real.txt would
    // still hold the old text.
    ASSERT_EQ(::lstat((dir / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("real.txt"), "new\n");
}

TEST(OutputFile, WritesInTheInputsEncodingMarkAndLineEnd) {
    ScratchDir dir;
    // The first line end found in the input sets the one used in the output: \r\n followed by \n
    // comes out as two \r\n. A last line without an end gains one, so a\rb becomes a様\rb様\r. An
    // input without lines gives no line, but its mark is kept.
    struct Case {
        const char* name;
        std::string in;
        std::string out;  // "strpls" with ValueA "様", ValueB "B"
    } cases[] = {
        {"zero bytes", "", ""},
        {"UTF-8 LF", "山田\n佐藤", "山田様\n佐藤様\n"},
        {"UTF-8 CRLF", "山田\r\n佐藤\n", "山田様\r\n佐藤様\r\n"},
        {"CR", "a\rb", "a様\rb様\r"},
        {"UTF-8 mark",
         "\xEF\xBB\xBF"
         "a\n",
         "\xEF\xBB\xBF"
         "a様\n"},
        {"mark only", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"UTF-16LE mark only", "\xFF\xFE", "\xFF\xFE"},
        {"CP932 CRLF", convert("UTF-8", "CP932", "山田\r\n"),
         convert("UTF-8", "CP932", "山田様\r\n")},
        {"UTF-16BE", "\xFE\xFF" + convert("UTF-8", "UTF-16BE", "a\r\n"),
         "\xFE\xFF" + convert("UTF-8", "UTF-16BE", "a様\r\n")},
        {"ASCII then CP932 far ahead",
         std::string(2'000'000, 'x') + "\n" + convert("UTF-8", "CP932", "山\n"),
         std::string(2'000'000, 'x') + convert("UTF-8", "CP932", "様\n山様\n")},
    };
    // In the last case the first line is two million ASCII characters, and the 様 added to it must
    // already be in CP932, although the bytes that show this encoding come after that line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("in.txt", c.in);
        ASSERT_EQ(
            runScriptText(dir, "infile in.txt\notfile out.txt\nvaluea 様\nvalueb B\nstrpls\n"), "");
        // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of millions of
        // bytes. The trace names the case instead.
        EXPECT_TRUE(dir.read("out.txt") == c.out);
    }
}

// The whole-line keywords write as the record keywords do: the input's
// encoding and mark, its first line end after every line; a line that is
// ASCII for blocks on end goes out before the encoding is known.
TEST(OutputFile, LineKeywordsWriteInTheInputsEncodingMarkAndLineEnd) {
    const std::string ascii(2'000'000, 'x');
    // Commas, quotes and half-width kana pass through unchanged, even the single quote inside 佐"藤,
    // since these keywords take the line whole. In the mark case the first line end is CR, so the
    // LF after the second line is written as CR too.
    const struct {
        const char* name;
        std::string in;
        std::string lincpy, lincng;  // lincng: 田 → 様
    } cases[] = {
        {"zero bytes", "", "", ""},
        {"UTF-8 mark, CR then LF", "\xEF\xBB\xBF山田\r佐\"藤\n", "\xEF\xBB\xBF山田\r佐\"藤\r",
         "\xEF\xBB\xBF山様\r佐\"藤\r"},
        {"UTF-16LE, CRLF", "\xFF\xFE" + convert("UTF-8", "UTF-16LE", "a,田\r\nb"),
         "\xFF\xFE" + convert("UTF-8", "UTF-16LE", "a,田\r\nb\r\n"),
         "\xFF\xFE" + convert("UTF-8", "UTF-16LE", "a,様\r\nb\r\n")},
        {"UTF-16BE", "\xFE\xFF" + convert("UTF-8", "UTF-16BE", "田\n"),
         "\xFE\xFF" + convert("UTF-8", "UTF-16BE", "田\n"),
         "\xFE\xFF" + convert("UTF-8", "UTF-16BE", "様\n")},
        {"CP932 CRLF", convert("UTF-8", "CP932", "山田,\"ｱ\"\r\n"),
         convert("UTF-8", "CP932", "山田,\"ｱ\"\r\n"), convert("UTF-8", "CP932", "山様,\"ｱ\"\r\n")},
        {"ASCII for blocks, then CP932", ascii + "\n" + convert("UTF-8", "CP932", "田\n"),
         ascii + "\n" + convert("UTF-8", "CP932", "田\n"),
         ascii + "\n" + convert("UTF-8", "CP932", "様\n")},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("in.txt", c.in);
        ASSERT_EQ(runScriptText(dir, "infile in.txt\notfile out.txt\nlincpy\n"), "");
        EXPECT_TRUE(dir.read("out.txt") == c.lincpy);
        // This run replaces the output of the lincpy run just before it, so the first result has
        // to be checked before this line.
        ASSERT_EQ(
            runScriptText(dir, "infile in.txt\notfile out.txt\nvaluea 田\nvalueb 様\nlincng\n"),
            "");
        EXPECT_TRUE(dir.read("out.txt") == c.lincng);
    }
}

// An input that is ASCII for several blocks is written out before its
// encoding is known; what follows decides it, and the output must be what it
// would be had the encoding been known from the start.
TEST(OutputFile, AnEncodingDecidedLateGivesTheSameBytes) {
    // The lines add up to exactly 20,000 bytes: 70 + 720 + 8,100 for the numbers below 1000, then
    // 1,111 lines of 10 bytes. With blocks of 4096 bytes, four full blocks (16,384 bytes) of pure
    // ASCII pass before the block in which the deciding bytes start.
    const std::string ascii = [] {
        std::string s;
        for (int i = 0; s.size() < 20'000; ++i) s += "line " + std::to_string(i) + "\n";
        return s;
    }();
    const std::string tokyo = convert("UTF-8", "CP932", "東京\n");
    const char* merge = "infile in.txt\nmgfile merge.txt\notfile out.txt\nmrgdat\n";
    const char* prefix = "infile in.txt\notfile out.txt\nvaluea -\nvalueb F\nstrpls\n";
    auto dashed = [](const std::string& text) {
        std::string out;
        // Puts a dash before each line, so a\nb\n becomes -a\n-b\n. The text must end with a line
        // end: without one, find gives npos, e + 1 wraps round to 0 and the loop starts again from
        // the beginning.
        for (std::size_t b = 0, e; b < text.size(); b = e + 1) {
            e = text.find('\n', b);
            out += "-" + text.substr(b, e - b + 1);
        }
        return out;
    };
    // The main input decides the encoding, and the merge file is converted to it: UTF-8 大阪 after a
    // CP932 input is written as CP932. If the main input is ASCII to its end, the merge file
    // decides. The failing case expects offset 20,000, the place of the first byte that fits
    // neither encoding.
    struct Case {
        const char* name;
        std::string in, mergeFile;
        const char* script;
        std::string out;  // "" with `error` set: the run fails
        std::string error = {};
    } cases[] = {
        {"copy, CP932 at the end", ascii + tokyo, "", merge, ascii + tokyo},
        {"copy, UTF-8 at the end", ascii + "東京\n", "", merge, ascii + "東京\n"},
        {"all ASCII, UTF-8 merge file", ascii, "東京\n", merge, ascii + "東京\n"},
        {"CP932 at the end, UTF-8 merge file", ascii + tokyo, "大阪\n", merge,
         ascii + tokyo + convert("UTF-8", "CP932", "大阪\n")},
        {"prefix, CP932 at the end", ascii + tokyo, "", prefix, dashed(ascii + tokyo)},
        {"neither encoding at the end", ascii + "\xFF\xFF\n", "", merge, "",
         "文字コードを判別できません（UTF-8 でも CP932 でもないバイト列、オフセット " +
             std::to_string(ascii.size()) + "）"},
    };
    for (std::size_t block : {std::size_t{4096}, quondel::kDefaultBlockBytes}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block));
            // A fresh folder for each case is needed for the check that a failed run leaves no
            // out.txt, which the output of an earlier case would defeat.
            ScratchDir dir;
            dir.write("in.txt", c.in);
            dir.write("merge.txt", c.mergeFile);
            quondel::RunOptions options;
            options.blockBytes = block;
            const std::string error = runScriptText(dir, c.script, options);
            if (!c.error.empty()) {
                EXPECT_NE(error.find(c.error), std::string::npos) << error;
                EXPECT_FALSE(dir.exists("out.txt"));
                continue;
            }
            ASSERT_EQ(error, "");
            EXPECT_TRUE(dir.read("out.txt") == c.out);
        }
    }
}

TEST(OutputFile, AStaleTemporaryFileIsRecognisableAndHarmless) {
    ScratchDir dir;
    dir.write("in.txt", "x\n");
    // This name carries the marker but no host or process id. The test asks just that such a
    // leftover does not disturb the new output; whether it stays in the folder is not checked.
    dir.write(std::string(".out.txt") + quondel::kTempMarker + "AbC123", "partial");
    EXPECT_EQ(runScriptText(dir, kCopy), "");
    EXPECT_EQ(dir.read("out.txt"), "x\n");
}

TEST(FileNames, ANameHoldingANulIsAnErrorAndTouchesNothing) {
    // No file name holds a NUL; cut at it, the name would be another file's.
    const std::string nul(1, '\0');
    struct Case {
        std::string script;
        long line;  // where the error is reported
    } cases[] = {
        {"delete a.txt" + nul + ".bak\n", 1},
        {"infile in.txt\notfile a.txt" + nul + ".bak\nstrsrc\n", 3},
        {"infile a.txt" + nul + ".bak\notfile out.txt\nstrsrc\n", 3},
        {"infile in.txt\notfile out.txt\nmgfile a.txt" + nul + "x\nmrgdat\n", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ScratchDir dir;
        dir.write("a.txt", "keep\n");
        dir.write("in.txt", "in\n");
        dir.write("script.txt", c.script);
        // The snapshot is taken once the script is in the folder, so the later comparison covers
        // it as well. a.txt is there because it is the file that a name cut at the NUL would
        // delete, read or overwrite.
        const auto before = snapshot(dir.path());
        quondel::LoadedScript module;
        quondel::testing::RecordingHost host(dir.path());
        // Loading stands outside the try block because the script itself is valid; the error must
        // come from running it.
        quondel::loadScript(module, dir / "script.txt");
        try {
            quondel::runScript(module, host);
            ADD_FAILURE() << "no error";
        } catch (const quondel::ScriptError& e) {
            EXPECT_EQ(e.message(), "ファイル名に NUL 文字があります");
            EXPECT_EQ(e.scriptLine(), c.line);
            // The path in the error must be the full name with its NUL, not the shortened one,
            // which would point at a.txt.
            EXPECT_NE(e.path().find(nul), std::string::npos);
        }
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST(OutputFile, ANewOutputIsNeverCreatedThroughADanglingLink) {
    struct Case {
        const char* name;
        std::function<void(const ScratchDir& dir, const ScratchDir& elsewhere)> make;
    } cases[] = {
        {"to a missing file beside it",
         [](const ScratchDir& d, const ScratchDir&) {
             ASSERT_EQ(::symlink("missing.txt", (d / "out.txt").c_str()), 0);
         }},
        {"to a missing file in another folder",
         [](const ScratchDir& d, const ScratchDir& e) {
             ASSERT_EQ(::symlink((e / "new.txt").c_str(), (d / "out.txt").c_str()), 0);
         }},
        {"to a missing folder",
         [](const ScratchDir& d, const ScratchDir& e) {
             ASSERT_EQ(::symlink((e / "none/new.txt").c_str(), (d / "out.txt").c_str()), 0);
         }},
        {"through a link to a link",
         [](const ScratchDir& d, const ScratchDir& e) {
             // The target second is relative and is resolved in the folder that holds the link.
             // Although the chain is two links long, the message must still begin with the name
             // the script gave, out.txt.
             ASSERT_EQ(::symlink("second", (d / "out.txt").c_str()), 0);
             ASSERT_EQ(::symlink((e / "new.txt").c_str(), (d / "second").c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir, elsewhere;
        dir.write("in.txt", "new\n");
        // runScriptText writes this same script again. Having it in place before the snapshot
        // keeps the file from counting as a change made by the run.
        dir.write("script.txt", kCopy);
        c.make(dir, elsewhere);
        const auto before = snapshot(dir.path());
        std::string err = runScriptText(dir, kCopy);
        EXPECT_EQ(err.rfind("リンク先のファイルがありません: " + (dir / "out.txt") + " (", 0), 0u)
            << err;
        EXPECT_EQ(snapshot(dir.path()), before);
        // The other folder has to stay empty: opening the link for writing with creation allowed
        // would have made new.txt there.
        EXPECT_EQ(elsewhere.list(), Names{});
    }
}

TEST(OutputFile, AReadOnlyOutputIsNotReplaced) {
    // For 0020 and 0002 the result depends on who runs the test. An ordinary user owns the file
    // and is judged by the owner's bits, which have no write bit here; root passes because some
    // write bit is set.
    const bool root = ::geteuid() == 0;
    struct Case {
        mode_t mode;
        bool replaced;
    } cases[] = {
        {0444, false},
        {0400, false},
        {0000, false},
        {0644, true},
        {0200, true},
        // Root may write anything, but a file without any write bit was
        // protected on purpose; a user needs the owner's bit.
        {0020, root},
        {0002, root},
        {0555, false},
    };
    for (const auto& c : cases) {
        // The trace shows the mode in decimal, so 0444 appears as 292.
        SCOPED_TRACE(std::to_string(c.mode));
        ScratchDir dir;
        dir.write("in.txt", "new\n");
        dir.write("out.txt", "old\n");
        ::chmod((dir / "out.txt").c_str(), c.mode);
        std::string err = runScriptText(dir, kCopy);
        // The mode is checked before the chmod below changes it, and in both outcomes: a refused
        // file keeps its mode, and a replaced one must have the mode of the old file, even 0200,
        // which its owner cannot read.
        EXPECT_EQ(statOf(dir / "out.txt").st_mode & 07777, c.mode);
        ::chmod((dir / "out.txt").c_str(), 0600);  // to read it as any user
        if (c.replaced) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(dir.read("out.txt"), "new\n");
        } else {
            EXPECT_EQ(
                err.rfind("ファイルに書き込めません（読み取り専用です）: " + (dir / "out.txt"), 0),
                0u)
                << err;
            EXPECT_EQ(dir.read("out.txt"), "old\n");
        }
        EXPECT_EQ(dir.list(), (Names{"in.txt", "out.txt", "script.txt"}));
    }
}

TEST(OutputFile, WriteAccessIsThatOfTheClassTheUserIsIn) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "there is no user \"nobody\"";
    const uid_t nobody = pw->pw_uid;
    const gid_t nogroup = pw->pw_gid;
    // The system picks a single class for a user, first owner, then group, then other, and looks
    // at no further bits. With 0464 a file owned by nobody is therefore refused although its group
    // may write.
    struct Case {
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool replaced;
    } cases[] = {
        {0, 0, 0646, true},              // other may write
        {0, 0, 0644, false},             // other may not
        {0, nogroup, 0464, true},        // the group may
        {nobody, nogroup, 0464, false},  // the owner may not, though the group may
        {nobody, 0, 0644, true},         // the owner may
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.owner) + ":" + std::to_string(c.group) + " " +
                     std::to_string(c.mode));
        // The folder is opened to all because nobody has to create files in it. Replacing a name
        // needs write access to the folder and not to the old file, so the system alone would let
        // nobody replace out.txt in all five cases; the refusals must come from a check of the
        // file's own bits.
        ScratchDir dir;
        ::chmod(dir.path().c_str(), 0777);
        dir.write("in.txt", "new\n");
        dir.write("out.txt", "old\n");
        ASSERT_EQ(::chown((dir / "out.txt").c_str(), c.owner, c.group), 0);
        ::chmod((dir / "out.txt").c_str(), c.mode);
        auto outcome = asNobody([&] { return runScriptText(dir, kCopy); });
        if (!outcome.ran) GTEST_SKIP() << outcome.text;
        // The text is the error of the run, so an empty one means success. It has to agree with
        // the content checked next: a refusal with a changed file, or silence with the old one,
        // fails.
        EXPECT_EQ(outcome.text.empty(), c.replaced) << outcome.text;
        EXPECT_EQ(dir.read("out.txt"), c.replaced ? "new\n" : "old\n");
    }
}

TEST(OutputFile, AReplacedFileKeepsItsOwnerOrLosesItsSetIdBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const passwd* pw = ::getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "there is no user \"nobody\"";

    // Root gives the new file the old one's owner and group, and its mode.
    ScratchDir dir;
    dir.write("in.txt", "new\n");
    dir.write("out.txt", "old\n");
    // The owner is set before the mode because a change of owner can clear the set-user-ID and
    // set-group-ID bits, which would turn 06777 into 0777 before the run starts.
    ASSERT_EQ(::chown((dir / "out.txt").c_str(), pw->pw_uid, pw->pw_gid), 0);
    ::chmod((dir / "out.txt").c_str(), 06777);
    EXPECT_EQ(runScriptText(dir, kCopy), "");
    EXPECT_EQ(dir.read("out.txt"), "new\n");
    struct stat st = statOf(dir / "out.txt");
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    EXPECT_EQ(st.st_gid, pw->pw_gid);
    EXPECT_EQ(st.st_mode & 07777, 06777u);

    // "nobody" cannot give root a file: the new one is nobody's, without the
    // set-user-ID and set-group-ID bits.
    ScratchDir shared;
    ::chmod(shared.path().c_str(), 0777);
    shared.write("in.txt", "new\n");
    shared.write("out.txt", "old\n");
    ::chmod((shared / "out.txt").c_str(), 06777);
    // The old file belongs to root, but its mode lets others write, so the replacement is allowed.
    // What cannot be kept is the owner, and a set-user-ID bit carried over would now grant the
    // rights of a different user.
    auto outcome = asNobody([&] { return runScriptText(shared, kCopy); });
    if (!outcome.ran) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.text, "");
    EXPECT_EQ(shared.read("out.txt"), "new\n");
    st = statOf(shared / "out.txt");
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0777u);
}

TEST(OutputFile, ARunRemovesTheTemporariesLeftByDeadRunsOnThisHostOnly) {
    // This run's own temporary has a name in the folder as well, so the final listing also proves
    // that it was removed or renamed.
    NamedTemporaries named;
    const std::string host = hostName();
    const pid_t dead = deadProcess();
    // Builds a name of the form .OUTPUT, marker, HOST-PID-AbC123. Host and process id are what
    // tell a leftover from a file still in use, so the cases below vary one of them or the kind of
    // file.
    auto temp = [](const std::string& output, const std::string& h, pid_t pid) {
        return "." + output + quondel::kTempMarker + h + "-" + std::to_string(pid) + "-AbC123";
    };
    ScratchDir dir, elsewhere;
    elsewhere.write("precious.txt", "precious\n");
    dir.write("in.txt", "x\n");
    const std::string live = temp("out.txt", host, ::getpid());
    // The process id is dead here but says nothing about a process on another machine that shares
    // the folder, so this file must stay.
    const std::string otherHost = temp("out.txt", "elsewhere.example", dead);
    const std::string asLink = temp("link.txt", host, dead);
    const std::string asFolder = temp("b.txt", host, dead);
    // Removed: a dead run's temporary of this output and of another one.
    for (const std::string& n :
         {live, otherHost, temp("out.txt", host, dead), temp("a.txt", host, dead)})
        dir.write(n, "partial");
    // The name matches a dead run's temporary, but it is a link and not a file a run has written.
    // It has to stay, and the file it points to must be untouched, which the last check of the
    // test confirms.
    ASSERT_EQ(::symlink((elsewhere / "precious.txt").c_str(), (dir / asLink).c_str()), 0);
    ASSERT_EQ(::mkdir((dir / asFolder).c_str(), 0755), 0);
    Names kept = {live, otherHost, asLink, asFolder};
    if (::geteuid() == 0) {
        // A file of another user is never removed, dead or not.
        const std::string theirs = temp("c.txt", host, dead);
        dir.write(theirs, "partial");
        ASSERT_EQ(::chown((dir / theirs).c_str(), 65534, 65534), 0);
        kept.push_back(theirs);
    }
    for (const char* n : {"in.txt", "out.txt", "script.txt"}) kept.push_back(n);
    // The names were collected by kind, while the folder listing is compared in sorted order.
    std::sort(kept.begin(), kept.end());

    EXPECT_EQ(runScriptText(dir, kCopy), "");
    EXPECT_EQ(dir.read("out.txt"), "x\n");
    EXPECT_EQ(dir.list(), kept);
    EXPECT_EQ(elsewhere.read("precious.txt"), "precious\n");
}

namespace {
// A host whose runs make every output durable.
class SyncingHost : public quondel::testing::RecordingHost {
public:
    using RecordingHost::RecordingHost;
    // runScript takes no options argument in the test below; they come from the host. Overriding
    // this is how the test turns on syncOutputs while the rest keeps its defaults.
    quondel::RunOptions options() override {
        quondel::RunOptions o;
        o.syncOutputs = true;
        return o;
    }
};
}  // namespace

TEST(OutputFile, DurableOutputsAreWrittenLikeAnyOther) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        quondel::namedTemporariesOnly = named;
        ScratchDir dir;
        dir.write("in.txt", "a\nb\n");
        dir.write("out.txt", "old\n");
        dir.write("script.txt",
                  "infile in.txt\notfile out.txt\nvaluea >\nvalueb F\nstrpls\n"
                  "otfile merged.txt\nmgfile out.txt\nmrgdat\n");
        quondel::LoadedScript module;
        SyncingHost host(dir.path());
        // A failure here is recorded without leaving the function, so the line that clears the
        // global flag is still reached and later tests are not affected.
        EXPECT_NO_THROW({
            quondel::loadScript(module, dir / "script.txt");
            quondel::runScript(module, host);
        });
        quondel::namedTemporariesOnly = false;
        EXPECT_EQ(dir.read("out.txt"), ">a\n>b\n");
        // mrgdat reads out.txt as its merge file, so the first output must already be in place
        // under its name when the second command starts. The old content would give old as the
        // third line.
        EXPECT_EQ(dir.read("merged.txt"), "a\nb\n>a\n>b\n");
        EXPECT_EQ(dir.list(), (Names{"in.txt", "merged.txt", "out.txt", "script.txt"}));
    }
}

// Large outputs have their disk blocks asked for ahead of the writes; none
// of them may stay with the file once it is in place, however it ended.
TEST(OutputFile, BlocksAskedForAheadAreGivenBackWhenTheOutputIsInPlace) {
    // st_blocks counts units of 512 bytes whatever the block size of the file system. It shows the
    // space really held, which st_size does not.
    const auto diskBytes = [](const std::string& path) {
        return static_cast<std::uint64_t>(statOf(path).st_blocks) * 512;
    };
    const std::string big(3'000'000, 'a');
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporary" : "unnamed temporary");
        quondel::namedTemporariesOnly = named;
        ScratchDir dir;
        {
            quondel::AtomicOutput out(dir / "out.txt", {});
            // The data goes out as 45 pieces of 65,536 bytes and a last one of 50,880, so the
            // output grows in steps and its final size is not announced beforehand.
            for (std::size_t at = 0; at < big.size(); at += 65536)
                out.write(big.data() + at, std::min<std::size_t>(65536, big.size() - at));
            struct stat st {};
            ASSERT_EQ(::fstat(out.copyDescriptor(), &st), 0);
            EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), big.size());
            // Before the commit the file must hold at least a million bytes more than its content.
            // Otherwise no space was set aside and the check after the commit would pass without
            // proving anything.
            if (static_cast<std::uint64_t>(st.st_blocks) * 512 < big.size() + 1'000'000)
                GTEST_SKIP() << "this file system gives no blocks ahead";
            out.commit();
        }
        // The allowance of 65,536 bytes leaves room for rounding up to whole blocks and is far
        // below the surplus of a million required above.
        EXPECT_LE(diskBytes(dir / "out.txt"), big.size() + 65536);
        // Cut back (as a copy by the system found a comma), then written on;
        // to nothing too, which the file system may see only at the commit.
        const struct {
            std::size_t cut;
            const char* kept;
        } cuts[] = {{10, "aaaaaaaaaab\n"}, {0, "b\n"}};
        for (const auto& [cut, kept] : cuts) {
            {
                quondel::AtomicOutput out(dir / "cut.txt", {});
                out.reserve(big.size());
                out.write(big.data(), big.size());
                // After the cut, writing goes on at the new end: ten letters and b\n make 12
                // bytes. The space for the other letters and the reserved space must both be given
                // back, so the file may hold no more than 65,536 bytes.
                out.setEnd(cut);
                out.write("b\n", 2);
                quondel::LineEndCount ends;
                out.countLineEnds(ends);
                // The count must describe the file as it now stands, including text written after
                // the cut: the a's hold no line end and b\n brings the one expected.
                EXPECT_EQ(ends.ends, 1u);
                out.commit();
            }
            EXPECT_EQ(dir.read("cut.txt"), kept);
            EXPECT_LE(diskBytes(dir / "cut.txt"), 65536u);
        }
        // mrgdat's copy by the system finds the comma at the end and starts over.
        dir.write("in.txt", std::string(2'999'999, 'x').replace(1000, 1, "\n") + ",\n");
        dir.write("m.txt", "");
        EXPECT_EQ(runScriptText(dir, "infile in.txt\nmgfile m.txt\notfile merged.txt\nmrgdat\n"),
                  "");
        // The input is 2,999,999 + 2 = 3,000,001 bytes. Its final comma is replaced by a line end
        // of the same length, so the size does not change even though the fast copy had to be
        // dropped.
        EXPECT_EQ(dir.read("merged.txt").size(), 3'000'001u);  // the comma now a line end
        EXPECT_LE(diskBytes(dir / "merged.txt"), 3'000'001u + 65536);
        quondel::namedTemporariesOnly = false;
    }
}
