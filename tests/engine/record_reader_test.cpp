// Record boundaries, quotes, line ends and encodings of input files.
#include "engine/reading/record_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/files/input_file.h"
#include "engine/reading/decoding_reader.h"
#include "engine/text/script_error.h"
#include "test_support.h"

using quondel::ErrorKind;
using quondel::ScriptError;
using quondel::testing::readRecords;
using quondel::testing::ScratchDir;
using Records = std::vector<std::string>;

namespace {

// One input file and the records it must give. The bytes are a std::string, not a C string,
// because one case holds a NUL byte and has to state its length.
struct SplitCase {
    const char* name;
    std::string bytes;
    Records records;
};

// The table is built on the first call and handed out by reference, so callers loop over it
// without copying. Expected records are the values after unquoting: the file text "a,b",c gives
// a,b and c.
const std::vector<SplitCase>& splitCases() {
    // A literal is cut in two where a hex escape meets a letter that is also a hex digit: \xBF
    // directly followed by abc would be read as one long escape instead of one byte and three
    // letters.
    static const std::vector<SplitCase> cases = {
        {"empty file", "", {}},
        {"one line without line end", "abc", {"abc"}},
        {"last line end starts no record", "abc\n", {"abc"}},
        {"commas split a line", "a,b,c\n", {"a", "b", "c"}},
        {"trailing comma gives an empty record", "a,", {"a", ""}},
        {"trailing comma before line end", "a,\nb", {"a", "", "b"}},
        {"empty line is one empty record", "a\n\nb\n", {"a", "", "b"}},
        {"lone line end", "\n", {""}},
        {"CRLF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR", "a\rb\r", {"a", "b"}},
        {"CR CR is an empty line", "a\r\rb", {"a", "", "b"}},
        {"mixed line ends", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
        {"blanks are kept", "  a , b  \n", {"  a ", " b  "}},
        {"quoted record keeps commas", "\"a,b\",c\n", {"a,b", "c"}},
        {"doubled quote", "\"say \"\"hi\"\"\"\n", {"say \"hi\""}},
        {"quoted line end kept as it stands", "\"a\r\nb\"\nc", {"a\r\nb", "c"}},
        {"text after closing quote appended", "\"ab\"cd\"e,f", {"abcd\"e", "f"}},
        {"empty quoted record", "\"\",x", {"", "x"}},
        {"unclosed quote runs to the end", "\"abc\ndef\n", {"abc\ndef\n"}},
        {"quote not at start is ordinary", "a\"b,c\"\n", {"a\"b", "c\""}},
        {"quote after comma starts a quoted record", "x,\"y,z\"\n", {"x", "y,z"}},
        {"numbers and dates stay text",
         "007,1e3,#2024-01-01#,True\n",
         {"007", "1e3", "#2024-01-01#", "True"}},
        {"UTF-8 mark is not part of the record",
         "\xEF\xBB\xBF"
         "abc\n",
         {"abc"}},
        {"mark alone gives no records", "\xEF\xBB\xBF", {}},
        {"UTF-8 text", "東京,大阪\n", {"東京", "大阪"}},
        {"NUL bytes pass", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    return cases;
}

}  // namespace

// Splitting must not depend on where a read happens to end. With block 1 every byte pair is
// parted, so CR and LF, the two halves of a doubled quote and the three bytes of the UTF-8 mark
// each arrive separately.
TEST(RecordReader, SplitsRecordsTheSameWhateverTheBlockSize) {
    ScratchDir dir;
    for (const auto& c : splitCases()) {
        dir.write("in.txt", c.bytes);
        // The smaller blocks cut the short inputs at different places; 1 << 20 is larger than
        // every case, so there the whole file fits in one block.
        for (std::size_t block : {1u, 2u, 3u, 7u, 64u, 1u << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            EXPECT_EQ(readRecords(dir / "in.txt", block), c.records);
        }
    }
}

// Uses the default block size and limit of readRecords, so both the plain and the quoted path have
// to carry a record of millions of bytes without cutting or dropping any of it.
TEST(RecordReader, RecordsLongerThanTheBufferAreWhole) {
    ScratchDir dir;
    std::string longRec(3'000'000, 'x');
    // In the file this is a quote, 2,000,000 q, a comma, a doubled quote and the closing quote.
    // The value is therefore the q's followed by a comma and one quote, 2,000,002 bytes.
    std::string quoted = std::string(1, '"').append(2'000'000, 'q').append(",\"\"\"");
    dir.write("in.txt", longRec + "\n" + quoted + "\nend");
    auto recs = readRecords(dir / "in.txt");
    // An assertion that ends the test, because the lines below index the first three records.
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0], longRec);
    EXPECT_EQ(recs[1], std::string(2'000'000, 'q') + ",\"");
    EXPECT_EQ(recs[2], "end");
}

// The same text in five byte forms must give equal UTF-8 records. Some forms end with a line end
// and some do not, and some use CR LF, neither of which may change the result.
TEST(RecordReader, DecodesEveryEncodingToTheSameRecords) {
    ScratchDir dir;
    // The comma parts the first two records, and the empty string comes from the blank line before
    // "end". The half-width kana must stay half-width: they are one byte each in CP932 but three
    // in UTF-8.
    const Records expected = {"山田", "〒100-0001", "ｱｲｳ", "", "end"};
    struct Form {
        const char* name;
        std::string bytes;
    } forms[] = {
        {"UTF-8", "山田,〒100-0001\nｱｲｳ\n\nend\n"},
        {"UTF-8 with mark", "\xEF\xBB\xBF山田,〒100-0001\nｱｲｳ\n\nend\n"},
        // CP932: 山田 = 8E 52 93 63, 〒 = 81 A7, half-width ｱｲｳ = B1 B2 B3
        {"CP932",
         "\x8E\x52\x93\x63,\x81\xA7"
         "100-0001\r\n\xB1\xB2\xB3\r\n\r\nend\r\n"},
        {"UTF-16LE", "\xFF\xFE" + quondel::testing::convert("UTF-8", "UTF-16LE",
                                                            "山田,〒100-0001\nｱｲｳ\n\nend")},
        {"UTF-16BE",
         "\xFE\xFF" + quondel::testing::convert("UTF-8", "UTF-16BE",
                                                "山田,〒100-0001\r\nｱｲｳ\r\n\r\nend\r\n")},
    };
    for (const auto& f : forms) {
        dir.write("in.txt", f.bytes);
        // Blocks of 1 and 5 bytes are odd, so they cut through two-byte UTF-16 units and CP932
        // characters; the decoder has to keep the first part until the rest arrives.
        for (std::size_t block : {1u, 5u, 1u << 20}) {
            SCOPED_TRACE(std::string(f.name) + ", block " + std::to_string(block));
            EXPECT_EQ(readRecords(dir / "in.txt", block), expected);
        }
    }
}

// The length 12 is passed because the bytes contain NULs. The pair decodes as 0x10000 + 0x3D *
// 0x400 + 0x200 = 0x1F600. In blocks of 3 bytes the cut falls after D8 3D, so the high half ends
// one block and DE 00 begins the next.
TEST(RecordReader, UTF16BigEndianWithSurrogatePair) {
    ScratchDir dir;
    // FE FF, "a", U+1F600 as D83D DE00, LF, "b"
    dir.write("in.txt", std::string("\xFE\xFF\x00"
                                    "a\xD8\x3D\xDE\x00\x00\n\x00"
                                    "b",
                                    12));
    EXPECT_EQ(readRecords(dir / "in.txt", 3), (Records{"a😀", "b"}));
}

// ASCII bytes read the same in UTF-8 and CP932, so three million of them settle nothing. The first
// byte that does is 0x93, which cannot start a UTF-8 character, and the file must still be read as
// CP932 from there.
TEST(RecordReader, CP932DecidedAfterALongAsciiStart) {
    ScratchDir dir;
    std::string ascii(3'000'000, 'a');
    dir.write("in.txt", ascii + "\n\x93\x8C\x8B\x9E\n");  // 東京
    auto recs = readRecords(dir / "in.txt");
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1], "東京");
}

