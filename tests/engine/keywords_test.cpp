// The processing keywords, through the runner on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

using quondel::testing::runScriptText;
using quondel::testing::ScratchDir;

namespace {

// One run of one keyword on in.txt, with the whole of out.txt as the expected result.
struct KeywordCase {
    const char* name;
    // Written to the script as it stands, so a case may add text after the keyword, as "strsrc
    // xyz" does.
    std::string keyword;
    std::string valueA;  // "-" leaves the register unset
    // As for valueA, "-" leaves the register unset, while an empty string writes the setter with
    // nothing after it.
    std::string valueB;
    std::string input;  // UTF-8, LF
    std::string output;
};

// Because "-" means unset, no case can use it as a value. Values are written without quotes, so
// one that holds a comma would be split; the test for commas builds its own script for that
// reason.
std::string scriptFor(const KeywordCase& c) {
    std::string s = "infile in.txt\notfile out.txt\n";
    if (c.valueA != "-") s += "valuea " + c.valueA + "\n";
    if (c.valueB != "-") s += "valueb " + c.valueB + "\n";
    return s + c.keyword + "\n";
}

// All cases share one folder, which works because both files are written afresh before each run.
void runCases(const std::vector<KeywordCase>& cases) {
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + ": " + c.name);
        dir.write("in.txt", c.input);
        // Old content is put there on purpose: a case that expects an empty output then also
        // proves that the previous file was replaced.
        dir.write("out.txt", "stale content\n");
        // runScriptText returns the error text, empty on success. A failure here leaves runCases,
        // so the remaining cases of that call are not run.
        ASSERT_EQ(runScriptText(dir, scriptFor(c)), "");
        EXPECT_EQ(dir.read("out.txt"), c.output);
    }
}

// Four records: "an" occurs twice in the first, not at all in the second and once in the third,
// and the fourth is empty.
const std::string kFruit = "banana\napple\nplan\n\n";

}  // namespace

// Each position where ValueA matches gives one copy, and matches may overlap: "aa" fits "aaa" at
// the first and the second character, so two copies are written. An empty ValueA matches before
// each character but not at the end, so "abc" gives three copies and an empty record none.
TEST(Keywords, SearchWritesTheRecordOncePerOccurrence) {
    runCases({
        {"worked example", "strsrc", "an", "-", kFruit, "banana\nbanana\nplan\n"},
        {"characters, not bytes", "strsrc", "い", "-", "あいあい\n", "あいあい\nあいあい\n"},
        {"overlapping", "strsrc", "aa", "-", "aaa\n", "aaa\naaa\n"},
        {"empty ValueA: once per character", "strsrc", "", "-", "abc\n\n東京\n",
         "abc\nabc\nabc\n東京\n東京\n"},
        {"unset ValueA", "strsrc", "-", "-", "ab\n", "ab\nab\n"},
        {"longer than the record", "strsrc", "banana!", "-", kFruit, ""},
        {"binary: case and width differ", "strsrc", "an", "-", "BANANA\nｂａｎａｎａ\n", ""},
        {"records, not lines", "strsrc", "an", "-", "ban,anb,a n\n", "ban\nanb\n"},
        {"never across records", "strsrc", "ab", "-", "xa,bx\n", ""},
        {"text after the keyword has no effect", "strsrc xyz", "an", "-", "plan\n", "plan\n"},
        {"empty input", "strsrc", "an", "-", "", ""},
    });
}

