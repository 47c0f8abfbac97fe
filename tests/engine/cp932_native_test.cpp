// CP932 files processed in their own bytes: every keyword gives what the
// decoding path gives, searches find a text only where a character begins
// and in every code of a character that has several, the file's own codes
// are written back as they were, and bad bytes are reported where they are.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/files/input_file.h"
#include "engine/reading/decoding_reader.h"
#include "engine/reading/record_reader.h"
#include "engine/text/cp932_tables.h"
#include "engine/text/error_texts.h"
#include "engine/text/utf8.h"
#include "test_support.h"

using quondel::testing::convert;
using quondel::testing::readRecords;
using quondel::testing::ScratchDir;

namespace {

// runScriptText with the reads, record buffer and writes in `block` bytes.
std::string runWithBlocks(const ScratchDir& dir, const std::string& script, std::size_t block) {
    quondel::RunOptions options;
    options.blockBytes = block;
    return quondel::testing::runScriptText(dir, script, options);
}

// The error of reading a file's records with CP932 kept in its own bytes.
std::string keptReadingError(const std::string& path, std::size_t block) {
    try {
        quondel::InputFile file(path);
        quondel::DecodingReader source(file, block, true);
        quondel::RecordReader reader(source, 64);
        std::string_view rec;
        while (reader.next(rec)) {
        }
    } catch (const quondel::ScriptError& e) {
        return e.message();
    }
    return "";
}

std::string toCp932(const std::string& utf8) { return convert("UTF-8", "CP932", utf8); }

// Text whose CP932 form puts the second byte of a pair on \ (表, ソ), | (ポ),
// @ (ァ, 　) and ` (チ) right next to those characters themselves, and pairs
// whose bytes, read from the middle, spell other characters (ャA holds the
// bytes of ア). Quoted records and a comma inside quotes go through the
// per-record path, the rest through whole runs of records.
const std::string kAwkward =
    "表\\示,ソ\\,\\表\n"
    "ポ|ポ||ポ,|ポ|\n"
    "ァ@ァ@@,　@　\n"
    "チ`チ``,`チ`\n"
    "ャA,アャAア,ャAャA\n"
    "\"ポ|表\\,ァ@\",\"チ`\"\"ソ\"\n"
    "ｱｲｳ@表@ｱ\n"
    "東京都,大阪府東京,京東\n"
    ",,\n\n";  // empty records

std::string repeated(const std::string& s, std::size_t atLeast) {
    std::string r;
    for (int i = 0; r.size() < atLeast; ++i) r += std::to_string(i % 7) + s;
    return r;
}

}  // namespace

