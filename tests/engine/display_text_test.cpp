// How names and records from scripts and files are shown in messages.
#include "engine/text/display_text.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/script/loaded_script.h"
#include "engine/script/runner.h"
#include "engine/script/script_loader.h"
#include "engine/text/script_error.h"
#include "test_support.h"

using quondel::displayText;
using quondel::testing::RecordingHost;
using quondel::testing::ScratchDir;

// Checks displayText on a table of inputs, then follows the same escaping through errors thrown by
// a running script. Printable text, multibyte characters included, comes out unchanged. Control
// characters, direction overrides, line separators and bytes that are not valid UTF-8 come out as
// one backslash escape per byte, and a backslash is doubled so that a name containing \033 can't
// pass for an escaped ESC.
TEST(DisplayText, EscapesControlCharactersAndInvalidBytesOnly) {
    struct Case {
        const char* name;
        // Strings rather than pointers, so that the NUL case, built with its length of 3, keeps
        // the b after the zero byte.
        std::string text, shown;
    } cases[] = {
        {"ASCII name", "result-2024.txt", "result-2024.txt"},
        {"Japanese and blanks", "東京都 住所　一覧.csv", "東京都 住所　一覧.csv"},
        {"four-byte character", "😀.txt", "😀.txt"},
        {"no-break space is printable",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        {"ESC of a colour sequence", "a\x1b[31mb", "a\\033[31mb"},
        {"title sequence ended by BEL", "\x1b]0;x\x07", "\\033]0;x\\a"},
        {"named escapes", "\t\n\r\v\f\b", "\\t\\n\\r\\v\\f\\b"},
        {"NUL", std::string("a\0b", 3), "a\\000b"},
        {"DEL", "a\x7f", "a\\177"},
        {"backslash doubled", "C:\\dir\\033", "C:\\\\dir\\\\033"},
        {"C1 control (CSI)",
         "a\xC2\x9B"
         "2J",
         "a\\302\\2332J"},
        {"right-to-left override",
         "txt.\xE2\x80\xAE"
         "exe",
         "txt.\\342\\200\\256exe"},
        {"line separator",
         "a\xE2\x80\xA8"
         "b",
         "a\\342\\200\\250b"},
        {"stray byte",
         "a\xFF"
         "b",
         "a\\377b"},
        {"CP932 bytes", "\x93\x8C\x8B\x9E", "\\223\\214\\213\\236"},
        {"sequence cut off at the end", "東\xE4\xBA", "東\\344\\272"},
        {"overlong slash", "\xC0\xAF", "\\300\\257"},
        {"surrogate", "\xED\xA0\x80", "\\355\\240\\200"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\364\\220\\200\\200"},
        {"continuation byte, then a character", "\x80東", "\\200東"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Octal escapes have three digits, so a digit after one stays separate: C2 9B and then 2J
        // give \302\2332J.
        EXPECT_EQ(displayText(c.text), c.shown);
    }
}

TEST(DisplayText, ErrorsShowNamesAndRecordsEscaped) {
    ScratchDir dir;
    const std::string name = "in\x1b]0;owned\x07.txt";
    dir.write("script.txt", "infile " + name + "\notfile out.txt\nstrsrc\n");
    quondel::LoadedScript m;
    quondel::loadScript(m, dir / "script.txt");
    RecordingHost host(dir.path());
    try {
        quondel::runScript(m, host);
        FAIL() << "no error";
    } catch (const quondel::ScriptError& e) {
        // The path ends with its own slash, so the name is appended directly.
        const std::string shown = dir.path() + "in\\033]0;owned\\a.txt";
        EXPECT_EQ(std::string(e.what()), "ファイルが見つかりません: " + shown + " (strsrc)");
        EXPECT_EQ(e.report(),
                  "ファイルが見つかりません\nファイル：" + shown + "\nスクリプト 3 行目：strsrc");
        EXPECT_EQ(e.path(), dir / name);  // the name itself is kept as it is
    }
    // Now the control character is in the record's own text. The folder holds only script.txt, so
    // the pattern matches nothing and the delete is expected to fail.
    dir.write("script.txt", "delete \x1b[2J*.none\n");
    quondel::loadScript(m, dir / "script.txt");
    try {
        quondel::runScript(m, host);
        FAIL() << "no error";
    } catch (const quondel::ScriptError& e) {
        EXPECT_NE(std::string(e.what()).find("(delete \\033[2J*.none)"), std::string::npos)
            << e.what();
        EXPECT_NE(e.report().find("スクリプト 1 行目：delete \\033[2J*.none"), std::string::npos);
    }
}