// Each output record has just one occurrence replaced and the rest left as read. In "banana" the
// matches start at the second and the fourth character, giving "bonana" and "banona", never
// "bonona". Overlapping matches count separately, so "aaa" with "aa" to "b" gives "ba" and "ab". A
// record without a match is dropped.
TEST(Keywords, ReplaceWritesOneRecordPerOccurrenceFromTheRecordAsRead) {
    runCases({
        {"worked example", "strcng", "an", "on", kFruit, "bonana\nbanona\nplon\n"},
        {"characters", "strcng", "い", "う", "あいあい\n", "あうあい\nあいあう\n"},
        {"overlapping", "strcng", "aa", "b", "aaa\n", "ba\nab\n"},
        {"empty ValueA: ValueB before each character", "strcng", "", "X", "abc\n\n",
         "Xabc\naXbc\nabXc\n"},
        {"empty ValueA with Japanese", "strcng", "", "・", "東京\n", "・東京\n東・京\n"},
        {"empty ValueB removes", "strcng", "an", "", "banana\n", "bana\nbana\n"},
        {"unset ValueB removes", "strcng", "a", "-", "aXa\n", "Xa\naX\n"},
        {"ValueB holding ValueA is not searched again", "strcng", "a", "aa", "aba\n",
         "aaba\nabaa\n"},
        {"no match, no record", "strcng", "zz", "y", kFruit, ""},
        {"whole record", "strcng", "plan", "PLAN", kFruit, "PLAN\n"},
    });
}

// A piece runs from just after one separator up to and including the next. Whatever follows the
// last separator is dropped: "晴れ。雨。曇り" gives two pieces and loses 曇り, and a record without a
// separator writes nothing. The separator is compared with single characters, so an empty or
// two-character ValueA never matches.
TEST(Keywords, EndsepWritesEachPieceEndingWithTheSeparator) {
    runCases({
        {"worked example", "endsep", "。", "-", "晴れ。雨。曇り\n。晴れ。\n。。\n曇り\n\n",
         "晴れ。\n雨。\n。\n晴れ。\n。\n。\n"},
        {"separator alone", "endsep", "/", "-", "/\n", "/\n"},
        {"ends with a separator loses nothing", "endsep", "/", "-", "a/b/\n", "a/\nb/\n"},
        {"empty ValueA writes nothing", "endsep", "", "-", "a/b/\n", ""},
        {"two characters never match", "endsep", "//", "-", "a//b//\n", ""},
        {"case and width", "endsep", "a", "-", "AａBa\n", "AａBa\n"},
        {"empty input", "endsep", "/", "-", "", ""},
    });
}

// A record needs two separators to give anything: "abc/def" has one and writes nothing, while
// "ab//cd" has nothing between its two and writes an empty record. Later separators are ignored,
// so "a|b|c|d|e" gives only "b".
TEST(Keywords, ChrsepWritesTheTextBetweenTheFirstTwoSeparators) {
    runCases({
        {"worked example", "chrsep", "/", "-", "東京/大阪/名古屋/福岡\n/x/\nab//cd\nabc/def\nabc\n",
         "大阪\nx\n\n"},
        {"separator alone", "chrsep", "/", "-", "/\n", ""},
        {"two separators give an empty record", "chrsep", "/", "-", "//\n", "\n"},
        {"a third separator starts nothing", "chrsep", "|", "-", "a|b|c|d|e\n", "b\n"},
        {"empty ValueA", "chrsep", "-", "-", "a//b\n", ""},
        {"two-character ValueA", "chrsep", "//", "-", "a//b//c\n", ""},
        {"full-width is another character", "chrsep", "/", "-", "a／b／c\n", ""},
        {"Japanese separator", "chrsep", "、", "-", "一、二、三\n", "二\n"},
    });
}

// ValueB must equal F or B exactly. The case "F " also shows that a trailing blank in a register's
// value is kept. With any other ValueB the run still succeeds but writes no records, whereas an
// empty ValueA with a valid ValueB copies them unchanged.
TEST(Keywords, StrplsAddsValueAOnlyForExactlyFOrB) {
    runCases({
        {"F", "strpls", "〒", "F", "100-0001\n", "〒100-0001\n"},
        {"B", "strpls", "様", "B", "山田\n", "山田様\n"},
        {"F with an empty record", "strpls", "様", "F", "\n", "様\n"},
        {"lower-case b", "strpls", "様", "b", "山田\n", ""},
        {"F and a blank", "strpls", "様", "F ", "山田\n", ""},
        {"empty ValueB", "strpls", "様", "-", "山田\n", ""},
        {"empty ValueA copies", "strpls", "", "B", "山田\n佐藤\n", "山田\n佐藤\n"},
        {"one record per record", "strpls", "x", "F", "a,b\nc\n", "xa\nxb\nxc\n"},
        {"empty input", "strpls", "x", "F", "", ""},
    });
}

