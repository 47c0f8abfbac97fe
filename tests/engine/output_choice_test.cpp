// "otcode" and "otline": every output written in the encoding, mark and line
// end the script chose, whatever the input's; a character the output cannot
// hold stops the run with the old output kept; values the output cannot take
// are errors at the keyword and findings of the check.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/script/script_check.h"
#include "engine/script/script_loader.h"
#include "engine/text/error_texts.h"
#include "test_support.h"

using quondel::testing::convert;
using quondel::testing::RecordingHost;
using quondel::testing::ScratchDir;

namespace {

// Loads and runs `script` with reads and writes of `block` bytes; the error
// raised, or none.
std::optional<quondel::ScriptError> run(const ScratchDir& dir, const std::string& script,
                                        std::size_t block = 1 << 20) {
    dir.write("script.txt", script);
    quondel::LoadedScript module;
    RecordingHost host(dir.path());
    host.runOptions.blockBytes = block;
    try {
        quondel::loadScript(module, dir / "script.txt");
        quondel::runScript(module, host);
    } catch (const quondel::ScriptError& e) {
        return e;
    }
    return std::nullopt;
}

std::string errorText(const std::optional<quondel::ScriptError>& e) { return e ? e->what() : ""; }

struct Form {
    const char* otcode;  // the value that asks for it
    const char* iconvName;
    std::string mark;
    bool holdsAll;  // every character, a surrogate pair included (not CP932)
};

const Form kForms[] = {
    {"utf-8", "UTF-8", "", true},
    {"UTF-8-BOM", "UTF-8", "\xEF\xBB\xBF", true},
    {"cp932", "CP932", "", false},
    {"Shift_JIS", "CP932", "", false},
    {"utf-16le", "UTF-16LE", "\xFF\xFE", true},
    {"UTF-16BE", "UTF-16BE", "\xFE\xFF", true},
};

std::string encode(const Form& f, const std::string& utf8) {
    return f.mark + convert("UTF-8", f.iconvName, utf8);
}

// The records of the fixture: ASCII, half-width kana, JIS X 0208 kanji, NEC
// row-13 symbols, IBM extensions, a quoted record with a line end of its own
// inside (CRLF, or LF where the file's line ends are CRLF), and, where both
// encodings hold it, a character beyond the BMP.
std::vector<std::string> fixtureRecords(bool surrogatePair, const std::string& innerLineEnd) {
    std::vector<std::string> r = {"abc 123", "ｶﾀｶﾅﾞ",  "漢字東京",
                                  "①㈱№∑",   "纊褜鍈", "引用" + innerLineEnd + "改行"};
    if (surrogatePair) r.push_back("𠮷野家😀");
    return r;
}

// The fixture as a file: two records a line, the quoted one quoted.
std::string fixtureText(const std::vector<std::string>& records, const std::string& lineEnd) {
    std::string s;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const bool quoted = records[i].find('\n') != std::string::npos;
        s += quoted ? "\"" + records[i] + "\"" : records[i];
        s += i % 2 == 0 && i + 1 < records.size() ? "," : lineEnd;
    }
    return s;
}

}  // namespace

