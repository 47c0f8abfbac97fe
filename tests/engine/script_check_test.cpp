// Checking a script without running it: the records listed, and each thing a
// run would trip on found once, against the files of a folder.
#include "engine/script/script_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/script/runner.h"
#include "test_support.h"

using quondel::checkScript;
using quondel::readScriptForCheck;
using quondel::ScriptCheck;
using quondel::testing::ScratchDir;

namespace {

// A folder with an input, two temporaries, a file with a second hard link,
// a named pipe, and a link to an output not yet written.
void fillFolder(const ScratchDir& dir) {
    // The cases depend on these names: in.txt is the InFile that kPass sets, and a.tmp and b.tmp
    // are the two files that "delete *.tmp" must list.
    dir.write("in.txt", "a\n");
    dir.write("a.tmp", "");
    dir.write("b.tmp", "");
    dir.write("linked.txt", "old\n");
    // A failed ASSERT returns from this helper only, and the calling test goes on with a
    // half-filled folder. The two names share one inode, so comparing names as text cannot show
    // that linked.txt and other-name.txt are the same file.
    ASSERT_EQ(::link((dir / "linked.txt").c_str(), (dir / "other-name.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);             // never opened by a check
    ASSERT_EQ(::symlink("out.txt", (dir / "alias.txt").c_str()), 0);  // to what kPass writes
}

// Saves the script in the folder it is about, checks it there and returns the result. The file
// stays behind, so a caller can read script.txt again afterwards, and a second call with the same
// folder replaces it.
ScriptCheck checkText(const ScratchDir& dir, const std::string& script) {
    dir.write("script.txt", script);
    // The snapshot has to follow the write of script.txt. Taken earlier, it would differ from the
    // later one because of the script itself, and the comparison below would fail for every
    // caller.
    auto before = quondel::testing::snapshot(dir.path());
    ScriptCheck check = checkScript(readScriptForCheck(dir / "script.txt"), dir.path());
    EXPECT_EQ(quondel::testing::snapshot(dir.path()), before);  // nothing written or deleted
    return check;
}

// Reduces the findings to their text in the order the check gave them, so that one vector
// comparison covers wording, line numbers, order and count. The problem flag is lost here, which
// is why callers test it separately.
std::vector<std::string> shown(const ScriptCheck& c) {
    std::vector<std::string> out;
    for (const auto& f : c.findings) out.push_back(f.shown());
    return out;
}

const std::string kPass = "infile in.txt\notfile out.txt\n";

const std::string kNothingActs =
    "処理を行うレコードがありません（ファイルを読み書きするキーワードも delete もないので、"
    "実行しても何も変わりません）";

}  // namespace

TEST(ScriptCheck, EachFaultIsFoundOnceAtItsLine) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> findings;
        // Held apart from the findings because a finding need not be a problem: "delete a.tmp"
        // lists the file it removes, and that alone leaves this false.
        bool problem;
    } cases[] = {
        {"clean", "# 抜き出す\n" + kPass + "valuea a\nstrsrc\nvaluea /\nchrsep\n", {}, false},
        {"clean chain",
         kPass + "valuea a\nstrsrc\ninfile out.txt\notfile final.txt\nmgfile in.txt\nmrgdat\n",
         {},
         false},
        {"look-alike keyword",
         kPass + "valuae 東京\nstrsrc\n",
         {"3 行目「valuae」はキーワードではありません。「valuea」ですか？",
          "4 行目 strsrc の ValueA が空です（各レコードを、その文字の数だけ書き出します）"},
         true},
        {"keyword in upper case and one near two keywords",
         "INFILE in.txt\nValueA x\nvaluec y\n",
         {"1 行目「INFILE」はキーワードではありません。「infile」ですか？",
          "2 行目「ValueA」はキーワードではありません。「valuea」ですか？",
          "3 行目「valuec」はキーワードではありません。「valuea」か「valueb」ですか？",
          kNothingActs},
         true},
        {"argument missing",
         "valuea\ndelete\n",
         {"1 行目 valuea の引数がありません（実行はここで止まります）",
          "2 行目 delete の引数がありません（実行はここで止まります）"},
         true},
        {"empty registers",
         "valuea x\nstrsrc\ninfile in.txt\notfile o.txt\nmrgdat\n",
         {"2 行目 InFile が指定されていません（strsrc の前に infile "
          "でファイル名を指定してください）",
          "2 行目 OutFile が指定されていません（strsrc の前に otfile "
          "でファイル名を指定してください）",
          "5 行目 MergeFile が指定されていません（mrgdat の前に mgfile "
          "でファイル名を指定してください）"},
         true},
        {"empty search text for strcng",
         kPass + "valuea \nvalueb -\nstrcng\n",
         {"5 行目 strcng の ValueA が空です（各レコードを、その文字の数だけ、ValueB "
          "を一文字ずつ前に入れて書き出します）"},
         true},
        {"separators of other than one character",
         kPass + "valuea //\nendsep\nvaluea \nchrsep\nvaluea 。\nendsep\n",
         {"4 行目 endsep の ValueA 「//」が一文字ではありません（何も書き出しません）",
          "6 行目 chrsep の ValueA 「」が一文字ではありません（何も書き出しません）"},
         true},
        {"output is the input",
         "infile in.txt\notfile in.txt\nvaluea x\nvalueb F\nstrpls\n"
         "infile linked.txt\notfile other-name.txt\nstrpls\n"
         "infile a.tmp\notfile b.tmp\nmgfile b.tmp\nmrgdat\n",
         {"5 行目 strpls "
          "の出力ファイル「in.txt」は入力ファイルと同じです（実行はここで止まります）",
          "8 行目 strpls の出力ファイル「other-name.txt」は入力ファイルと同じです（実行はここで"
          "止まります）",
          "12 行目 mrgdat "
          "の出力ファイル「b.tmp」は結合ファイルと同じです（実行はここで止まります）"},
         true},
        {"input missing, also after a delete",
         "infile none.txt\notfile out.txt\nvaluea x\nstrsrc\n"
         "infile in.txt\nmgfile gone.txt\nmrgdat\n"
         "delete in.txt\ninfile in.txt\nstrsrc\n",
         {"4 行目 strsrc "
          "の入力ファイル「none.txt」がありません（処理ディレクトリにも、前のレコードの"
          "出力にもありません。実行はここで止まります）",
          "7 行目 mrgdat "
          "の結合ファイル「gone.txt」がありません（処理ディレクトリにも、前のレコードの"
          "出力にもありません。実行はここで止まります）",
          "8 行目 delete 「in.txt」は 1 個のファイルを削除します: in.txt",
          "10 行目 strsrc "
          "の入力ファイル「in.txt」がありません（処理ディレクトリにも、前のレコードの"
          "出力にもありません。実行はここで止まります）"},
         true},
        {"delete lists what it removes, including what the script wrote",
         kPass + "valuea a\nstrsrc\ndelete *.tmp\ndelete out.*\ndelete *.tmp\ndelete pipe/*\n",
         {"5 行目 delete 「*.tmp」は 2 個のファイルを削除します: a.tmp、b.tmp",
          "6 行目 delete 「out.*」は 1 個のファイルを削除します: out.txt",
          "7 行目 delete 「*.tmp」に当てはまるファイルがありません（実行はここで止まります）",
          "8 行目 delete 「pipe/*」に当てはまるファイルがありません（実行はここで止まります）"},
         true},
        {"delete alone is a notice",
         "delete a.tmp\n",
         {"1 行目 delete 「a.tmp」は 1 個のファイルを削除します: a.tmp"},
         false},
        {"whole-line keywords, chained",
         kPass + "valuea a\nlinsrc\ninfile out.txt\notfile b.txt\nvaluea x\nvalueb y\nlincng\n"
                 "infile b.txt\notfile c.txt\nlincpy\n",
         {},
         false},
        {"whole-line keywords: empty registers and ValueA, missing input, output is input",
         "lincpy\ninfile none.txt\notfile o.txt\nlincpy\nvaluea \nlinsrc\nlincng\n"
         "infile in.txt\notfile in.txt\nvaluea x\nlincng\nlinsrx\n",
         {"1 行目 InFile が指定されていません（lincpy の前に infile "
          "でファイル名を指定してください）",
          "1 行目 OutFile が指定されていません（lincpy の前に otfile "
          "でファイル名を指定してください）",
          "4 行目 lincpy "
          "の入力ファイル「none.txt」がありません（処理ディレクトリにも、前のレコードの"
          "出力にもありません。実行はここで止まります）",
          "6 行目 ValueA が空です（linsrc の前に valuea で探す文字列を指定してください）",
          "7 行目 ValueA が空です（lincng の前に valuea で探す文字列を指定してください）",
          "11 行目 lincng "
          "の出力ファイル「in.txt」は入力ファイルと同じです（実行はここで止まります）",
          "12 行目「linsrx」はキーワードではありません。「linsrc」ですか？"},
         true},
        {"a written output read under another name is its input",
         kPass + "valuea a\nstrsrc\ninfile out.txt\notfile ./out.txt\nstrsrc\n"
                 "infile alias.txt\notfile b.txt\nstrsrc\ninfile b.txt\notfile ./b.txt\nlincpy\n"
                 "infile out.txt\notfile alias.txt\nstrsrc\n",
         {"7 行目 strsrc "
          "の出力ファイル「./out.txt」は入力ファイルと同じです（実行はここで止まります）",
          "13 行目 lincpy "
          "の出力ファイル「./b.txt」は入力ファイルと同じです（実行はここで止まります）",
          "16 行目 strsrc "
          "の出力ファイル「alias.txt」は入力ファイルと同じです（実行はここで止まります）"},
         true},
        {"a written output deleted under another name",
         kPass + "valuea a\nstrsrc\ndelete ./out.txt\ninfile out.txt\notfile c.txt\nstrsrc\n",
         {"5 行目 delete 「./out.txt」は 1 個のファイルを削除します: ./out.txt",
          "8 行目 strsrc "
          "の入力ファイル「out.txt」がありません（処理ディレクトリにも、前のレコードの"
          "出力にもありません。実行はここで止まります）"},
         true},
        {"a merge file that is the output under another name",
         "infile in.txt\notfile p.txt\nmgfile ./p.txt\nmrgdat\n"
         "otfile out.txt\nmgfile alias.txt\nmrgdat\n",
         {"4 行目 mrgdat "
          "の出力ファイル「p.txt」は結合ファイルと同じです（実行はここで止まります）",
          "7 行目 mrgdat "
          "の出力ファイル「out.txt」は結合ファイルと同じです（実行はここで止まります）"},
         true},
        {"hard-linked output, once",
         "infile in.txt\notfile linked.txt\nvaluea a\nstrsrc\nstrsrc\n",
         {"4 行目 strsrc の出力ファイル「linked.txt」には、ほかに 1 個のハードリンクがあります（"
          "置き換えると新しいファイルになり、ほかの名前は古い内容のままです）"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        // Each case gets its own folder.
        fillFolder(dir);
        ScriptCheck check = checkText(dir, c.script);
        // The whole list is compared, so an extra, repeated or reordered finding fails the case
        // just as a missing one does.
        EXPECT_EQ(shown(check), c.findings);
        EXPECT_EQ(check.hasProblems(), c.problem);
    }
}

// Two limits are held here. A slip close to a keyword must be named with its suggestion, while
// ordinary prose must pass in silence even when it opens with a similar word, such as "input",
// "encode" or "outline". Loosening the match to catch more slips risks breaking the second half of
// the table.
TEST(ScriptCheck, NearMissesOfKeywordsAreFoundAndProseIsNot) {
    // A record and the keyword it is taken for, or none for a comment that
    // must pass unremarked.
    struct Case {
        std::string record;
        // Written without its line number, which the loop adds, since the record under test sits
        // on the same line in every case.
        std::string finding;  // "" when there is none
    } cases[] = {
        // A letter dropped, added, changed, or two swapped.
        {"lincp", "「lincp」はキーワードではありません。「lincpy」ですか？"},
        {"infle in.txt", "「infle」はキーワードではありません。「infile」ですか？"},
        {"strsr", "「strsr」はキーワードではありません。「strsrc」ですか？"},
        {"outfile o.txt", "「outfile」はキーワードではありません。「otfile」ですか？"},
        {"Otfiel o.txt", "「Otfiel」はキーワードではありません。「otfile」ですか？"},
        // Written another way, or after blanks.
        {"\xef\xbd\x8c\xef\xbd\x89\xef\xbd\x8e\xef\xbd\x83\xef\xbd\x90\xef\xbd\x99",
         "「ｌｉｎｃｐｙ」はキーワードではありません（全角の文字で書かれています）。「lincpy」です"
         "か？"},
        {" otcode utf-8",
         "「 otcode」はキーワードではありません（先頭に空白があります）。「otcode」ですか？"},
        {"\xe3\x80\x80linsrc",
         "「\xe3\x80\x80linsrc」はキーワードではありません（先頭に空白があります）。「linsrc」です"
         "か？"},
        {"\tDELETE a.tmp",
         "「\\tDELETE」はキーワードではありません（先頭に空白があります）。「delete」ですか？"},
        {"\xe3\x80\x80\xef\xbd\x8c\xef\xbd\x89\xef\xbd\x8e\xef\xbd\x83\xef\xbd\x90",
         "「\xe3\x80\x80ｌｉｎｃｐ」はキーワードではありません（先頭に空白があり、全角の文字で書か"
         "れて"
         "います）。「lincpy」ですか？"},
        // Prose, and what is too short or too far from every keyword.
        {"# 東京の行だけを抜き出す", ""},
        {"東京の行だけを抜き出す", ""},
        {"# note", ""},
        {"#valuea", ""},
        {"the input file", ""},
        {"note: run twice", ""},
        {"input file is in.txt", ""},
        {"Values below are for Tokyo", ""},
        {"string search first", ""},
        {"online data", ""},
        {"encode the names first", ""},
        {"outline of the script", ""},
        {"Deleted files stay deleted", ""},
        {"file names are relative", ""},
        {"line by line", ""},
        {"abcdef", ""},
        {"valu a", ""},
        {"strsrcx", ""},  // a keyword with a letter after it: the keyword acts
        {"valuea\xe3\x80\x80x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        ScratchDir dir;
        fillFolder(dir);
        // After a complete pass, so that a record that acts finds nothing to say.
        ScriptCheck check = checkText(dir, kPass + "valuea a\nstrsrc\n" + c.record + "\n");
        std::vector<std::string> expected;
        if (!c.finding.empty()) expected.push_back("5 行目" + c.finding);
        EXPECT_EQ(shown(check), expected);
    }
}

// The check and a run must agree on which scripts do nothing, so each script goes through both
// checkScript and runWarnings and the two lists are held to the same expectation.
TEST(ScriptCheck, AScriptInWhichNoRecordActsIsAProblem) {
    // Added to the usual message only when a record contains a NUL. Plain registers or comments
    // that do nothing get the message without it.
    const std::string hint =
        "。NUL 文字を含むレコードがあります。文字コードを判別できなかったのかもしれません"
        "（UTF-16 のスクリプトにはバイト順マークが要ります）";
    // A complete pass that acts when it is decoded properly. The same text is used in three
    // encodings, so the outcome depends only on whether the bytes can be recognised: with the byte
    // order mark it acts, without one no keyword is found.
    const std::string pass = kPass + "lincpy\n";
    // Each script either does nothing, and the check and a run say so, or acts.
    struct Case {
        const char* what;
        // A std::string keeps its length apart from its bytes. UTF-16BE text that begins with "i"
        // starts with a zero byte, so a plain C string would end before its first character.
        std::string script;   // the file's bytes
        std::string finding;  // "" when the script acts
    } cases[] = {
        {"empty", "", kNothingActs},
        {"comments only", "# 東京を抜き出す\n\n", kNothingActs},
        {"registers only", "valuea x\notcode utf-8\n", kNothingActs},
        {"UTF-16BE without a mark", quondel::testing::convert("UTF-8", "UTF-16BE", pass),
         kNothingActs + hint},
        {"UTF-16LE without a mark", quondel::testing::convert("UTF-8", "UTF-16LE", pass),
         kNothingActs + hint},
        {"UTF-16BE with its mark",
         "\xfe\xff" + quondel::testing::convert("UTF-8", "UTF-16BE", pass), ""},
        {"a delete alone", "delete a.tmp\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        fillFolder(dir);
        ScriptCheck check = checkText(dir, c.script);
        std::vector<std::string> expected;
        if (!c.finding.empty()) expected.push_back(c.finding);
        // Only findings marked as problems are collected from the check. The lone delete yields a
        // notice naming a.tmp, which would otherwise spoil its empty expectation.
        std::vector<std::string> problems, warned;
        for (const auto& f : check.findings)
            if (f.problem) problems.push_back(f.shown());
        // Reads the script.txt that checkText left in the folder, so both sides judge the same
        // bytes.
        for (const auto& f : quondel::runWarnings(readScriptForCheck(dir / "script.txt")))
            warned.push_back(f.shown());
        EXPECT_EQ(problems, expected);
        EXPECT_EQ(warned, expected);
    }
}

// Removing a file needs write permission on its folder, not on the file. The check has to notice
// this beforehand and report it as a problem instead of listing old.tmp as a file that will go.
TEST(ScriptCheck, ADeleteInAFolderTheUserMayNotChangeIsAProblem) {
    ScratchDir dir;
    dir.write("old.tmp", "x\n");
    ::chmod(dir.path().c_str(), 0755);  // others may read, not write
    // The record is filled in by hand with its line number, so no script file has to be written to
    // the folder or read from it.
    quondel::ScriptForCheck script;
    script.records = {{1, "delete *.tmp"}};
    script.recordCount = 1;
    // The outcome comes back as text, so the lambda packs both results into one string, with the
    // problem flag as a suffix. The at(0) throws if there is no finding, where plain indexing
    // would be undefined.
    auto outcome = quondel::testing::asNobody([&] {
        ScriptCheck check = checkScript(script, dir.path());
        return shown(check).at(0) + (check.hasProblems() ? " (problem)" : "");
    });
    // Where the lambda could not be run as another user, the test is skipped with the reason
    // given, since a result under the present user would say nothing about permissions.
    if (!outcome.ran) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.text,
              "1 行目 delete 「*.tmp」：ファイルを削除できません（権限がありません）："
              "old.tmp（実行はここで止まります） (problem)");
    // The file is still there with its contents, so checking the delete did not carry it out.
    EXPECT_EQ(dir.read("old.tmp"), "x\n");
}

TEST(ScriptCheck, ListsTheRecordsThatActWithTheirArguments) {
    ScratchDir dir;
    fillFolder(dir);
    ScriptCheck check = checkText(dir,
                                  "# コメント\ninfile in.txt\n\"valuea 東京, \"\nvaluea "
                                  "\nvalueb\t大阪\notfile o.txt\nstrsrc 無視\n");
    struct Row {
        long line;
        std::string keyword;
        // Tells an empty argument from none. "valuea " with its trailing blank has one and sets
        // ValueA to nothing, whereas strsrc takes no argument, so the text after it is dropped and
        // this stays false.
        bool hasArgument;
        std::string argument;
    };
    std::vector<Row> rows;
    for (const auto& r : check.records)
        rows.push_back({r.line, r.keyword, r.hasArgument, r.argument});
    const std::vector<Row> expected = {{2, "infile", true, "in.txt"}, {3, "valuea", true, "東京, "},
                                       {4, "valuea", true, ""},       {5, "valueb", true, "大阪"},
                                       {6, "otfile", true, "o.txt"},  {7, "strsrc", false, ""}};
    // Must hold before the loop, which indexes both vectors by the size of one. The fields are
    // then compared singly because Row has no equality operator, and a failure names the field.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].line, expected[i].line);
        EXPECT_EQ(rows[i].keyword, expected[i].keyword);
        EXPECT_EQ(rows[i].hasArgument, expected[i].hasArgument);
        EXPECT_EQ(rows[i].argument, expected[i].argument);
    }
}

// Ties the check to the shared keyword list: a keyword added there but unknown to the check would
// leave records empty and fail here. The findings are not looked at, since most of these one-line
// scripts are incomplete.
TEST(ScriptCheck, KnowsEveryKeywordARunKnows) {
    ScratchDir dir;
    fillFolder(dir);
    for (std::string_view keyword : quondel::scriptKeywords()) {
        SCOPED_TRACE(keyword);
        ScriptCheck check = checkText(dir, std::string(keyword) + " x\n");
        ASSERT_EQ(check.records.size(), 1u);
        EXPECT_EQ(check.records[0].keyword, keyword);
    }
}

TEST(ScriptCheck, MoreThanFiveHundredRecordsIsReportedAtTheFirstOneOver) {
    ScratchDir dir;
    fillFolder(dir);
    std::string script = "# 二行のコメント\n#\n";
    for (int i = 0; i < 600; ++i) script += "valuea x\n";
    script += "valuae x\n";  // beyond the limit: counted, not examined
    ScriptCheck check = checkText(dir, script);
    // Of the 500 records examined, two are comments, which leaves 498 that are listed. The
    // misspelled valuae at the end gives no finding of its own, which shows that examination
    // stopped at the limit.
    EXPECT_EQ(check.records.size(), 498u);
    EXPECT_EQ(shown(check), (std::vector<std::string>{
                                "501 行目 スクリプトのレコードが500を超えています（全部で 603 "
                                "レコード、501 番目がこの行です）。このままでは読み込めません",
                                kNothingActs}));
    EXPECT_TRUE(check.hasProblems());

    // The boundary itself: 500 records are accepted, and the only finding is that setting a
    // register 500 times changes nothing.
    std::string exactly;
    for (int i = 0; i < 500; ++i) exactly += "valuea x\n";
    EXPECT_EQ(shown(checkText(dir, exactly)), std::vector<std::string>{kNothingActs});
}

// The look-alike search also works on a script already loaded for a run, once scriptOf has turned
// its table into records.
TEST(ScriptCheck, LookAlikeKeywordsOfALoadedTable) {
    quondel::LoadedScript m;
    m.ScriptLine[1] = "infile a";
    m.ScriptLine[2] = "otfiel b";
    m.ScriptLineNumber[1] = 1;
    m.ScriptLineNumber[2] = 7;
    m.ScriptCount = 2;
    auto found = quondel::lookAlikeKeywords(quondel::scriptOf(m));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].shown(), "7 行目「otfiel」はキーワードではありません。「otfile」ですか？");
}

// A pattern InFile or MergeFile: the files it matches now (a notice), and
// what a run of it would trip on, in the run's order.
TEST(ScriptCheck, PatternsListTheirFilesAndTheirFaults) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> findings;
        // False unless a row says otherwise, so the rows that leave it out are those whose
        // findings are only lists of matching files.
        bool problem = false;
    } cases[] = {
        {"folder form",
         "infile d/*.csv\notfile out/\nlincpy\n",
         {"3 行目 lincpy の InFile「d/*.csv」に当てはまるファイルは 2 個です: d/a.csv、d/b.csv"}},
        {"a later record sees the outputs",
         "infile d/*.csv\notfile d/*.bak\nlincpy\ninfile d/*.bak\notfile out/\nlincpy\n",
         {"3 行目 lincpy の InFile「d/*.csv」に当てはまるファイルは 2 個です: d/a.csv、d/b.csv",
          "6 行目 lincpy の InFile「d/*.bak」に当てはまるファイルは 2 個です: d/a.bak、d/b.bak"}},
        {"a later record reads a folder an earlier one makes",
         "infile d/*.csv\notfile new/\nlincpy\ninfile new/*.csv\notfile new2/\nlincpy\n"
         "infile new/b.csv\notfile c.txt\nlincpy\ndelete new/a.*\ninfile new/a.csv\nlincpy\n",
         {"3 行目 lincpy の InFile「d/*.csv」に当てはまるファイルは 2 個です: d/a.csv、d/b.csv",
          "6 行目 lincpy の InFile「new/*.csv」に当てはまるファイルは 2 個です: new/a.csv、"
          "new/b.csv",
          "10 行目 delete 「new/a.*」は 1 個のファイルを削除します: new/a.csv",
          "12 行目 lincpy の入力ファイル「new/a.csv」がありません（処理ディレクトリにも、前のレコー"
          "ドの出力にもありません。実行はここで止まります）"},
         true},
        {"nothing matches",
         "infile d/*.xls\notfile out/\nlincpy\n",
         {"3 行目 lincpy の InFile「d/*.xls」に当てはまるファイルがありません（実行はここで止まり"
          "ます）"},
         true},
        {"in place",
         "infile d/*.csv\notfile d/\nlincpy\n",
         {"3 行目 lincpy の InFile「d/*.csv」に当てはまるファイルは 2 個です: d/a.csv、d/b.csv",
          "3 行目 lincpy の出力ファイル「d/a.csv」は入力ファイル「d/a.csv」と同じファイルです（実"
          "行はここで止まります）"},
         true},
        {"a single name for many files",
         "infile d/*.csv\notfile all.csv\nlincpy\n",
         {"3 行目 lincpy の InFile「d/*.csv」はワイルドカードを含むので、OutFile は「/」で終わる"
          "フォルダーか、「*」を一つだけ含む名前にしてください：all.csv（実行はここで止まります"
          "）"},
         true},
        {"merge of a pattern",
         "infile in.txt\nmgfile d/*.csv\notfile all.csv\nmrgdat\n",
         {"4 行目 mrgdat の MergeFile「d/*.csv」に当てはまるファイルは 2 個です: "
          "d/a.csv、d/b.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("in.txt", "a\n");
        // The folder has to exist before files are written into it.
        ASSERT_EQ(::mkdir((dir / "d").c_str(), 0777), 0);
        // b.csv is created before a.csv, yet the expected lists put d/a.csv first, so the order of
        // the matches must not follow the order of creation.
        dir.write("d/b.csv", "b\n");
        dir.write("d/a.csv", "a\n");
        ScriptCheck check = checkText(dir, c.script);
        EXPECT_EQ(shown(check), c.findings);
        EXPECT_EQ(check.hasProblems(), c.problem);
    }
}

// An editor's text is read into the same records, on the same lines, as a
// file holding it: commas, quoted records over several lines, doubled quotes.
TEST(ScriptCheck, TextIsReadAsAFileHoldingIt) {
    ScratchDir dir;
    const std::string text =
        "# コメント\ninfile a.txt,otfile b.txt\n\"valuea x,\"\"y\"\"\nz\"tail\n\nlincpy\n";
    dir.write("script.txt", text);
    const auto fromFile = readScriptForCheck(dir / "script.txt");
    const auto fromText = quondel::scriptForCheckOfText(text);
    // The count is fixed first, so that two readers that are wrong in the same way do not pass by
    // agreeing, and so that the indexing below stays in range.
    ASSERT_EQ(fromText.records.size(), 6u);
    ASSERT_EQ(fromText.records.size(), fromFile.records.size());
    for (std::size_t i = 0; i < fromFile.records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fromText.records[i].line, fromFile.records[i].line);
        EXPECT_EQ(fromText.records[i].text, fromFile.records[i].text);
    }
    // Inside quotes the comma and the line break are kept and each doubled quote becomes one. What
    // follows the closing quote, here "tail", is joined to the same record.
    EXPECT_EQ(fromText.records[3].text, "valuea x,\"y\"\nztail");
    EXPECT_EQ(fromText.records[5].line, 6);
}

// Guards against a keyword being added to the list without a kind; the lines after the loop then
// pin one example of each kind used here.
TEST(ScriptCheck, EveryKeywordHasAKind) {
    using quondel::KeywordKind;
    for (std::string_view keyword : quondel::scriptKeywords()) {
        SCOPED_TRACE(keyword);
        EXPECT_TRUE(quondel::keywordKind(keyword).has_value());
    }
    EXPECT_EQ(quondel::keywordKind("infile"), KeywordKind::Register);
    EXPECT_EQ(quondel::keywordKind("otcode"), KeywordKind::Parameter);
    EXPECT_EQ(quondel::keywordKind("lincpy"), KeywordKind::Processing);
    // The name must match exactly. Neither a whole record with its argument nor a near miss has a
    // kind, so a caller has to split off the keyword first.
    EXPECT_EQ(quondel::keywordKind("infile x"), std::nullopt);
    EXPECT_EQ(quondel::keywordKind("lincp"), std::nullopt);
}
