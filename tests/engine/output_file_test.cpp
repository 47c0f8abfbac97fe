// Output files: replaced in one step, same file under two names, encoding,
// mark and line end of the input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/atomic_output.h"
#include "engine/script_error.h"
#include "test_support.h"

using quondel::testing::convert;
using quondel::testing::runScriptText;
using quondel::testing::ScratchDir;
using Names = std::vector<std::string>;

namespace {
const char* kCopy = "infile in.txt\notfile out.txt\nvaluea \nvalueb F\nstrpls\n";
}

TEST(OutputFile, ErrorMidPassKeepsTheOldFileAndLeavesNoTemporary) {
    ScratchDir dir;
    dir.write("out.txt", "old\n");
    // The input turns invalid well after the first block has been written.
    dir.write("in.txt", std::string(3'000'000, 'a') + "\n東\n" + std::string(70'000, 'b') + "\xFF\n");
    std::string err = runScriptText(dir, kCopy);
    EXPECT_NE(err.find("不正なバイト列"), std::string::npos) << err;
    EXPECT_EQ(dir.read("out.txt"), "old\n");
    EXPECT_EQ(dir.list(), (Names{"in.txt", "out.txt", "script.txt"}));

    // A character the output cannot hold: emoji into CP932.
    dir.write("in.txt", convert("UTF-8", "CP932", "東京\r\n"));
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
    EXPECT_EQ(runScriptText(dir, "infile in.txt\notfile out.txt\nvaluea zz\nstrsrc\n"), "");
    EXPECT_EQ(dir.read("out.txt"), "");
}

TEST(OutputFile, SameFileUnderAnotherNameIsAlreadyOpen) {
    ScratchDir dir;
    dir.write("in.txt", "data\n");
    ASSERT_EQ(::link((dir / "in.txt").c_str(), (dir / "hard.txt").c_str()), 0);
    ASSERT_EQ(::symlink("in.txt", (dir / "soft.txt").c_str()), 0);
    ::mkdir((dir / "sub").c_str(), 0755);
    for (const char* out : {"in.txt", "./in.txt", "sub/../in.txt", "hard.txt", "soft.txt"}) {
        std::string err = runScriptText(dir, std::string("infile in.txt\notfile ") + out +
                                                 "\nvalueb F\nstrpls\n");
        EXPECT_NE(err.find("ファイルは既に開かれています"), std::string::npos) << out << ": " << err;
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
    EXPECT_EQ(runScriptText(dir, std::string(kCopy) + "otfile link.txt\nstrpls\n"), "");
    struct stat st;
    ASSERT_EQ(::stat((dir / "out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.read("out.txt"), "new\n");
    ASSERT_EQ(::lstat((dir / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(dir.read("real.txt"), "new\n");
}

TEST(OutputFile, WritesInTheInputsEncodingMarkAndLineEnd) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string in;
        std::string out;  // "strpls" with ValueA "様", ValueB "B"
    } cases[] = {
        {"zero bytes", "", ""},
        {"UTF-8 LF", "山田\n佐藤", "山田様\n佐藤様\n"},
        {"UTF-8 CRLF", "山田\r\n佐藤\n", "山田様\r\n佐藤様\r\n"},
        {"CR", "a\rb", "a様\rb様\r"},
        {"UTF-8 mark", "\xEF\xBB\xBF" "a\n", "\xEF\xBB\xBF" "a様\n"},
        {"mark only", "\xEF\xBB\xBF", "\xEF\xBB\xBF"},
        {"UTF-16LE mark only", "\xFF\xFE", "\xFF\xFE"},
        {"CP932 CRLF", convert("UTF-8", "CP932", "山田\r\n"), convert("UTF-8", "CP932", "山田様\r\n")},
        {"UTF-16BE", "\xFE\xFF" + convert("UTF-8", "UTF-16BE", "a\r\n"),
         "\xFE\xFF" + convert("UTF-8", "UTF-16BE", "a様\r\n")},
        {"ASCII then CP932 far ahead", std::string(2'000'000, 'x') + "\n" + convert("UTF-8", "CP932", "山\n"),
         std::string(2'000'000, 'x') + convert("UTF-8", "CP932", "様\n山様\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("in.txt", c.in);
        ASSERT_EQ(runScriptText(dir, "infile in.txt\notfile out.txt\nvaluea 様\nvalueb B\nstrpls\n"), "");
        EXPECT_TRUE(dir.read("out.txt") == c.out);
    }
}

TEST(OutputFile, AStaleTemporaryFileIsRecognisableAndHarmless) {
    ScratchDir dir;
    dir.write("in.txt", "x\n");
    dir.write(std::string(".out.txt") + quondel::kTempMarker + "AbC123", "partial");
    EXPECT_EQ(runScriptText(dir, kCopy), "");
    EXPECT_EQ(dir.read("out.txt"), "x\n");
}
