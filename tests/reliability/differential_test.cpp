// The same text in UTF-8, UTF-16 and CP932 must give the same records, and
// every keyword the same output re-encoded, in the input's encoding or in any
// the script chooses, so that the decoding and encoding paths cannot drift
// apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

using quondel::testing::convert;
using quondel::testing::readRecords;
using quondel::testing::runScriptText;
using quondel::testing::ScratchDir;

namespace {

// Characters chosen to trip a byte-level shortcut: 表 and ソ end in the byte
// of "\" in CP932, ｶﾅ are single bytes there, ① and ～ are vendor mappings;
// quotes, commas, an empty line and a trailing comma exercise the splitter.
const std::string kText =
    "名前,住所,メモ\r\n"
    "山田 太郎,\"東京都千代田区1-1, 表参道\",ソフト表示\r\n"
    "\"引用\"\"符\"\"\",ｶﾀｶﾅ,①～②\r\n"
    "a/b/c,予定。確認。,\r\n"
    "\r\n"
    "末尾/項目/です。残り\r\n";

struct Form {
    const char* name;
    const char* iconvName;
    std::string mark;
    const char* otcode;  // the value of "otcode" that asks for this form
};

const Form kForms[] = {
    {"UTF-8", "UTF-8", "", "utf-8"},
    {"UTF-8 with mark", "UTF-8", "\xEF\xBB\xBF", "utf-8-bom"},
    {"UTF-16LE", "UTF-16LE", "\xFF\xFE", "utf-16le"},
    {"UTF-16BE", "UTF-16BE", "\xFE\xFF", "utf-16be"},
    {"CP932", "CP932", "", "cp932"},
};

std::string encode(const Form& f, const std::string& utf8) {
    return f.mark + convert("UTF-8", f.iconvName, utf8);
}

// The text long enough that every form crosses the reader's 1 MiB blocks at
// places that fall inside characters.
std::string longText() {
    std::string s;
    for (int i = 0; s.size() < 1'300'000; ++i) s += std::to_string(i) + kText;
    return s;
}

}  // namespace

TEST(Differential, EveryFormSplitsIntoTheSameRecords) {
    ScratchDir dir;
    for (const std::string& text : {kText, longText()}) {
        dir.write("in.txt", text);
        const auto want = readRecords(dir / "in.txt");
        ASSERT_GT(want.size(), 10u);
        for (const auto& f : kForms) {
            SCOPED_TRACE(f.name);
            dir.write("in.txt", encode(f, text));
            EXPECT_EQ(readRecords(dir / "in.txt"), want);
            EXPECT_EQ(readRecords(dir / "in.txt", 4093), want);  // odd blocks across characters
        }
    }
}

namespace {

// Each keyword once, as the tests below run it.
struct KeywordCase {
    const char* name;
    std::string script;       // after "infile in.txt\notfile out.txt\n"
    bool empty;               // the expected output holds no record
    bool onLongText = false;  // converted on the long text too
};

const KeywordCase kKeywordCases[] = {
    {"strsrc", "valuea 表\nstrsrc\n", false},
    {"strsrc for a backslash finds none", "valuea \\\nstrsrc\n", true},
    {"strsrc with empty ValueA", "valuea \nstrsrc\n", false},
    {"strcng", "valuea 表\nvalueb ﾋｮｳ\nstrcng\n", false, true},
    {"strcng with empty ValueA", "valuea \nvalueb ・\nstrcng\n", false},
    {"endsep", "valuea 。\nendsep\n", false},
    {"chrsep", "valuea /\nchrsep\n", false},
    {"strpls F", "valuea 〒\nvalueb F\nstrpls\n", false},
    {"strpls B", "valuea ｻﾏ\nvalueb B\nstrpls\n", false, true},
    {"mrgdat with a CP932 merge file", "mgfile extra.txt\nmrgdat\n", false, true},
    {"linsrc", "valuea 表\nlinsrc\n", false},
    {"linsrc for a backslash finds none", "valuea \\\nlinsrc\n", true},
    {"linsrc with a comma", "\"valuea 太郎,\"\nlinsrc\n", false},
    {"lincng", "valuea 表\nvalueb ﾋｮｳ\nlincng\n", false, true},
    {"lincng of a quote", "valuea \"\nvalueb 〃\nlincng\n", false},
    {"lincpy", "lincpy\n", false, true},
    {"linmrg with a CP932 merge file", "mgfile extra.txt\nlinmrg\n", false, true},
};

}  // namespace

TEST(Differential, EveryKeywordGivesTheSameOutputInEveryForm) {
    ScratchDir dir;
    dir.write("extra.txt", convert("UTF-8", "CP932", "追加,ﾃﾞｰﾀ\r\n"));
    for (const auto& c : kKeywordCases) {
        SCOPED_TRACE(c.name);
        const std::string script = "infile in.txt\notfile out.txt\n" + c.script;
        dir.write("in.txt", kText);
        ASSERT_EQ(runScriptText(dir, script), "");
        const std::string want = dir.read("out.txt");
        EXPECT_EQ(want.empty(), c.empty);
        for (const auto& f : kForms) {
            SCOPED_TRACE(f.name);
            dir.write("in.txt", encode(f, kText));
            ASSERT_EQ(runScriptText(dir, script), "");
            EXPECT_EQ(dir.read("out.txt"), encode(f, want));
        }
    }
}

// Every form in, every form out: the output is the UTF-8 run's output in the
// chosen form, and so on the long text, whose blocks end inside characters
// (for a keyword of each kind: the conversion is the writer's, not theirs).
TEST(Differential, EveryKeywordGivesTheSameOutputConvertedToEveryForm) {
    ScratchDir dir;
    dir.write("extra.txt", convert("UTF-8", "CP932", "追加,ﾃﾞｰﾀ\r\n"));
    const std::string texts[] = {kText, longText()};
    for (const auto& c : kKeywordCases) {
        for (const std::string& text : texts) {
            if (&text != &texts[0] && !c.onLongText) continue;
            SCOPED_TRACE(std::string(c.name) + (text.size() > kText.size() ? ", long" : ""));
            dir.write("in.txt", text);
            ASSERT_EQ(runScriptText(dir, "infile in.txt\notfile out.txt\n" + c.script), "");
            const std::string want = dir.read("out.txt");
            for (const auto& in : kForms) {
                dir.write("in.txt", encode(in, text));
                for (const auto& out : kForms) {
                    SCOPED_TRACE(std::string(in.name) + " to " + out.name);
                    ASSERT_EQ(runScriptText(dir, std::string("infile in.txt\notfile out.txt\n"
                                                             "otline crlf\notcode ") +
                                                     out.otcode + "\n" + c.script),
                              "");
                    EXPECT_EQ(dir.read("out.txt"), encode(out, want));
                }
            }
        }
    }
}
