// "linwid": each width form against nkf over every character it changes, in
// UTF-8, CP932 and UTF-16 files; forms applied in order; the errors of a bad
// ValueA before any file is touched; CP932 codes kept; characters the output
// cannot hold; and the pass in chunks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "chunked_pass.h"
#include "engine/encoding/width_forms.h"
#include "engine/keywords/line_keywords.h"
#include "engine/script/script_check.h"
#include "engine/text/utf8.h"
#include "test_support.h"

using quondel::testing::convert;
using quondel::testing::runScriptText;
using quondel::testing::ScratchDir;

namespace {

std::string utf8Of(char32_t c) {
    std::string s;
    quondel::utf8::append(s, c);
    return s;
}

std::string script(const std::string& forms, const std::string& extra = "") {
    return "infile in.txt\notfile out.txt\n" + extra + "valuea " + forms + "\nlinwid\n";
}

// What nkf writes for the file `path` with `options`; fails the test when nkf
// cannot be run (./test.sh installs it).
std::string nkf(const std::string& options, const std::string& path) {
    const std::string command = "nkf " + options + " < '" + path + "'";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << command;
        return "";
    }
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << command << " failed (is nkf installed?)";
    return out;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

struct FileEncoding {
    const char* name;
    const char* iconvName;
    std::string mark;
    const char* nkfIn;
    const char* nkfOut;
};

const FileEncoding kEncodings[] = {
    {"UTF-8", "UTF-8", "", "-W", "-w"},
    {"CP932", "CP932", "", "--ic=CP932", "--oc=CP932"},
    {"UTF-16LE", "UTF-16LE", "\xFF\xFE", "-W16L", "-w16L0"},
};

// A file's text in UTF-8, without its mark.
std::string decoded(const FileEncoding& enc, std::string bytes) {
    if (!enc.mark.empty() && bytes.compare(0, enc.mark.size(), enc.mark) == 0)
        bytes.erase(0, enc.mark.size());
    try {
        return convert(enc.iconvName, "UTF-8", bytes);
    } catch (const std::exception&) {
        ADD_FAILURE() << "not " << enc.name << ": " << bytes;
        return "";
    }
}

// The characters (and kana with a mark) each form changes, one a line, with
// the nkf options that do the same and the lines where the two differ on
// purpose: what linwid writes there.
struct FormCase {
    const char* form;
    const char* nkfOptions;
    std::vector<std::string> lines;
    std::map<std::string, std::string> differs;  // input line -> linwid's output
    // The form's inverse: nkf undoes it (nkfOptions turn linwid's output
    // back into the input).
    bool inverse = false;
};

std::vector<std::string> range(char32_t first, char32_t last) {
    std::vector<std::string> lines;
    for (char32_t c = first; c <= last; ++c) lines.push_back(utf8Of(c));
    return lines;
}

std::vector<FormCase> formCases() {
    std::vector<FormCase> cases;
    // nkf leaves ＂ ＇ ～ full-width; the width mappings of Unicode do not.
    cases.push_back(
        {"ascii", "-x -Z0", range(0xFF01, 0xFF5E), {{"＂", "\""}, {"＇", "'"}, {"～", "~"}}});
    cases.push_back({"wide-ascii",
                     "-x -Z0",
                     range(0x21, 0x7E),
                     {{"\"", "＂"}, {"'", "＇"}, {"~", "～"}},
                     true});
    cases.push_back({"space", "-x -Z1", {"\xE3\x80\x80", "a\xE3\x80\x80z"}, {}});
    cases.push_back({"wide-space", "-x -Z1", {" ", "a z"}, {}, true});
    FormCase kana{"kana", "-X", range(0xFF61, 0xFF9F), {}};
    for (char32_t c = 0xFF61; c <= 0xFF9F; ++c)
        for (char32_t mark : {U'\uFF9E', U'\uFF9F'}) kana.lines.push_back(utf8Of(c) + utf8Of(mark));
    kana.lines.push_back("ｶﾞﾞﾟﾊﾟﾟ");
    cases.push_back(kana);
    FormCase narrow{"narrow-kana", "-x -Z4", range(0x30A1, 0x30FE), {}};
    for (const char* c : {"、", "。", "「", "」", "゛", "゜"}) narrow.lines.push_back(c);
    cases.push_back(narrow);
    cases.push_back({"katakana", "-x --katakana", range(0x3041, 0x309F), {}});
    // ゔ is in neither CP932 nor Shift_JIS: ヴ stays katakana.
    cases.push_back({"hiragana", "-x --hiragana", range(0x30A1, 0x30FF), {{"ヴ", "ヴ"}}});
    return cases;
}

bool inCp932(const std::string& utf8) {
    try {
        convert("UTF-8", "CP932", utf8);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TEST(LineWidth, EachFormAgreesWithNkfOverEveryCharacterItChanges) {
    for (const FormCase& c : formCases()) {
        for (const FileEncoding& enc : kEncodings) {
            SCOPED_TRACE(std::string(c.form) + " in " + enc.name);
            // 東, which no form changes, makes a file of ASCII lines CP932.
            std::vector<std::string> lines{"東"};
            for (const std::string& l : c.lines)
                if (std::string(enc.name) != "CP932" || inCp932(l)) lines.push_back(l);
            std::string text;
            for (const std::string& l : lines) text += l + "\n";
            ScratchDir dir;
            dir.write("in.txt", enc.mark + convert("UTF-8", enc.iconvName, text));
            ASSERT_EQ(runScriptText(dir, script(c.form)), "");
            const std::string ours = dir.read("out.txt");
            ASSERT_EQ(ours.compare(0, enc.mark.size(), enc.mark), 0) << "the mark is kept";
            const std::string nkfOptions =
                std::string(enc.nkfIn) + " " + enc.nkfOut + " -m0 " + c.nkfOptions;
            // An inverse is checked by nkf turning its output back.
            dir.write("ours.txt", ours);
            const std::string reference =
                nkf(nkfOptions, dir / (c.inverse ? "ours.txt" : "in.txt"));
            const std::vector<std::string> got = linesOf(decoded(enc, ours));
            const std::vector<std::string> want = linesOf(decoded(enc, reference));
            ASSERT_EQ(got.size(), lines.size());
            ASSERT_EQ(want.size(), lines.size());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                auto d = c.differs.find(lines[i]);
                if (d != c.differs.end()) {
                    EXPECT_EQ(got[i], d->second) << "documented difference, line " << lines[i];
                    continue;
                }
                if (c.inverse)
                    EXPECT_EQ(want[i], lines[i]) << "nkf turns " << got[i] << " back";
                else
                    EXPECT_EQ(got[i], want[i]) << "line " << lines[i];
            }
        }
    }
}

TEST(LineWidth, FormsApplyInTheOrderWrittenLineByLine) {
    struct Case {
        const char* what;
        const char* forms;
        std::string in, out;
        std::string extra = "";
    } cases[] = {
        {"any letter case, blanks and tabs between", "ASCII\t Kana  space",
         "ＴＥＬ：０３ー１２３４　ｶﾞｲﾄﾞ\n", "TEL:03ー1234 ガイド\n"},
        {"each line on its own: a mark on the next line joins nothing", "kana", "ｶ\nﾞ\r\nﾊﾟ",
         "カ\n゛\nパ\n"},
        {"the output's line end, with every line written", "kana", "ｱ\r\nｲ\r\n\r\n", "ア\nイ\n\n",
         "otline lf\n"},
        {"narrow then kana joins what narrowing made", "narrow-kana kana", "カﾞハ゜ヷ", "ガパヷ\n"},
        {"kana then narrow-kana", "kana narrow-kana", "ｶﾞガ・ｰ", "ｶﾞｶﾞ･ｰ\n"},
        {"katakana then hiragana", "katakana hiragana", "ぁゔゝァヴヵ", "ぁヴゝぁヴヵ\n"},
        {"widening then narrowing gives the text back", "wide-ascii wide-space ascii space",
         "a b~\\", "a b~\\\n"},
        {"what no form names is left: ー ・ ￥ 〜", "ascii kana space", "ー・￥〜ｰ･",
         "ー・￥〜ー・\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.write("in.txt", c.in);
        ASSERT_EQ(runScriptText(dir, script(c.forms, c.extra)), "");
        EXPECT_EQ(dir.read("out.txt"), c.out);
    }
}

const char* const kFormList =
    "ascii、wide-ascii、space、wide-space、kana、narrow-kana、katakana、hiragana。"
    "空白で区切って並べると書いた順に行います";

TEST(LineWidth, AnEmptyOrUnknownFormStopsTheRunBeforeAnyFileIsOpened) {
    struct Case {
        const char* valueA;
        std::string error;
    } cases[] = {
        {"", std::string(
                 "ValueA が空です（linwid の前に valuea で変換を指定してください。使える変換：") +
                 kFormList + "）"},
        {"  \t ",
         std::string(
             "ValueA が空です（linwid の前に valuea で変換を指定してください。使える変換：") +
             kFormList + "）"},
        {"ascii wide kana",
         std::string("linwid の変換「wide」は使えません（使える変換：") + kFormList + "）"},
        {"ａｓｃｉｉ",
         std::string("linwid の変換「ａｓｃｉｉ」は使えません（使える変換：") + kFormList + "）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueA);
        ScratchDir dir;
        dir.write("out.txt", "old\n");
        // The input is missing: the error about the forms comes first.
        const std::string error = runScriptText(dir, script(c.valueA));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(dir.read("out.txt"), "old\n");
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"out.txt", "script.txt"}));

        dir.write("in.txt", "a\n");
        dir.write("script.txt", script(c.valueA));
        quondel::ScriptCheck check =
            quondel::checkScript(quondel::readScriptForCheck(dir / "script.txt"), dir.path());
        ASSERT_EQ(check.findings.size(), 1u);
        EXPECT_EQ(check.findings[0].shown(), "4 行目 " + c.error);
        EXPECT_EQ(check.findings[0].kind, quondel::FindingKind::UnknownValue);
    }
    ScratchDir dir;
    dir.write("in.txt", "a\n");
    dir.write("script.txt", script("Hiragana katakana"));
    EXPECT_TRUE(quondel::checkScript(quondel::readScriptForCheck(dir / "script.txt"), dir.path())
                    .findings.empty());
}

TEST(LineWidth, Cp932KeepsTheCodeOfEveryCharacterNoFormTouches) {
    // ￢ has three codes and ∵ two; ＂ two, both turned into ".
    const std::string in =
        "\x81\xCA\xEE\xF9\xFA\x54,\x81\xE6\xFA\x5B,\xEE\xFC\xFA\x57,"
        "\xB6\xDE\xCA\xDF\x82\x60\n";  // ｶﾞﾊﾟＡ
    ScratchDir dir;
    dir.write("in.txt", in);
    ASSERT_EQ(runScriptText(dir, script("ascii kana")), "");
    EXPECT_EQ(dir.read("out.txt"),
              "\x81\xCA\xEE\xF9\xFA\x54,\x81\xE6\xFA\x5B,\"\",\x83\x4B\x83\x70"
              "A\n");
    // Written in UTF-8, the same text.
    ASSERT_EQ(runScriptText(dir, script("ascii kana", "otcode utf-8\n")), "");
    EXPECT_EQ(dir.read("out.txt"), "￢￢￢,∵∵,\"\",ガパA\n");
}

TEST(LineWidth, AWideningFormDecidesTheOutputsEncodingBeforeWritingAsciiLines) {
    // The first lines are ASCII; the file is CP932, so is what they become.
    ScratchDir dir;
    std::string ascii;
    for (int i = 0; i < 3000; ++i) ascii += "ab 1\n";
    dir.write("in.txt", ascii + convert("UTF-8", "CP932", "東京\n"));
    quondel::RunOptions small;
    small.blockBytes = 4096;
    ASSERT_EQ(runScriptText(dir, script("wide-ascii wide-space"), small), "");
    std::string wide;
    for (int i = 0; i < 3000; ++i) wide += "ａｂ　１\n";
    EXPECT_TRUE(dir.read("out.txt") == convert("UTF-8", "CP932", wide + "東京\n"));
}

TEST(LineWidth, ACharacterTheOutputCannotHoldIsAnErrorAtItsLine) {
    // ゔ is left by hiragana and has no CP932 form; katakana makes it ヴ.
    ScratchDir dir;
    dir.write("in.txt", "あ\nいゔ\n");
    dir.write("out.txt", "old\n");
    const std::string error = runScriptText(dir, script("hiragana", "otcode cp932\n"));
    EXPECT_NE(
        error.find("出力の文字コード（CP932）で表せない文字があります：U+3094 「ゔ」（出力の 2 "
                   "行目）"),
        std::string::npos)
        << error;
    EXPECT_EQ(dir.read("out.txt"), "old\n");
    ASSERT_EQ(runScriptText(dir, script("katakana", "otcode cp932\n")), "");
    EXPECT_EQ(dir.read("out.txt"), convert("UTF-8", "CP932", "ア\nイヴ\n"));
}

TEST(LineWidth, EveryEncodingAndReadSizeGivesTheSameText) {
    // Pairs whose second byte is a half-width kana (京 9E, 検 9F), a lead
    // byte (ー 5B after 81, ポ 7C) or ASCII (表 5C), among kana to join and
    // letters to narrow, at every offset from a 64-byte step.
    const char* const pool[] = {"ｶ",  "ﾞ",  "ﾟ",  "ﾊ", "ｳ", "京", "検", "ー", "ポ", "表",
                                "Ａ", "：", "　", "a", ",", "＂", "ぁ", "ヴ", "東", "\\"};
    std::uint64_t seed = 20261225;
    std::string text;
    for (int line = 0; line < 300; ++line) {
        for (int n = static_cast<int>(seed % 90); n > 0; --n) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            text += pool[(seed >> 33) % (sizeof pool / sizeof pool[0])];
        }
        text += "\n";
    }
    ScratchDir dir;
    dir.write("in.txt", text);
    ASSERT_EQ(runScriptText(dir, script("ascii kana space")), "");
    const std::string want = dir.read("out.txt");
    EXPECT_NE(want.find("ガ"), std::string::npos);
    quondel::RunOptions small;
    small.blockBytes = 64;  // lines of fewer than 64 bytes, one step at most
    ASSERT_EQ(runScriptText(dir, script("ascii kana space"), small), "");
    EXPECT_TRUE(dir.read("out.txt") == want);
    dir.write("in.txt", convert("UTF-8", "CP932", text));
    for (const quondel::RunOptions& options : {quondel::RunOptions{}, small}) {
        ASSERT_EQ(runScriptText(dir, script("ascii kana space"), options), "");
        EXPECT_TRUE(convert("CP932", "UTF-8", dir.read("out.txt")) == want);
        ASSERT_EQ(runScriptText(dir, script("ascii kana space", "otcode utf-8\n"), options), "");
        EXPECT_TRUE(dir.read("out.txt") == want);
    }
}