// The whole-line keywords: a line ends at LF, CRLF or a lone CR; commas and
// quotes are plain text; every line written ends with the input's first line
// end, the last one included.
TEST(Keywords, LinsrcWritesEachLineHoldingValueAOnce) {
    // Unlike strsrc, a line is written once however many matches it has, so "banana" appears once.
    // In the case with mixed line ends the first one is LF, so the lines that ended in CR or CRLF
    // are also written with LF.
    runCases({
        {"quotes and commas are plain text", "linsrc", "an", "-", "a,\"an\",b\nplan\nxyz\n",
         "a,\"an\",b\nplan\n"},
        {"once however often", "linsrc", "an", "-", kFruit, "banana\nplan\n"},
        {"characters", "linsrc", "い", "-", "あいあい\nう\n", "あいあい\n"},
        {"overlapping once", "linsrc", "aa", "-", "aaa\nab\n", "aaa\n"},
        {"a quote does not join lines", "linsrc", "b", "-", "\"a\nb\"\n", "b\"\n"},
        {"CRLF", "linsrc", "an", "-", "an\r\nx\r\nplan\r\n", "an\r\nplan\r\n"},
        {"lone CR", "linsrc", "an", "-", "an\rx\ran", "an\ran\r"},
        {"the first line end for all", "linsrc", "an", "-", "an\nx\r\nan\ran\r\n", "an\nan\nan\n"},
        {"empty lines", "linsrc", "an", "-", "\n\nan\n\n", "an\n"},
        {"last line without line end", "linsrc", "an", "-", "x\nplan", "plan\n"},
        {"binary: case and width differ", "linsrc", "an", "-", "AN\nａｎ\n", ""},
        {"empty file", "linsrc", "an", "-", "", ""},
    });
}

// Unlike strcng, all occurrences are replaced in a single line, and lines without one are copied.
// The scan goes on after the text it replaced: in "aaa" the first two characters become "b" and
// the one left is too short to match, giving "ba", while "aaaa" gives "bb". Inserted text is not
// scanned, so "aba" with "a" to "aa" stops at "aabaa".
TEST(Keywords, LincngReplacesEveryOccurrenceInEveryLine) {
    runCases({
        {"every line, the others unchanged", "lincng", "an", "on", kFruit,
         "bonona\napple\nplon\n\n"},
        {"characters", "lincng", "い", "う", "あいあい\n", "あうあう\n"},
        {"left to right without overlaps", "lincng", "aa", "b", "aaa\naaaa\n", "ba\nbb\n"},
        {"ValueB holding ValueA is not searched again", "lincng", "a", "aa", "aba\n", "aabaa\n"},
        {"empty ValueB removes", "lincng", "an", "-", "banana\n", "ba\n"},
        {"quotes and commas are plain text", "lincng", "an", "on", "\"an\",an,\"x\n",
         "\"on\",on,\"x\n"},
        {"CRLF and lone CR take the first line end", "lincng", "an", "on", "an\r\nx\nan\r",
         "on\r\nx\r\non\r\n"},
        {"last line without line end", "lincng", "an", "on", "x\nan", "x\non\n"},
        {"empty lines", "lincng", "an", "on", "\n\n", "\n\n"},
        {"no occurrence copies", "lincng", "zz", "y", "a,b\n", "a,b\n"},
        {"empty file", "lincng", "an", "on", "", ""},
    });
}