TEST(Cp932Native, EveryKeywordWritesWhatTheDecodingPathWrites) {
    const char* scripts[] = {
        "valuea \\\nstrsrc\n",
        "valuea |\nstrsrc\n",
        "valuea @\nstrsrc\n",
        "valuea `\nstrsrc\n",
        "valuea ア\nstrsrc\n",
        "valuea 表\\\nstrsrc\n",
        "valuea A\nstrsrc\n",
        "valuea 東京\nstrsrc\n",
        "valuea \nstrsrc\n",
        "valuea ポ|\nvalueb ＊\nstrcng\n",
        "valuea \\\nvalueb ﾀ\nstrcng\n",
        "valuea ア\nvalueb x\nstrcng\n",
        "valuea \nvalueb ・\nstrcng\n",
        "valuea @\nendsep\n",
        "valuea |\nendsep\n",
        "valuea 表\nendsep\n",
        "valuea ｱ\nendsep\n",
        "valuea `\nchrsep\n",
        "valuea \\\nchrsep\n",
        "valuea ポ\nchrsep\n",
        "valuea ,\nchrsep\n",
        "valuea 〒\nvalueb F\nstrpls\n",
        "valuea ﾎﾟ\nvalueb B\nstrpls\n",
        "mgfile in.txt\nmrgdat\n",
        "valuea \\\nlinsrc\n",
        "valuea @\nlinsrc\n",
        "valuea ア\nlinsrc\n",
        "valuea 表\\\nlinsrc\n",
        "\"valuea ,\"\nlinsrc\n",
        "valuea ポ|\nvalueb ＊\nlincng\n",
        "valuea \\\nvalueb ﾀ\nlincng\n",
        "valuea ア\nvalueb x\nlincng\n",
        "valuea `\nvalueb ``\nlincng\n",
        "lincpy\n",
    };
    ScratchDir dir;
    // Short, long enough to cross blocks of every size below at places that
    // fall inside pairs, and after ASCII records that are read before the
    // encoding is known.
    std::string asciiFirst;
    for (int i = 0; asciiFirst.size() < 5000; ++i) asciiFirst += "ab" + std::to_string(i) + ",@|\n";
    for (const std::string& text : {kAwkward, repeated(kAwkward, 5000), asciiFirst + kAwkward}) {
        for (const char* s : scripts) {
            SCOPED_TRACE(s);
            const std::string script = std::string("infile in.txt\notfile out.txt\n") + s;
            dir.write("in.txt", text);
            ASSERT_EQ(runWithBlocks(dir, script, 1 << 20), "");
            const std::string want = toCp932(dir.read("out.txt"));
            dir.write("in.txt", toCp932(text));
            for (std::size_t block :
                 {std::size_t{64}, std::size_t{67}, std::size_t{4093}, std::size_t{1} << 20}) {
                SCOPED_TRACE("block " + std::to_string(block));
                ASSERT_EQ(runWithBlocks(dir, script, block), "");
                ASSERT_EQ(dir.read("out.txt"), want);
            }
        }
    }
}

TEST(Cp932Native, RecordsReadInTheirOwnBytesAreTheDecodedOnesAtEveryBlockSize) {
    ScratchDir dir;
    const std::string text = repeated(kAwkward, 3000);
    dir.write("in.txt", text);
    std::vector<std::string> want;
    for (const auto& r : readRecords(dir / "in.txt")) want.push_back(toCp932(r));
    dir.write("in.txt", toCp932(text));
    for (std::size_t block = 16; block <= 140; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        quondel::InputFile file(dir / "in.txt");
        quondel::DecodingReader source(file, block, true);
        quondel::RecordReader reader(source, 64);
        std::vector<std::string> got;
        std::string_view rec;
        while (reader.next(rec)) got.emplace_back(rec);
        EXPECT_EQ(source.textEncoding(), quondel::Encoding::Cp932);
        ASSERT_EQ(got, want);
    }
}

TEST(Cp932Native, BadBytesAreReportedAtTheOffsetTheDecodingPathReports) {
    // The fault after an ASCII head of every length up to two vector steps
    // and more, right at the start of the CP932 text or after some of it; a
    // lead byte alone at the very end.
    const std::string body = toCp932(repeated("東京ｱ表ポ,ァ@ンx\n", 200));
    const std::string faults[] = {"\x80", "\xA0", "\xFD", "\x81\x7F", "\x82\xFA", "\x85\x40", ""};
    ScratchDir dir;
    for (const std::string& fault : faults) {
        for (std::size_t split : {std::size_t{0}, std::size_t{10}, std::size_t{64}}) {
            for (std::size_t pad = 0; pad < 140; ++pad) {
                const std::string bytes = fault.empty()
                                              ? std::string(pad, 'a') + body + "\x81"
                                              : std::string(pad, 'a') + body.substr(0, split) +
                                                    fault + body.substr(split);
                dir.write("in.txt", bytes);
                std::string decoded;
                try {
                    readRecords(dir / "in.txt", 64);
                } catch (const quondel::ScriptError& e) {
                    decoded = e.message();
                }
                ASSERT_FALSE(decoded.empty()) << pad;
                for (std::size_t block : {std::size_t{64}, std::size_t{1} << 20})
                    ASSERT_EQ(keptReadingError(dir / "in.txt", block), decoded)
                        << "head " << pad << ", block " << block;
                if (pad % 64 > 1 && pad % 64 < 63) continue;  // whole passes near the steps' edges
                for (const char* script : {"infile in.txt\notfile out.txt\nmgfile e.txt\nmrgdat\n",
                                           "infile in.txt\notfile out.txt\nvaluea 東\nstrsrc\n"}) {
                    const std::string got = runWithBlocks(dir, script, 64);
                    ASSERT_NE(got.find(decoded), std::string::npos)
                        << "head " << pad << ": " << got << " / " << decoded;
                    ASSERT_FALSE(dir.exists("out.txt"));
                }
            }
        }
    }
}

