// Loading a script file into the script table.
#include "engine/script/script_loader.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/script/loaded_script.h"
#include "engine/text/script_error.h"
#include "test_support.h"

using quondel::ErrorKind;
using quondel::LoadedScript;
using quondel::loadScript;
using quondel::ScriptError;
using quondel::testing::ScratchDir;

namespace {
// The number in a record is its 1-based place: numbered(3, "r") gives "r1\nr2\nr3\n". A test can
// thus tell from an entry's text both its index and, by the prefix, which load wrote it.
std::string numbered(int n, const char* prefix) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += prefix + std::to_string(i) + "\n";
    return s;
}
}  // namespace

TEST(ScriptLoader, FillsTheTableAndCountsRecords) {
    ScratchDir dir;
    LoadedScript m;
    dir.write("empty.txt", "");
    loadScript(m, dir / "empty.txt");
    EXPECT_EQ(m.ScriptCount, 0);

    // A comma splits a line into two records; an empty line is a record; a
    // quoted record spanning lines begins on its first line.
    dir.write("s.txt", "infile a.txt,otfile b.txt\n\nVALUEA x\n\"valuea 1\n2\"\nstrsrc\n");
    loadScript(m, dir / "s.txt");
    // An assertion that stops the test, since the loop below reads six entries. The LF after
    // strsrc closes the sixth record and does not open a seventh.
    ASSERT_EQ(m.ScriptCount, 6);
    // The table is indexed from 1, so element 0 is a filler that the loop skips.
    const char* records[] = {"",         "infile a.txt", "otfile b.txt", "",
                             "VALUEA x", "valuea 1\n2",  "strsrc"};
    long lines[] = {0, 1, 1, 2, 3, 4, 6};
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(m.ScriptLine[i], records[i]);
        EXPECT_EQ(m.ScriptLineNumber[i], lines[i]) << "record " << i;
    }
}

TEST(ScriptLoader, FiveHundredRecordsLoadAndOneMoreFailsKeepingTheTable) {
    ScratchDir dir;
    LoadedScript m;
    dir.write("500.txt", numbered(500, "r"));
    loadScript(m, dir / "500.txt");
    ASSERT_EQ(m.ScriptCount, 500);
    EXPECT_EQ(m.ScriptLine[500], "r500");

    // A different prefix from the first load: an entry overwritten before the limit was noticed
    // would read x1 instead of r1.
    dir.write("501.txt", numbered(501, "x"));
    try {
        loadScript(m, dir / "501.txt");
        FAIL() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::TooManyRecords);
        EXPECT_EQ(e.message(), "スクリプトのレコードが500を超えています");
    }
    // The count and both ends of the table still belong to the load of 500.
    EXPECT_EQ(m.ScriptCount, 500);
    EXPECT_EQ(m.ScriptLine[1], "r1");
    EXPECT_EQ(m.ScriptLine[500], "r500");
}

TEST(ScriptLoader, ShorterScriptAfterALongerOneKeepsTheOldEntriesAboveTheCount) {
    ScratchDir dir;
    LoadedScript m;
    dir.write("10.txt", numbered(10, "long"));
    dir.write("3.txt", numbered(3, "short"));
    loadScript(m, dir / "10.txt");
    loadScript(m, dir / "3.txt");
    EXPECT_EQ(m.ScriptCount, 3);
    EXPECT_EQ(m.ScriptLine[3], "short3");
    // Entries 1 to 3 were replaced and entry 4 was not, so only ScriptCount tells which entries
    // belong to the current script.
    EXPECT_EQ(m.ScriptLine[4], "long4");
}

TEST(ScriptLoader, FailedLoadsLeaveTheTableAsItWas) {
    ScratchDir dir;
    LoadedScript m;
    dir.write("good.txt", "valuea a\nvalueb b\n");
    loadScript(m, dir / "good.txt");
    dir.write("bad.txt", "valuea c\n\xFF\xFE\xFD\n");  // no mark: neither UTF-8 nor CP932
    for (const char* name : {"missing.txt", "bad.txt", ""}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(loadScript(m, dir / name), ScriptError);
        // Checked after each name, so a damaged table is traced to the load that did it. The first
        // line of bad.txt is readable by itself and must still not reach entry 1.
        EXPECT_EQ(m.ScriptCount, 2);
        EXPECT_EQ(m.ScriptLine[1], "valuea a");
    }
    try {
        loadScript(m, dir / "missing.txt");
        FAIL() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::FileNotFound);
        EXPECT_EQ(e.path(), dir / "missing.txt");
    }
}

TEST(ScriptLoader, ReadsCp932AndUtf16Scripts) {
    ScratchDir dir;
    LoadedScript m;
    // Two records, not four: CR LF ends one line. The expected text is UTF-8 whatever the encoding
    // of the file.
    dir.write("sj.txt", quondel::testing::convert("UTF-8", "CP932", "valuea 東京\r\nstrsrc\r\n"));
    loadScript(m, dir / "sj.txt");
    ASSERT_EQ(m.ScriptCount, 2);
    EXPECT_EQ(m.ScriptLine[1], "valuea 東京");
    // The two bytes in front are the UTF-16LE byte order mark, and the expected record does not
    // contain them.
    dir.write("u16.txt",
              "\xFF\xFE" + quondel::testing::convert("UTF-8", "UTF-16LE", "valueb 様\n"));
    loadScript(m, dir / "u16.txt");
    ASSERT_EQ(m.ScriptCount, 1);
    EXPECT_EQ(m.ScriptLine[1], "valueb 様");
}

TEST(ScriptLoader, ALineLongerThanTheLimitFailsKeepingTheTable) {
    ScratchDir dir;
    LoadedScript m;
    dir.write("good.txt", "valuea " + std::string(93, 'a') + "\n");  // 100 bytes
    loadScript(m, dir / "good.txt", 100);
    ASSERT_EQ(m.ScriptCount, 1);
    // Only the second record is over the limit: 7 bytes of "valuea " plus 94 make 101. The good
    // file's 7 + 93 = 100 shows that the limit itself is still allowed.
    dir.write("long.txt", "valuea x\nvaluea " + std::string(94, 'a') + "\nstrsrc\n");
    try {
        loadScript(m, dir / "long.txt", 100);
        FAIL() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::RecordTooLong);
        EXPECT_EQ(
            std::string(e.what()),
            "レコードが長すぎます（2 番目のレコード、上限 100 バイト）: " + (dir / "long.txt"));
    }
    EXPECT_EQ(m.ScriptCount, 1);
    EXPECT_EQ(m.ScriptLine[1].size(), 100u);
}