// Two CRs in a row are two line ends with an empty line between them, not one. In the mixed case
// the first line end is CRLF, so the lines ending in CR and LF take it, and the final "d", which
// had none, gains it.
TEST(Keywords, LincpyWritesEveryLineAsItIs) {
    runCases({
        {"quotes and commas as they stand", "lincpy", "-", "-", "a,\"b,c\"\n\"x\"\"y\n",
         "a,\"b,c\"\n\"x\"\"y\n"},
        {"line ends become the first one", "lincpy", "-", "-", "a\r\nb\rc\nd",
         "a\r\nb\r\nc\r\nd\r\n"},
        {"lone CRs", "lincpy", "-", "-", "a\r\rb\r", "a\r\rb\r"},
        {"empty lines", "lincpy", "-", "-", "\n\n\n", "\n\n\n"},
        {"Japanese, registers ignored", "lincpy", "東", "京", "東京,大阪\n", "東京,大阪\n"},
        {"empty file", "lincpy", "-", "-", "", ""},
    });
}

TEST(Keywords, LinsrcAndLincngFindAValueAThatHoldsAComma) {
    ScratchDir dir;
    dir.write("in.txt", "an,b\nn b\n");
    // The quotes make the whole setter one field of the script, so ValueA becomes "n,b" instead of
    // being cut at the comma.
    const std::string head = "infile in.txt\notfile out.txt\n\"valuea n,b\"\n";
    ASSERT_EQ(runScriptText(dir, head + "linsrc\n"), "");
    EXPECT_EQ(dir.read("out.txt"), "an,b\n");
    ASSERT_EQ(runScriptText(dir, head + "valueb ;\nlincng\n"), "");
    // "n,b" is found in "an,b" and leaves "a;". The second line has a blank where the comma would
    // be, so it is copied as it is.
    EXPECT_EQ(dir.read("out.txt"), "a;\nn b\n");
    ASSERT_EQ(runScriptText(dir, head + "strsrc\n"), "");  // records never hold a comma
    EXPECT_EQ(dir.read("out.txt"), "");
    // A line never holds a line end.
    ASSERT_EQ(runScriptText(dir, "infile in.txt\notfile out.txt\n\"valuea b\nn\"\nlinsrc\n"), "");
    // Taken as a whole, in.txt does contain b, a line end and n in sequence, where its first line
    // meets the second. The empty output shows that each line is searched on its own.
    EXPECT_EQ(dir.read("out.txt"), "");
}

TEST(Keywords, LinsrcAndLincngWithAnEmptyValueAStopBeforeTouchingAFile) {
    ScratchDir dir;
    dir.write("in.txt", "an\n");
    for (const char* keyword : {"linsrc", "lincng"}) {
        // Setting ValueA to nothing and never setting it must end in the same error; the empty
        // string here adds no valuea line to the script.
        for (const char* valueA : {"valuea \n", ""}) {  // set empty, and never set
            SCOPED_TRACE(std::string(keyword) + (*valueA ? ", set empty" : ", unset"));
            dir.write("out.txt", "old\n");
            const std::string err = runScriptText(
                dir, std::string("infile in.txt\notfile out.txt\n") + valueA + keyword + "\n");
            EXPECT_EQ(err, std::string("ValueA が空です（") + keyword +
                               " の前に valuea で探す文字列を指定してください） (" + keyword + ")");
            EXPECT_EQ(dir.read("out.txt"), "old\n");
            // script.txt is the script that runScriptText puts into the folder. With the old
            // output intact and no further name in the list, the run left nothing behind.
            EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.txt", "out.txt", "script.txt"}));
        }
    }
    // lincpy needs no ValueA.
    EXPECT_EQ(runScriptText(dir, "infile in.txt\notfile out.txt\nvaluea \nlincpy\n"), "");
    EXPECT_EQ(dir.read("out.txt"), "an\n");
}

