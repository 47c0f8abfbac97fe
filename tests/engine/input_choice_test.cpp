// "incode" and "linmrg": inputs read in the encoding the script names rather
// than the one detected, bytes outside it the error with their offset; two
// files' lines joined, each read in its own encoding; "-" where a front end
// has no standard input or output.
#include <gtest/gtest.h>

#include <string>

#include "engine/script/script_check.h"
#include "engine/text/error_texts.h"
#include "test_support.h"

using quondel::testing::convert;
using quondel::testing::runScriptText;
using quondel::testing::ScratchDir;

namespace {

std::string cp932(const std::string& utf8) { return convert("UTF-8", "CP932", utf8); }

TEST(InputEncoding, ANamedEncodingReadsWhatDetectionMisreadsAndBytesOutsideItStopAtTheirOffset) {
    // "ﾃｽ" in CP932 is C3 BD, which is also "ý" in UTF-8.
    const std::string kana = cp932("ﾃｽ ﾃｽ\n");
    const struct {
        const char* incode;
        std::string in;
        std::string want;   // out.txt in UTF-8, when the run completes
        std::string error;  // else a part of the error's text
    } cases[] = {
        {"", kana, kana, ""},  // taken for UTF-8, written as it is
        {"cp932", kana, "ﾃｽ ﾃｽ\n", ""},
        {"SJIS", kana, "ﾃｽ ﾃｽ\n", ""},
        {"shift_JIS", "a b\n" + kana, "a b\nﾃｽ ﾃｽ\n", ""},
        {"utf-8", "ab\n" + cp932("東京\n"), "", quondel::texts::invalidBytes("UTF-8", 3)},
        {"UTF-8-BOM", "\xEF\xBB\xBFý\n", "ý\n", ""},
        {"utf-8", "\xEF\xBB\xBFý\n", "ý\n", ""},  // a mark at the start is skipped
        {"cp932", "a\n\x82\n", "", quondel::texts::invalidBytes("CP932", 2)},
        {"utf-16le", "\xFF\xFE" + convert("UTF-8", "UTF-16LE", "東 京\n"), "東 京\n", ""},
        {"UTF-16LE", convert("UTF-8", "UTF-16LE", "東 京\n"), "東 京\n", ""},
        {"utf-16be", convert("UTF-8", "UTF-16BE", "東 京\n"), "東 京\n", ""},
        {"utf-16le", std::string("a\0\0\xD8\n\0", 6), "",
         quondel::texts::invalidBytes("UTF-16LE", 2)},
    };
    ScratchDir dir;
    dir.write("empty.txt", "");
    // A line keyword, a record keyword, and the merge file, which the named
    // encoding reads too.
    const char* passes[] = {
        "infile in.txt\nlincpy\n",
        "infile in.txt\nmgfile empty.txt\nmrgdat\n",
        "infile empty.txt\nmgfile in.txt\nmrgdat\n",
        "infile empty.txt\nmgfile in.txt\nlinmrg\n",
    };
    for (const auto& c : cases) {
        for (const char* pass : passes) {
            for (std::size_t block : {std::size_t{1} << 20, std::size_t{16}}) {
                SCOPED_TRACE(std::string("incode ") + c.incode + ", " + pass + ", block " +
                             std::to_string(block));
                dir.write("in.txt", c.in);
                quondel::RunOptions options;
                options.blockBytes = block;
                const std::string error = runScriptText(
                    dir,
                    std::string("incode ") + c.incode + "\notcode utf-8\notfile out.txt\n" + pass,
                    options);
                if (c.error.empty()) {
                    ASSERT_EQ(error, "");
                    EXPECT_EQ(dir.read("out.txt"), c.want);
                } else {
                    EXPECT_NE(error.find(c.error), std::string::npos) << error;
                }
                ::unlink((dir / "out.txt").c_str());
            }
        }
    }
}

TEST(LineMerge, WritesBothFilesLinesInTheOutputsFormEachReadInItsOwnEncoding) {
    const struct {
        const char* name;
        std::string in, merge;
        const char* settings;  // otcode, otline, incode records
        std::string want;
    } cases[] = {
        {"quotes untouched, a last line without a line end", "x,\"1\ny\"", "z,\"\n", "",
         "x,\"1\ny\"\nz,\"\n"},
        {"CP932 CRLF and UTF-8 LF into CP932 CRLF", cp932("東京,ｶﾅ\r\n①"), "大阪\n纊\n", "",
         cp932("東京,ｶﾅ\r\n①\r\n大阪\r\n纊\r\n")},
        {"UTF-16LE and CP932 into UTF-8 LF", "\xFF\xFE" + convert("UTF-8", "UTF-16LE", "東\r\n京"),
         cp932("ｶﾅ\r\n"), "otcode utf-8\notline lf\n", "東\n京\nｶﾅ\n"},
        {"two marks, one written",
         "\xEF\xBB\xBF"
         "a\n",
         "\xEF\xBB\xBF"
         "b\n",
         "",
         "\xEF\xBB\xBF"
         "a\nb\n"},
        {"an empty input: its line end, LF", "", "b\r\nc", "", "b\nc\n"},
        {"into UTF-16BE CR", "a\nb\n", cp932("ｶ\n"), "otcode utf-16be\notline cr\n",
         "\xFE\xFF" + convert("UTF-8", "UTF-16BE", "a\rb\rｶ\r")},
        {"both named CP932", cp932("ﾃｽ\n"), cp932("ﾃｽ"), "incode cp932\notcode utf-8\n",
         "ﾃｽ\nﾃｽ\n"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        for (std::size_t block : {std::size_t{1} << 20, std::size_t{16}}) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            dir.write("in.txt", c.in);
            dir.write("merge.txt", c.merge);
            quondel::RunOptions options;
            options.blockBytes = block;
            ASSERT_EQ(runScriptText(dir,
                                    std::string(c.settings) +
                                        "infile in.txt\nmgfile merge.txt\notfile out.txt\nlinmrg\n",
                                    options),
                      "");
            EXPECT_EQ(dir.read("out.txt"), c.want);
        }
    }
}

TEST(LineMerge, InChunksWritesWhatOneThreadWritesAndTheMergeFileIsNeverTheOutput) {
    // Lines of CP932 with quotes that open on one line and close on the next,
    // so that chunks cut inside them.
    std::string in, merge;
    for (int i = 0; i < 4000; ++i) {
        in += cp932("行" + std::to_string(i) + ",\"ｶﾅ\r\n") + "\",x\r\n";
        merge += cp932("併" + std::to_string(i) + "\r\n");
    }
    ScratchDir dir;
    dir.write("in.txt", in);
    dir.write("merge.txt", merge);
    const std::string script = "infile in.txt\nmgfile merge.txt\notfile out.txt\nlinmrg\n";
    quondel::RunOptions chunks;
    chunks.jobs = 3;
    chunks.parallelFromBytes = 0;
    chunks.chunkBytes = 4096;
    chunks.blockBytes = 1024;
    ASSERT_EQ(runScriptText(dir, script, chunks), "");
    EXPECT_EQ(dir.read("out.txt"), in + merge);

    // The output named as the merge file, or the same file by another name.
    dir.write("out.txt", "old\n");
    ASSERT_EQ(::link((dir / "out.txt").c_str(), (dir / "alias.txt").c_str()), 0);
    for (const char* name : {"out.txt", "alias.txt"}) {
        SCOPED_TRACE(name);
        const std::string error = runScriptText(
            dir, std::string("infile in.txt\nmgfile ") + name + "\notfile out.txt\nlinmrg\n",
            chunks);
        EXPECT_NE(error.find(quondel::texts::kFileAlreadyOpen), std::string::npos) << error;
        EXPECT_EQ(dir.read("out.txt"), "old\n");
    }
}

TEST(StandardStreams, WhereTheFrontEndHasNoneADashIsAnErrorBeforeAnyFileAndCheckKnowsTheForms) {
    ScratchDir dir;
    dir.write("in.txt", "a\n");
    dir.write("-", "a file named -\n");
    for (const char* script :
         {"infile -\notfile out.txt\nlincpy\n", "infile in.txt\notfile -\nlincpy\n",
          "infile in.txt\nmgfile -\notfile out.txt\nmrgdat\n"}) {
        SCOPED_TRACE(script);
        const std::string error = runScriptText(dir, script);
        EXPECT_NE(error.find(quondel::texts::kNoStandardStreams), std::string::npos) << error;
        EXPECT_FALSE(dir.exists("out.txt"));
    }
    EXPECT_NE(runScriptText(dir, "delete -\n").find(quondel::texts::kDeleteStandardStream),
              std::string::npos);
    EXPECT_EQ(dir.read("-"), "a file named -\n");

    // The check: "-" is no missing file, and not the same file as "-"; a
    // second read of standard input and "delete -" are problems.
    dir.write("script.txt",
              "infile -\notfile -\nlincpy\nmgfile -\ninfile in.txt\notfile o.txt\nlinmrg\n"
              "delete -\n");
    const auto check =
        quondel::checkScript(quondel::readScriptForCheck(dir / "script.txt"), dir.path());
    ASSERT_EQ(check.findings.size(), 2u);
    EXPECT_EQ(check.findings[0].shown(),
              std::string("7 行目 ") + quondel::texts::kStandardInputRead);
    EXPECT_EQ(check.findings[1].shown(),
              std::string("8 行目 ") + quondel::texts::kDeleteStandardStream);
}

}  // namespace
