// The line splitter of the whole-line keywords: line ends, the last line,
// and runs of lines across the ends of read blocks.
#include "engine/reading/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/files/input_file.h"
#include "engine/kernels/line_scan.h"
#include "engine/reading/decoding_reader.h"
#include "engine/text/script_error.h"
#include "test_support.h"

using quondel::testing::ScratchDir;
using Lines = std::vector<std::string>;

namespace {

// The lines of a file, read in blocks of `block` bytes; the reader's count
// of them checked on the way.
Lines readLines(const std::string& path, std::size_t block,
                std::size_t maxLine = quondel::kDefaultMaxRecordBytes) {
    quondel::InputFile file(path);
    quondel::DecodingReader source(file, block);
    quondel::LineReader reader(source, std::max<std::size_t>(64, block), maxLine);
    reader.countLines();
    Lines out;
    std::string_view span;
    char last = 0;  // the last byte of the span before
    while (reader.next(span)) {
        // A span is never empty and never begins inside a CR LF pair.
        EXPECT_FALSE(span.empty());
        EXPECT_FALSE(last == '\r' && span.front() == '\n');
        last = span.back();
        quondel::lines::forEachLine(span, [&](std::string_view line) { out.emplace_back(line); });
    }
    // The count a report shows is the lines returned.
    EXPECT_EQ(reader.linesRead(), out.size());
    return out;
}

}  // namespace

TEST(LineReader, SplitsLinesTheSameWhateverTheBlockSize) {
    const struct {
        const char* name;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"empty file", "", {}},
        {"one line without line end", "abc", {"abc"}},
        {"last line end starts no line", "abc\n", {"abc"}},
        {"commas are plain text", "a,b,\n", {"a,b,"}},
        {"quotes are plain text", "\"a\nb\"\",c\n", {"\"a", "b\"\",c"}},
        {"empty line", "a\n\nb\n", {"a", "", "b"}},
        {"lone line end", "\n", {""}},
        {"two empty lines in CRLF", "\r\n\r\n", {"", ""}},
        {"CRLF", "a\r\nb\r\n", {"a", "b"}},
        {"lone CR", "a\rb\r", {"a", "b"}},
        {"CR CR is an empty line", "a\r\rb", {"a", "", "b"}},
        {"LF CR is two line ends", "a\n\rb", {"a", "", "b"}},
        {"mixed line ends", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
        {"UTF-8 mark is not part of the line",
         "\xEF\xBB\xBF"
         "abc\n",
         {"abc"}},
        {"UTF-16 decoded",
         std::string("\xFF\xFE"
                     "a\0,\0\r\0\n\0b\0",
                     12),
         {"a,", "b"}},
        {"NUL bytes pass", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        dir.write("in.txt", c.bytes);
        for (std::size_t block : {16u, 17u, 19u, 64u, 1u << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            EXPECT_EQ(readLines(dir / "in.txt", block), c.lines);
        }
    }
}

// Lines of every length around the block size, with each kind of line end
// falling on each side of a block's end.
TEST(LineReader, LongAndShortLinesAcrossBlocks) {
    Lines want;
    std::string bytes;
    const char* ends[] = {"\n", "\r\n", "\r"};
    for (int i = 0; i < 400; ++i) {
        std::string line(static_cast<std::size_t>(1 + (i * 37) % 150),
                         static_cast<char>('a' + i % 26));
        if (i % 11 == 0) line += ",\"東京\"";
        want.push_back(line);
        bytes += line + ends[i % 3];
    }
    ScratchDir dir;
    dir.write("in.txt", bytes);
    for (std::size_t block : {16u, 31u, 64u, 100u, 4096u}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(readLines(dir / "in.txt", block), want);
    }
}

TEST(LineReader, ALineLongerThanTheLimitIsAnErrorNamingItsLine) {
    ScratchDir dir;
    const struct {
        const char* name;
        std::string bytes;
        std::string error;  // empty: read without error
    } cases[] = {
        {"exactly at the limit", "12345678\r\n\r\n12345678", ""},
        {"third line, after a CR LF", "a\r\n\r\n123456789\nb\n",
         "行が長すぎます（3 行目、上限 8 バイト）"},
        {"the last line, without line end", "a\rb\r123456789",
         "行が長すぎます（3 行目、上限 8 バイト）"},
        {"commas do not split", "1234,5678,\n", "行が長すぎます（1 行目、上限 8 バイト）"},
    };
    for (const auto& c : cases) {
        dir.write("in.txt", c.bytes);
        for (std::size_t block : {16u, 64u, 1u << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", block " + std::to_string(block));
            std::string error;
            try {
                readLines(dir / "in.txt", block, 8);
            } catch (const quondel::ScriptError& e) {
                EXPECT_EQ(e.kind(), quondel::ErrorKind::RecordTooLong);
                EXPECT_EQ(e.path(), dir / "in.txt");
                error = e.message();
            }
            EXPECT_EQ(error, c.error);
        }
    }
}