TEST(Keywords, MrgdatCopiesTheInputThenTheMergeFile) {
    ScratchDir dir;
    dir.write("in.txt", "山田\n佐藤\n");
    dir.write("m.txt", "鈴木\n");
    const std::string head = "infile in.txt\notfile out.txt\n";
    EXPECT_EQ(runScriptText(dir, head + "mgfile m.txt\nmrgdat\n"), "");
    EXPECT_EQ(dir.read("out.txt"), "山田\n佐藤\n鈴木\n");

    // Record by record: commas split and quotes are taken off.
    dir.write("in.txt", "a,\"b,c\"\n");
    // The input may serve as its own merge file, since both are only read; its records are then
    // written twice. Only a merge file that is also the output is refused.
    EXPECT_EQ(runScriptText(dir, head + "mgfile in.txt\nmrgdat\n"), "");
    EXPECT_EQ(dir.read("out.txt"), "a\nb,c\na\nb,c\n");

    // A CP932 merge file joins a UTF-8 input, written in the input's encoding.
    dir.write("in.txt", "東京\n");
    // The merge file differs in its line end as well as its encoding: its CRLF has to come out as
    // the input's LF.
    dir.write("m.txt", quondel::testing::convert("UTF-8", "CP932", "大阪\r\n"));
    EXPECT_EQ(runScriptText(dir, head + "mgfile m.txt\nmrgdat\n"), "");
    EXPECT_EQ(dir.read("out.txt"), "東京\n大阪\n");

    dir.write("in.txt", "");
    dir.write("m.txt", "");
    EXPECT_EQ(runScriptText(dir, head + "mgfile m.txt\nmrgdat\n"), "");
    // out.txt still held the two cities from the step before, so this also shows that an empty
    // result replaces the earlier output.
    EXPECT_EQ(dir.read("out.txt"), "");
}

TEST(Keywords, MrgdatFailuresKeepTheOldOutput) {
    ScratchDir dir;
    dir.write("in.txt", "x\n");
    dir.write("out.txt", "old\n");
    const std::string head = "infile in.txt\notfile out.txt\n";
    std::string err = runScriptText(dir, head + "mgfile missing.txt\nmrgdat\n");
    // The message gives the full path. dir.path() already ends with a slash, so the file name is
    // added directly.
    EXPECT_EQ(err, "ファイルが見つかりません: " + dir.path() + "missing.txt (mrgdat)");
    EXPECT_EQ(dir.read("out.txt"), "old\n");

    // The "./" makes the two names differ as text although they lead to the same file, so
    // comparing the strings would not be enough.
    err = runScriptText(dir, head + "mgfile ./out.txt\nmrgdat\n");
    EXPECT_NE(err.find("ファイルは既に開かれています"), std::string::npos) << err;
    EXPECT_EQ(dir.read("out.txt"), "old\n");

    // The runs before this one set mgfile, yet MergeFile is empty here: no register carries over
    // from one script to the next.
    err = runScriptText(dir, head + "mrgdat\n");  // MergeFile empty
    EXPECT_EQ(err,
              "MergeFile が指定されていません（mrgdat の前に mgfile "
              "でファイル名を指定してください） (mrgdat)");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.txt", "out.txt", "script.txt"}));
}