TEST(OutputChoice, EveryInputIsWrittenInTheChosenEncodingMarkAndLineEnd) {
    struct LineCase {
        const char* otline;  // nullptr: no otline record
        const char* want;    // the line end written after each record
    };
    const LineCase lines[] = {
        {nullptr, "\r\n"}, {"", "\r\n"}, {"crlf", "\r\n"}, {"LF", "\n"}, {"Cr", "\r"},
    };
    // The input forms: each output form, and the input's own encoding when
    // otcode is empty or alone.
    std::vector<const Form*> inputs;
    for (const Form& f : kForms) inputs.push_back(&f);
    ScratchDir dir;
    dir.write("empty.txt", "");
    for (const Form* in : inputs) {
        for (int out = -1; out < static_cast<int>(std::size(kForms)); ++out) {
            const Form& outForm = out < 0 ? *in : kForms[out];
            const bool pair = in->holdsAll && outForm.holdsAll;
            for (const char* inner : {"\r\n", "\n"}) {
                const auto records = fixtureRecords(pair, inner);
                dir.write("in.txt", encode(*in, fixtureText(records, "\r\n")));
                for (const LineCase& l : lines) {
                    for (const bool merge : {true, false}) {
                        std::string script = "infile in.txt\notfile out.txt\nmgfile empty.txt\n";
                        script += out < 0 ? (inner[0] == '\r' ? "otcode\n" : "otcode \n")
                                          : std::string("otcode ") + outForm.otcode + "\n";
                        if (l.otline) script += std::string("otline ") + l.otline + "\n";
                        // strpls goes through the keyword's own pass, the CP932
                        // form included when the bytes are kept.
                        script += merge ? "mrgdat\n" : "valuea ＞\nvalueb F\nstrpls\n";
                        std::string want;
                        for (const auto& r : records) want += (merge ? "" : "＞") + r + l.want;
                        for (std::size_t block : {std::size_t{1} << 20, std::size_t{64}}) {
                            SCOPED_TRACE(std::string(in->otcode) + " -> " +
                                         (out < 0 ? "(input's)" : outForm.otcode) + ", otline " +
                                         (l.otline ? l.otline : "(none)") + ", " +
                                         (merge ? "mrgdat" : "strpls") + ", block " +
                                         std::to_string(block));
                            dir.write("out.txt", "old\n");
                            ASSERT_EQ(errorText(run(dir, script, block)), "");
                            EXPECT_EQ(dir.read("out.txt"), encode(outForm, want));
                        }
                    }
                }
            }
        }
    }
}

TEST(OutputChoice, CharactersWithSeveralCp932CodesComeBackInTheCodesGlibcPrefers) {
    // NEC-selected IBM extensions (ED40 纊, EEF9 ￢), an IBM extension with a
    // NEC row-13 twin (FA58 ㈱), and characters Shift_JIS writers disagree on.
    const std::string cp932 =
        "\xED\x40\xEE\xF9\xFA\x58\x87\x8D\r\n"
        "\x81\x60\x81\x61\x81\x7C\x81\x91\x81\x92\x81\xCA\x81\x5C\r\n";
    const std::string utf8Twins = "〜～‖∥−－¢￠£￡¬￢—―\r\n";
    ScratchDir dir;
    dir.write("empty.txt", "");
    dir.write("in.txt", cp932);
    ASSERT_EQ(errorText(run(dir,
                            "infile in.txt\notfile mid.txt\nmgfile empty.txt\notcode "
                            "utf-8\nmrgdat\ninfile mid.txt\notfile back.txt\notcode "
                            "cp932\nmrgdat\n")),
              "");
    EXPECT_EQ(dir.read("mid.txt"), convert("CP932", "UTF-8", cp932));
    EXPECT_EQ(dir.read("back.txt"), "\xFA\x5C\x81\xCA\x87\x8A\x87\x8D\r\n" + cp932.substr(10));
    EXPECT_EQ(dir.read("back.txt"), convert("UTF-8", "CP932", dir.read("mid.txt")));
    // Both of each pair go to the one code.
    dir.write("in.txt", utf8Twins);
    ASSERT_EQ(errorText(run(
                  dir, "infile in.txt\notfile out.txt\nmgfile empty.txt\notcode sjis\nmrgdat\n")),
              "");
    EXPECT_EQ(dir.read("out.txt"),
              "\x81\x60\x81\x60\x81\x61\x81\x61\x81\x7C\x81\x7C\x81\x91\x81\x91\x81\x92\x81\x92"
              "\x81\xCA\x81\xCA\x81\x5C\x81\x5C\r\n");
}