namespace {

// Each character that more than one CP932 code reads as, with its codes, from
// the decoder's table.
std::map<char32_t, std::vector<std::string>> charactersWithSeveralCodes() {
    const auto& t = quondel::cp932::tables();
    std::map<char32_t, std::vector<std::string>> codes;
    for (unsigned code = 0; code < 65536; ++code)
        if (t.pair[code] != 0)
            codes[t.pair[code]].push_back({static_cast<char>(code >> 8), static_cast<char>(code)});
    std::erase_if(codes, [](const auto& c) { return c.second.size() < 2; });
    return codes;
}

std::string utf8Of(char32_t cp) {
    std::string s;
    quondel::utf8::append(s, cp);
    return s;
}

}  // namespace

TEST(Cp932Native, ACharacterWithSeveralCodesIsFoundInEachAndWrittenAsTheFileHasIt) {
    const auto several = charactersWithSeveralCodes();
    ASSERT_EQ(several.size(), 396u);
    // One line for each code of each character, between a lead-capable
    // byte's pair and ASCII.
    std::string file;
    for (const auto& [cp, codes] : several)
        for (const std::string& code : codes) file += "\x93\x8C" + code + "x\n";
    ScratchDir dir;
    dir.write("in.txt", file);
    for (const auto& [cp, codes] : several) {
        const std::string ch = utf8Of(cp);
        SCOPED_TRACE(ch);
        std::string found, replaced, cut, between;
        for (const std::string& code : codes) {
            found += "\x93\x8C" + code + "x\n";
            replaced += "\x93\x8C" + toCp932("〇") + "x\n";
            cut += "\x93\x8C" + code + "\n";
        }
        ASSERT_EQ(runWithBlocks(dir, "infile in.txt\notfile out.txt\nvaluea " + ch + "\nstrsrc\n",
                                1 << 20),
                  "");
        ASSERT_EQ(dir.read("out.txt"), found);
        ASSERT_EQ(
            runWithBlocks(dir,
                          "infile in.txt\notfile out.txt\nvaluea 東" + ch + "\nvalueb 〇\nstrcng\n",
                          1 << 20),
            "");
        std::string wantReplaced;
        for (std::size_t i = 0; i < codes.size(); ++i) wantReplaced += toCp932("〇") + "x\n";
        ASSERT_EQ(dir.read("out.txt"), wantReplaced);
        ASSERT_EQ(runWithBlocks(dir, "infile in.txt\notfile out.txt\nvaluea " + ch + "\nendsep\n",
                                1 << 20),
                  "");
        ASSERT_EQ(dir.read("out.txt"), cut);
    }
}