TEST(Keywords, MrgdatMergeFileThatIsTheOutputIsAlreadyOpenEvenBeforeItExists) {
    ScratchDir dir;
    dir.write("in.txt", "x\n");
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    // The output does not exist yet during the table of cases, so there is no file to compare
    // with. These links offer other routes to the same future file: through a dangling link,
    // through a link to the folder itself and through a link to a subfolder.
    ASSERT_EQ(::symlink("out.txt", (dir / "link.txt").c_str()), 0);  // dangling
    ASSERT_EQ(::symlink(".", (dir / "here").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (dir / "sublink").c_str()), 0);
    ASSERT_EQ(::symlink("real.txt", (dir / "olink.txt").c_str()), 0);  // dangling
    // Each run writes script.txt, so it is created before the list is taken; otherwise the first
    // comparison would differ by that name alone.
    dir.write("script.txt", "");
    const auto before = dir.list();
    struct Case {
        const char* out;
        const char* merge;
        const char* error;            // the message before the path
        // Left null when the message names the merge file. The case with olink.txt sets it because
        // the output is refused first and is therefore the path reported.
        const char* named = nullptr;  // the path in the message, when not the merge file
    } cases[] = {
        {"out.txt", "out.txt", "ファイルは既に開かれています"},
        {"out.txt", "./out.txt", "ファイルは既に開かれています"},
        {"out.txt", "sub/../out.txt", "ファイルは既に開かれています"},
        {"out.txt", "here/out.txt", "ファイルは既に開かれています"},
        {"out.txt", "link.txt", "ファイルは既に開かれています"},
        // An output through a dangling link is refused before the merge file.
        {"olink.txt", "real.txt", "リンク先のファイルがありません", "olink.txt"},
        {"sub/o.txt", "sublink/o.txt", "ファイルは既に開かれています"},
        {"out.txt", "sub/out.txt", "ファイルが見つかりません"},  // another folder
        {"out.txt", "out.txt/", "ファイルが見つかりません"},
    };
    // The last two cases guard against refusing too much. sub/out.txt shares only its file name
    // with the output, and the trailing slash in "out.txt/" asks for a folder, so both are
    // reported as not found rather than already open.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " / " + c.merge);
        std::string err = runScriptText(dir, std::string("infile in.txt\notfile ") + c.out +
                                                 "\nmgfile " + c.merge + "\nmrgdat\n");
        EXPECT_EQ(err, std::string(c.error) + ": " + dir.path() + (c.named ? c.named : c.merge) +
                           " (mrgdat)");
        // No refused run may create a file, neither the output itself nor the target of a dangling
        // link such as real.txt.
        EXPECT_EQ(dir.list(), before);
        EXPECT_FALSE(dir.exists("sub/o.txt"));
    }

    // An existing output, under another name: a hard link, a link to it.
    dir.write("out.txt", "old\n");
    // A hard link has no path leading back to out.txt, so only the identity of the file itself can
    // show that the two are one. link.txt, dangling until now, also reaches a real file from here
    // on.
    ASSERT_EQ(::link((dir / "out.txt").c_str(), (dir / "hard.txt").c_str()), 0);
    for (const char* merge : {"hard.txt", "link.txt", "here/hard.txt"}) {
        SCOPED_TRACE(merge);
        std::string err = runScriptText(
            dir, std::string("infile in.txt\notfile out.txt\nmgfile ") + merge + "\nmrgdat\n");
        EXPECT_EQ(err, "ファイルは既に開かれています: " + dir.path() + merge + " (mrgdat)");
        EXPECT_EQ(dir.read("out.txt"), "old\n");
    }
}

TEST(Keywords, RecordsBeyondSixteenBitsAreHandledInFull) {
    ScratchDir dir;
    std::string big;
    // Every thousandth character is a slash, which makes 40 slashes with 999 characters before
    // each. At three bytes per あ the record takes 39,960 * 3 + 40 = 119,920 bytes, more than a
    // 16-bit count of 65,535 can hold.
    for (int i = 0; i < 40000; ++i) big += (i % 1000 == 999) ? "/" : "あ";
    dir.write("in.txt", big + "\n");
    ASSERT_EQ(runScriptText(dir, "infile in.txt\notfile out.txt\nvaluea /\nendsep\n"), "");
    std::string out = dir.read("out.txt");
    // The record ends with a slash, so the 40 slashes give exactly 40 pieces and no text is left
    // over.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 40);
    ASSERT_EQ(runScriptText(dir, "infile in.txt\notfile out.txt\nvaluea /\nvalueb |\nstrcng\n"),
              "");
    out = dir.read("out.txt");
    // One full-length record comes out for each slash. A length or position cut to 16 bits would
    // change this count or the text compared next.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 40);
    // Only the start of the first output record is compared: 999 characters of three bytes are
    // 2,997 bytes, and the byte after them is the first slash, now replaced by "|".
    EXPECT_EQ(out.substr(0, 3 * 999 + 1), std::string(big.substr(0, 3 * 999)) + "|");
}