TEST(OutputChoice, ACharacterTheOutputCannotHoldStopsTheRunAndKeepsTheOldOutput) {
    std::string manyLines;
    for (int i = 0; i < 300; ++i) manyLines += "東京,ｶﾅ\n";  // 600 records
    std::string asciiLines;
    for (int i = 0; i < 300; ++i) asciiLines += "abc,def\n";
    std::string longFile;  // long enough to be encoded from where it is read
    for (int i = 0; i < 3000; ++i) longFile += "東京,ｶﾅ\n";
    const struct {
        const char* name;
        std::string input;
        const char* keyword;
        char32_t bad;
        unsigned long long line;
        std::string merge = "";
        const char* otcode = "cp932";
    } cases[] = {
        {"é on the second line", "abc\né\n", "mrgdat", U'é', 2},
        {"an emoji after many lines", manyLines + "ok,😀\n", "mrgdat", U'😀', 602},
        {"after ASCII only", asciiLines + "x\nÀ\n", "mrgdat", U'À', 602},
        {"from the keyword's own pass", manyLines + "é\n", "valuea ＞\nvalueb B\nstrpls", U'é',
         601},
        {"in a whole-line copy of a long file", longFile + "ok\n😀\n", "lincpy", U'😀', 3002},
        {"in UTF-16", "\xFF\xFE" + convert("UTF-8", "UTF-16LE", "東\n€\n"), "mrgdat", U'€', 2},
        {"in a UTF-8 merge file after CP932 kept in its bytes",
         convert("UTF-8", "CP932", manyLines), "mrgdat", U'é', 603, "東\nｶﾅ\né\n", ""},
    };
    ScratchDir dir;
    dir.write("empty.txt", "");
    for (const auto& c : cases) {
        for (std::size_t block : {std::size_t{1} << 20, std::size_t{64}}) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            dir.write("in.txt", c.input);
            dir.write("merge.txt", c.merge);
            dir.write("out.txt", "old\n");
            const std::string script =
                std::string("infile in.txt\notfile out.txt\nmgfile merge.txt\notcode ") + c.otcode +
                "\n" + c.keyword + "\n";
            dir.write("script.txt", script);
            const auto before = dir.list();
            const auto e = run(dir, script, block);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->kind(), quondel::ErrorKind::Unencodable);
            EXPECT_EQ(e->message(), quondel::texts::unencodable(c.bad, "CP932", c.line));
            EXPECT_EQ(e->path(), dir / "out.txt");
            EXPECT_EQ(dir.read("out.txt"), "old\n");
            EXPECT_EQ(dir.list(), before);  // no temporary left
        }
    }
    // The message names the character as a user reads it.
    EXPECT_EQ(quondel::texts::unencodable(U'é', "CP932", 2),
              "出力の文字コード（CP932）で表せない文字があります：U+00E9 「é」（出力の 2 行目）");
}

TEST(OutputChoice, TheLineOfACharacterTheOutputCannotHoldCountsTheLineEndsInQuotedRecords) {
    // 40 lines, then a quoted record holding two line ends of its own. Every
    // line end in the output counts, whichever the output's own is.
    std::string prefix;
    for (int i = 0; i < 40; ++i) prefix += "東京 abd\n";
    const struct {
        const char* name;
        const char* inner;
        unsigned long long ends;  // line ends in `inner`
    } inners[] = {{"LF", "\n", 1}, {"CR", "\r", 1}, {"CR LF", "\r\n", 1}, {"LF CR", "\n\r", 2}};
    const struct {
        const char* name;
        bool cp932;  // the input is CP932 (read in its own bytes)
        const char* keyword;
        unsigned long long line;  // of "é", less the quoted record's line ends
    } passes[] = {
        // Every record is copied: "é" is in the record after.
        {"mrgdat", false, "mrgdat", 42},
        // The one record that holds "c" is written, its "c" replaced.
        {"strcng", false, "valuea c\nvalueb é\nstrcng", 1},
        {"strcng, CP932 kept", true, "valuea c\nvalueb é\nstrcng", 1},
    };
    ScratchDir dir;
    dir.write("empty.txt", "");
    for (const auto& p : passes) {
        for (const auto& in : inners) {
            const std::string text =
                prefix + "\"a" + in.inner + "b" + in.inner + "c\"," + (p.cp932 ? "x" : "é") + "\n";
            dir.write("in.txt", p.cp932 ? convert("UTF-8", "CP932", text) : text);
            for (const char* otline : {"crlf", "lf", "cr"}) {
                for (std::size_t block : {std::size_t{1} << 20, std::size_t{64}}) {
                    SCOPED_TRACE(std::string(p.name) + ", inner " + in.name + ", otline " + otline +
                                 ", block " + std::to_string(block));
                    dir.write("out.txt", "old\n");
                    const auto e = run(dir,
                                       std::string("infile in.txt\notfile out.txt\nmgfile "
                                                   "empty.txt\notcode cp932\notline ") +
                                           otline + "\n" + p.keyword + "\n",
                                       block);
                    ASSERT_TRUE(e);
                    EXPECT_EQ(e->message(),
                              quondel::texts::unencodable(U'é', "CP932", p.line + 2 * in.ends));
                    EXPECT_EQ(dir.read("out.txt"), "old\n");
                }
            }
        }
    }
}