TEST(Cp932Native, SeparatorsWithSeveralCodesSplitAtEachOfThem) {
    // ∵ has three codes, ≒ two, ￢ three.
    const struct {
        const char* separator;
        std::string input, endsep, chrsep;
    } cases[] = {
        {"∵",
         "a\x81\xE6"
         "b\x87\x9A"
         "c\xFA\x5B"
         "d\n",
         "a\x81\xE6\nb\x87\x9A\nc\xFA\x5B\n", "b\n"},
        {"≒", "\x87\x90\x81\xE0\x87\x90\n", "\x87\x90\n\x81\xE0\n\x87\x90\n", "\n"},
        {"￢", "\xEE\xF9\x93\x8C\xFA\x54x\x81\xCA\n", "\xEE\xF9\n\x93\x8C\xFA\x54\nx\x81\xCA\n",
         "\x93\x8C\n"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.separator);
        dir.write("in.txt", c.input);
        for (std::size_t block : {std::size_t{64}, std::size_t{1} << 20}) {
            ASSERT_EQ(runWithBlocks(dir,
                                    std::string("infile in.txt\notfile out.txt\nvaluea ") +
                                        c.separator + "\nendsep\n",
                                    block),
                      "");
            EXPECT_EQ(dir.read("out.txt"), c.endsep);
            ASSERT_EQ(runWithBlocks(dir,
                                    std::string("infile in.txt\notfile out.txt\nvaluea ") +
                                        c.separator + "\nchrsep\n",
                                    block),
                      "");
            EXPECT_EQ(dir.read("out.txt"), c.chrsep);
        }
    }
}

TEST(Cp932Native, TheFileKeepsItsCodesAndTheScriptsTextGetsTheUsualOnes) {
    // ∵ as 0x879A, Ⅰ as 0xFA4A and 纊 as 0xED40 stay as they are; the same
    // characters brought in by the script are written as 0x81E6, 0x8754 and
    // 0xFA5C.
    const std::string record = "\x87\x9A\xFA\x4A\xED\x40";
    ScratchDir dir;
    dir.write("in.txt", record + "," + record + "\n");
    dir.write("empty.txt", "");
    const struct {
        const char* script;
        std::string want;
    } cases[] = {
        {"mgfile empty.txt\nmrgdat\n", record + "\n" + record + "\n"},
        {"valuea 纊\nstrsrc\n", record + "\n" + record + "\n"},
        {"valuea ∵Ⅰ纊\nvalueb F\nstrpls\n",
         "\x81\xE6\x87\x54\xFA\x5C" + record + "\n\x81\xE6\x87\x54\xFA\x5C" + record + "\n"},
        {"valuea Ⅰ\nvalueb ∵\nstrcng\n", "\x87\x9A\x81\xE6\xED\x40\n\x87\x9A\x81\xE6\xED\x40\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_EQ(
            runWithBlocks(dir, std::string("infile in.txt\notfile out.txt\n") + c.script, 1 << 20),
            "");
        EXPECT_EQ(dir.read("out.txt"), c.want);
    }
}