TEST(LineWidth, InChunksTheOutputIsThatOfOneThread) {
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "ｶﾞｲﾄﾞ" + std::to_string(i) + ",ＡＢＣ　東京都ﾊﾟﾝ\r\n" + (i % 7 ? "" : "ﾞｦﾞ\n");
    for (const bool cp932 : {false, true}) {
        SCOPED_TRACE(cp932 ? "CP932" : "UTF-8");
        ScratchDir dir;
        dir.write("in.txt", cp932 ? convert("UTF-8", "CP932", text) : text);
        std::vector<quondel::width::Form> forms;
        std::string bad;
        ASSERT_TRUE(quondel::width::parseForms("ascii kana space", forms, bad));
        const quondel::LineWidthKeyword k(forms);
        const auto chunks =
            quondel::testing::runPass(dir, k, quondel::testing::chunkOptions(300, 64));
        EXPECT_TRUE(chunks.ranInChunks);
        EXPECT_EQ(chunks.error, "");
        quondel::RunOptions one;
        one.jobs = 1;
        const auto single = quondel::testing::runPass(dir, k, one);
        EXPECT_FALSE(single.ranInChunks);
        EXPECT_TRUE(chunks.output == single.output);
        EXPECT_NE(single.output.find(
                      cp932 ? convert("UTF-8", "CP932", "ガイド0,ABC 東京都パン\r\n゛ヲ゛\r\n")
                            : "ガイド0,ABC 東京都パン\r\n゛ヲ゛\r\n"),
                  std::string::npos);
    }
}

}  // namespace