TEST(OutputChoice, AValueTheOutputCannotTakeIsAnErrorAtItsKeywordBeforeAnyFile) {
    const struct {
        const char* record;
        const char* keyword;
        const char* value;
        const char* accepted;
    } cases[] = {
        {"otcode utf8", "otcode", "utf8", quondel::texts::kOutEncodingValues},
        {"otcode utf-16", "otcode", "utf-16", quondel::texts::kOutEncodingValues},
        {"otcode euc-jp", "otcode", "euc-jp", quondel::texts::kOutEncodingValues},
        {"otcode  utf-8", "otcode", " utf-8", quondel::texts::kOutEncodingValues},
        {"otline crlf ", "otline", "crlf ", quondel::texts::kOutLineEndValues},
        {"otline \\n", "otline", "\\n", quondel::texts::kOutLineEndValues},
        {"otline unix", "otline", "unix", quondel::texts::kOutLineEndValues},
        {"incode utf8", "incode", "utf8", quondel::texts::kInEncodingValues},
        {"incode auto", "incode", "auto", quondel::texts::kInEncodingValues},
    };
    ScratchDir dir;
    dir.write("in.txt", "a\n");
    dir.write("empty.txt", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        // The first pass runs; the bad value stops the run before the second.
        const std::string script = std::string(
                                       "infile in.txt\nmgfile empty.txt\notfile one.txt\n"
                                       "mrgdat\notfile two.txt\n") +
                                   c.record + "\nmrgdat\n";
        const auto e = run(dir, script);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), quondel::ErrorKind::UnknownValue);
        EXPECT_EQ(e->message(), quondel::texts::unknownValue(c.keyword, c.value, c.accepted));
        EXPECT_EQ(e->scriptLine(), 6);
        EXPECT_TRUE(dir.exists("one.txt"));
        EXPECT_FALSE(dir.exists("two.txt"));

        // The check finds the same, on the same line, and only that.
        const auto check =
            quondel::checkScript(quondel::readScriptForCheck(dir / "script.txt"), dir.path());
        ASSERT_EQ(check.findings.size(), 1u);
        EXPECT_EQ(check.findings[0].kind, quondel::FindingKind::UnknownValue);
        EXPECT_EQ(check.findings[0].line, 6);
        EXPECT_NE(check.findings[0].text.find(e->message()), std::string::npos);
    }
    const std::string shown =
        quondel::texts::unknownValue("otcode", "utf8", quondel::texts::kOutEncodingValues);
    EXPECT_EQ(shown,
              "otcode の値「utf8」は使えません（使える値：utf-8、utf-8-bom、cp932（sjis、"
              "shift_jis）、utf-16le、utf-16be、または空で入力と同じ）");
}