// Two kinds of failure are told apart. UnknownEncoding means that neither UTF-8 nor CP932 fits the
// start of the file; InvalidBytes means that the encoding was already settled, by the look-ahead
// or by a UTF-16 mark, and a later byte breaks it.
TEST(RecordReader, InvalidBytesNameTheFileAndOffset) {
    ScratchDir dir;
    struct Bad {
        const char* name;
        std::string bytes;
        ErrorKind kind;
        // Offsets count bytes from the start of the file, mark included. For the broken UTF-8
        // case, 3 bytes of 東 plus 70,000 x put the stray C3 at 70003; for the lone surrogate, the
        // mark and one unit take 4 bytes, so it stands at 4.
        const char* offset;
    } cases[] = {
        {"neither UTF-8 nor CP932", "ab\xFF\xFF", ErrorKind::UnknownEncoding, "オフセット 2"},
        {"UTF-8 broken after the look-ahead", "東" + std::string(70'000, 'x') + "\xC3(",
         ErrorKind::InvalidBytes, "オフセット 70003"},
        {"CP932 single byte 0x80 later", "\x93\x8C" + std::string(70'000, 'x') + "\x80",
         ErrorKind::InvalidBytes, "オフセット 70002"},
        {"cut off at the end in both", "ok\n\xE6\x9D\xB1\xE6", ErrorKind::UnknownEncoding,
         "オフセット 6"},
        // Neither reading holds within the look-ahead: the offset is where the
        // one that got further failed.
        {"CP932 broken later in the look-ahead", "\x95\x5C" + std::string(6000, 'x') + "\xFF\n",
         ErrorKind::UnknownEncoding, "オフセット 6002"},  // 表
        {"UTF-8 broken later in the look-ahead",
         "ab\xE3\x81\x82\n" + std::string(5994, 'x') + "\xFF\n",  // あ, then 82 0A in CP932
         ErrorKind::UnknownEncoding, "オフセット 6000"},
        {"UTF-16 odd byte at the end",
         std::string("\xFF\xFE"
                     "a\x00"
                     "b",
                     5),
         ErrorKind::InvalidBytes, "オフセット 4"},
        {"UTF-16 lone surrogate",
         std::string("\xFF\xFE"
                     "a\x00\x00\xDC",
                     6),
         ErrorKind::InvalidBytes, "オフセット 4"},
    };
    for (const auto& c : cases) {
        dir.write("in.txt", c.bytes);
        // The reported kind and offset must be the same for every block size, so the look-ahead
        // cannot simply be whatever the first read delivered.
        for (std::size_t block : {1u, 4096u, 1u << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            try {
                readRecords(dir / "in.txt", block);
                // Reached only when the read did not throw; without it a file accepted by mistake
                // would pass the test unnoticed.
                ADD_FAILURE() << "no error";
            } catch (const ScriptError& e) {
                EXPECT_EQ(e.kind(), c.kind);
                EXPECT_EQ(e.path(), dir / "in.txt");
                // The closing bracket is part of the search so that the number has to end there:
                // "オフセット 2" alone would also be found in a message that says 25.
                EXPECT_NE(e.message().find(std::string(c.offset) + "）"), std::string::npos)
                    << e.message();
            }
        }
    }
}

// Asks a freshly built DecodingReader for line end, encoding and mark, with no record read first,
// so the answers must be available before any text is taken from it.
TEST(RecordReader, DetectsTheLineEndAndMark) {
    ScratchDir dir;
    using quondel::testing::convert;
    // A file whose first line end (CR LF unless told) begins at byte `at`:
    // 'a's up to it, after the mark when there is one.
    auto utf8At = [](std::size_t at, bool mark, const char* rest = "\r\nb\r\n") {
        std::string s = mark ? "\xEF\xBB\xBF" : "";
        // The position includes the mark: for 65535 with a mark, 3 bytes of mark and 65,532
        // letters precede the CR. A position below 3 with a mark would wrap the unsigned
        // subtraction.
        s.append(at - s.size(), 'a');
        return s.append(rest);
    };
    // Takes an even position, since each UTF-16 unit has two bytes and the mark uses two. For
    // 65534 it writes 32,766 letters, 65,532 bytes, so the CR fills the last two bytes of the
    // first 64 KiB.
    auto utf16At = [](std::size_t at, const char* enc, const char* mark) {
        std::string text((at - 2) / 2, 'a');
        return std::string(mark, 2).append(convert("UTF-8", enc, text.append("\r\nb\r\n")));
    };
    constexpr std::size_t k64 = 64 * 1024;
    // LF is the answer when no line end is found in that range, as for an empty file or one
    // starting too late. Otherwise the first one decides, even inside quotes: "a\r\nb\n" counts as
    // CRLF although an LF follows.
    struct Case {
        std::string bytes;
        quondel::LineEnd lineEnd;
        quondel::Encoding encoding;
        bool mark;
    } cases[] = {
        // The first 64 KiB of the file count, the mark included; a CR in the
        // last byte pairs with the LF after it.
        {utf8At(k64 - 1, false), quondel::LineEnd::CRLF, quondel::Encoding::Utf8, false},
        {utf8At(k64, false), quondel::LineEnd::LF, quondel::Encoding::Utf8, false},
        {utf8At(k64 - 1, true), quondel::LineEnd::CRLF, quondel::Encoding::Utf8, true},
        {utf8At(k64, true), quondel::LineEnd::LF, quondel::Encoding::Utf8, true},
        {utf8At(k64 - 1, false, "\rx\n"), quondel::LineEnd::CR, quondel::Encoding::Utf8, false},
        {utf16At(k64 - 2, "UTF-16LE", "\xFF\xFE"), quondel::LineEnd::CRLF,
         quondel::Encoding::Utf16LE, true},
        {utf16At(k64, "UTF-16LE", "\xFF\xFE"), quondel::LineEnd::LF, quondel::Encoding::Utf16LE,
         true},
        {utf16At(k64 - 2, "UTF-16BE", "\xFE\xFF"), quondel::LineEnd::CRLF,
         quondel::Encoding::Utf16BE, true},
        {utf16At(k64, "UTF-16BE", "\xFE\xFF"), quondel::LineEnd::LF, quondel::Encoding::Utf16BE,
         true},
        {"", quondel::LineEnd::LF, quondel::Encoding::Utf8, false},
        {"abc", quondel::LineEnd::LF, quondel::Encoding::Utf8, false},
        {"a\r\nb\n", quondel::LineEnd::CRLF, quondel::Encoding::Utf8, false},
        {"a\rb\r\n", quondel::LineEnd::CR, quondel::Encoding::Utf8, false},
        {"\"a\r\nb\"\n", quondel::LineEnd::CRLF, quondel::Encoding::Utf8, false},
        {"\x93\x8C\r\n", quondel::LineEnd::CRLF, quondel::Encoding::Cp932, false},
        {"\xEF\xBB\xBF", quondel::LineEnd::LF, quondel::Encoding::Utf8, true},
        {std::string("\xFE\xFF\x00\r\x00\n", 6), quondel::LineEnd::CRLF, quondel::Encoding::Utf16BE,
         true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        dir.write("in.txt", c.bytes);
        // 4093 does not divide 65536: sixteen blocks reach 65,488, so the end of the examined
        // range falls inside the seventeenth, and bytes read beyond it must not affect the answer.
        for (std::size_t block : {1u, 4093u, 1u << 20}) {
            // These cases have no name, so the index into the table is what identifies a failing
            // one.
            SCOPED_TRACE("case " + std::to_string(i) + ", block " + std::to_string(block));
            // Declared before the reader that draws on it, so it is destroyed after it.
            quondel::InputFile file(dir / "in.txt");
            quondel::DecodingReader reader(file, block);
            EXPECT_EQ(reader.lineEnd(), c.lineEnd);
            EXPECT_EQ(reader.encoding(), c.encoding);
            EXPECT_EQ(reader.hasByteOrderMark(), c.mark);
        }
    }
}

// The limit applies to the record's value, not its bytes in the file. 99 q and a doubled quote
// inside quotes take 103 bytes in the file but make a value of 100, which passes; 100 q and a
// doubled quote make 101, which does not.
TEST(RecordReader, ARecordLongerThanTheLimitIsAnErrorNamingTheFileAndTheRecord) {
    ScratchDir dir;
    const std::size_t limit = 100;
    const std::string at(limit, 'a'), over(limit + 1, 'a');
    std::string shortLines;
    // A thousand one-letter records ahead of the long one make it number 1001, which shows that
    // the count carries on across blocks and starts at 1.
    for (int i = 0; i < 1000; ++i) shortLines += "r\n";
    // The record number counts commas and line ends alike, and empty records too: a, b, c, d and
    // the blank line are five, so the long one after them is the sixth. A line end inside quotes
    // adds nothing.
    struct Case {
        const char* name;
        std::string bytes;
        long tooLong;  // number of the record that is too long; 0: the file reads
    } cases[] = {
        {"unquoted, at the limit", "x\n" + at + "\ny", 0},
        {"unquoted, at the limit at the end", at, 0},
        {"unquoted, over the limit", "x\ny\n" + over + "\nz\n", 3},
        {"unquoted, over the limit at the end", "x," + over, 2},
        {"after many short records", shortLines + over + "\n" + shortLines, 1001},
        {"commas and line ends count alike", "a,b\r\nc,\"d\"\n\n" + over, 6},
        {"quoted, at the limit", "\"" + std::string(99, 'q') + "\"\"\"\n", 0},
        {"quoted, over the limit", "x\n\"" + std::string(100, 'q') + "\"\"\"\n", 2},
        {"quoted, doubled quote at the end", "\"" + std::string(100, 'q') + "\"\"", 1},
        {"quoted with text after it, at the limit",
         "\"" + std::string(50, 'q') + "\"" + std::string(50, 't') + "\n", 0},
        {"quoted with text after it, over the limit",
         "\"" + std::string(50, 'q') + "\"" + std::string(51, 't') + "\n", 1},
        {"unclosed quote over the limit", "\"" + std::string(101, 'q'), 1},
        {"quoted line ends count inside the record", "\"a\r\nb\"\n" + over, 2},
    };
    for (const auto& c : cases) {
        dir.write("in.txt", c.bytes);
        for (std::size_t block : {1u, 7u, 64u, 1u << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            if (c.tooLong == 0) {
                // For files within the limit, the outcome is compared with a read under the
                // default limit, so the lower limit must change nothing about the records.
                EXPECT_EQ(readRecords(dir / "in.txt", block, limit),
                          readRecords(dir / "in.txt", block));
                continue;
            }
            try {
                readRecords(dir / "in.txt", block, limit);
                ADD_FAILURE() << "no error";
            } catch (const ScriptError& e) {
                EXPECT_EQ(e.kind(), ErrorKind::RecordTooLong);
                // The whole message is compared, and it ends with the path. No keyword follows
                // here, since readRecords works without the script runner.
                EXPECT_EQ(std::string(e.what()),
                          "レコードが長すぎます（" + std::to_string(c.tooLong) +
                              " 番目のレコード、上限 100 バイト）: " + (dir / "in.txt"));
            }
        }
    }
}

TEST(RecordReader, ABufferStopsGrowingAtTheLimit) {
    // 64 MiB of NUL bytes without a line end, read with a limit of 1 MiB:
    // the error comes after about 1 MiB, not after the whole file.
    ScratchDir dir;
    {
        // The inner block closes the stream before the file is opened for reading; until then the
        // last byte could still sit in the stream's buffer.
        std::ofstream f(dir / "nul.bin", std::ios::binary);
        // Seeking to 67,108,863 and writing one byte makes a file of exactly 64 MiB. The skipped
        // stretch reads back as NUL bytes, so nothing that large has to be built in memory.
        f.seekp((64 << 20) - 1);
        f.put('\0');
    }
    quondel::InputFile file(dir / "nul.bin");
    quondel::DecodingReader source(file);
    quondel::RecordReader reader(source, 4096, 1 << 20);
    std::string_view rec;
    EXPECT_THROW(reader.next(rec), ScriptError);
    // 4 MiB leaves room for reading ahead beyond the 1 MiB limit, yet is a sixteenth of the file,
    // so a reader that took in everything before complaining would fail here.
    EXPECT_LT(source.position(), std::uint64_t{4} << 20);
}