TEST(Cp932Native, AMergeFileInAnotherEncodingIsWrittenInTheOutputsEncoding) {
    const std::string kept =
        "\x87\x9A"
        "\x93\x8C";  // ∵ in its NEC code, 東
    const struct {
        const char* name;
        std::string input, merge, want;
    } cases[] = {
        {"CP932 and UTF-8", kept + "\n", "京,∵\n", kept + "\n" + toCp932("京\n∵\n")},
        {"CP932 and UTF-16", kept + "\n", convert("UTF-8", "UTF-16", "京\n"),
         kept + "\n" + toCp932("京\n")},
        {"CP932 and ASCII", kept + "\n", "a,b\n", kept + "\na\nb\n"},
        {"UTF-8 and CP932", "京\n", kept + "\n", "京\n∵東\n"},
        {"CP932 and CP932", kept + "\n", kept + "\xFA\x4A\n", kept + "\n" + kept + "\xFA\x4A\n"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("in.txt", c.input);
        dir.write("merge.txt", c.merge);
        ASSERT_EQ(
            runWithBlocks(dir, "infile in.txt\notfile out.txt\nmgfile merge.txt\nmrgdat\n", 64),
            "");
        EXPECT_EQ(dir.read("out.txt"), c.want);
    }
}

TEST(Cp932Native, AScriptTextWithoutACp932FormIsAnErrorOnceWritten) {
    ScratchDir dir;
    std::string asciiFirst(3000, 'a');
    dir.write("in.txt", asciiFirst + "\n" + toCp932("東京\n"));
    const std::string error = quondel::texts::unencodable(U'😀', "CP932", 1);
    const struct {
        const char* script;
        bool fails;
    } cases[] = {
        {"valuea 東\nvalueb 😀\nstrcng\n", true},
        {"valuea 大阪\nvalueb 😀\nstrcng\n", false},  // nothing replaced, nothing written
        {"valuea 😀\nvalueb F\nstrpls\n", true},
        {"valuea 😀\nvalueb X\nstrpls\n", false},  // neither side: nothing written
        {"valuea 😀\nstrsrc\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        for (std::size_t block : {std::size_t{64}, std::size_t{1} << 20}) {
            dir.write("out.txt", "old\n");
            const std::string got = runWithBlocks(
                dir, std::string("infile in.txt\notfile out.txt\n") + c.script, block);
            if (c.fails) {
                EXPECT_NE(got.find(error), std::string::npos) << got;
                EXPECT_EQ(dir.read("out.txt"), "old\n");
            } else {
                EXPECT_EQ(got, "");
            }
        }
    }
}

// The whole-line keywords on CP932 bytes: a text is found only where a
// character begins (the bytes of ア inside ャA, of \\ inside 表 are no hit),
// and in each code of a character that has several (∵ in three).
TEST(Cp932Native, LineKeywordsFindTextsOnlyAtCharactersAndInEveryCode) {
    const std::string input = toCp932("ャA表\\x\r\n") +
                              "a\x81\xE6"
                              "b\x87\x9A"
                              "c\xFA\x5B"
                              "d\r\n" +
                              toCp932("ア,\"ソ\"\r\n");
    const struct {
        const char* script;
        std::string want;
    } cases[] = {
        {"valuea ア\nlinsrc\n", toCp932("ア,\"ソ\"\r\n")},
        {"valuea \\\nlinsrc\n", toCp932("ャA表\\x\r\n")},
        {"valuea ∵\nlinsrc\n",
         "a\x81\xE6"
         "b\x87\x9A"
         "c\xFA\x5B"
         "d\r\n"},
        {"valuea ア\nvalueb イ\nlincng\n", toCp932("ャA表\\x\r\n") +
                                               "a\x81\xE6"
                                               "b\x87\x9A"
                                               "c\xFA\x5B"
                                               "d\r\n" +
                                               toCp932("イ,\"ソ\"\r\n")},
        {"valuea ∵\nvalueb ・\nlincng\n", toCp932("ャA表\\x\r\na・b・c・d\r\nア,\"ソ\"\r\n")},
        {"valuea \\\nvalueb /\nlincng\n", toCp932("ャA表/x\r\n") +
                                              "a\x81\xE6"
                                              "b\x87\x9A"
                                              "c\xFA\x5B"
                                              "d\r\n" +
                                              toCp932("ア,\"ソ\"\r\n")},
    };
    ScratchDir dir;
    dir.write("in.txt", input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        for (std::size_t block : {std::size_t{64}, std::size_t{1} << 20}) {
            ASSERT_EQ(runWithBlocks(dir, std::string("infile in.txt\notfile out.txt\n") + c.script,
                                    block),
                      "");
            EXPECT_EQ(dir.read("out.txt"), c.want);
        }
    }
    // A ValueB that CP932 cannot hold is an error only once it is written.
    dir.write("out.txt", "old\n");
    const std::string error = quondel::texts::unencodable(U'😀', "CP932", 3);
    EXPECT_NE(runWithBlocks(dir, "infile in.txt\notfile out.txt\nvaluea ア\nvalueb 😀\nlincng\n", 64)
                  .find(error),
              std::string::npos);
    EXPECT_EQ(dir.read("out.txt"), "old\n");
    EXPECT_EQ(
        runWithBlocks(dir, "infile in.txt\notfile out.txt\nvaluea 大阪\nvalueb 😀\nlincng\n", 64),
        "");
    EXPECT_EQ(dir.read("out.txt"), input);
}