TEST(OutputChoice, TheKeywordAloneOrEmptyGoesBackToTheInputsFormAndEachRunStartsEmpty) {
    ScratchDir dir;
    dir.write("empty.txt", "");
    const std::string cp932 = convert("UTF-8", "CP932", "東京,ｶﾅ\r\n");
    dir.write("in.txt", cp932);
    const std::string utf16 = "\xFE\xFF" + convert("UTF-8", "UTF-16BE", "東京\nｶﾅ\n");
    // otcode and otline alone (no separator) and empty both mean the input's.
    ASSERT_EQ(errorText(run(dir,
                            "infile in.txt\nmgfile empty.txt\notcode utf-16be\notline lf\n"
                            "otfile a.txt\nmrgdat\notcode\notline\notfile b.txt\nmrgdat\n"
                            "otcode utf-16be\notline lf\notcode \notline \notfile c.txt\n"
                            "mrgdat\n")),
              "");
    EXPECT_EQ(dir.read("a.txt"), utf16);
    EXPECT_EQ(dir.read("b.txt"), convert("UTF-8", "CP932", "東京\r\nｶﾅ\r\n"));
    EXPECT_EQ(dir.read("c.txt"), dir.read("b.txt"));
    // The check takes them alone too: no finding.
    EXPECT_TRUE(quondel::checkScript(quondel::readScriptForCheck(dir / "script.txt"), dir.path())
                    .findings.empty());

    // One module run twice, then with another script: the registers start
    // empty every time.
    quondel::LoadedScript module;
    RecordingHost host(dir.path());
    dir.write("script.txt",
              "infile in.txt\nmgfile empty.txt\notfile d.txt\nmrgdat\n"
              "otcode utf-16be\notline lf\n");
    quondel::loadScript(module, dir / "script.txt");
    for (int i = 0; i < 2; ++i) {
        quondel::runScript(module, host);
        EXPECT_EQ(dir.read("d.txt"), dir.read("b.txt"));
    }
    dir.write("script.txt", "infile in.txt\nmgfile empty.txt\notfile e.txt\nmrgdat\n");
    quondel::loadScript(module, dir / "script.txt");
    quondel::runScript(module, host);
    EXPECT_EQ(dir.read("e.txt"), dir.read("b.txt"));
}

TEST(OutputChoice, MrgdatReadsEachInputInItsOwnEncoding) {
    const std::string first = "東京,ｶﾅ\r\n①\r\n";
    const std::string second = "大阪\r\n纊\r\n";
    const std::string want = "東京\nｶﾅ\n①\n大阪\n纊\n";
    const struct {
        const char* name;
        std::string in, merge;
        const char* otcode;
        std::string want;
    } cases[] = {
        {"CP932 and UTF-16LE into UTF-8 with a mark", convert("UTF-8", "CP932", first),
         "\xFF\xFE" + convert("UTF-8", "UTF-16LE", second), "utf-8-bom", "\xEF\xBB\xBF" + want},
        {"UTF-8 and CP932 into CP932", first, convert("UTF-8", "CP932", second), "cp932",
         convert("UTF-8", "CP932", want)},
        {"CP932 twice into UTF-16BE", convert("UTF-8", "CP932", first),
         convert("UTF-8", "CP932", second), "utf-16be",
         "\xFE\xFF" + convert("UTF-8", "UTF-16BE", want)},
        {"UTF-8 with a mark and CP932 into UTF-8 without", "\xEF\xBB\xBF" + first,
         convert("UTF-8", "CP932", second), "utf-8", want},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        for (std::size_t block : {std::size_t{1} << 20, std::size_t{64}}) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            dir.write("in.txt", c.in);
            dir.write("merge.txt", c.merge);
            ASSERT_EQ(errorText(run(dir,
                                    std::string("infile in.txt\nmgfile merge.txt\notfile "
                                                "out.txt\notline lf\notcode ") +
                                        c.otcode + "\nmrgdat\n",
                                    block)),
                      "");
            EXPECT_EQ(dir.read("out.txt"), c.want);
        }
    }
}
