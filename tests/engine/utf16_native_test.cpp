// UTF-16 files processed in their own units: every keyword gives what the
// decoding path gives in both byte orders and at every block size, searches
// find a text only at a unit boundary, unpaired surrogates are reported
// where they are, records too long are the same ones, and a keyword type
// without a UTF-16 form still works through the decoding path.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "engine/files/input_file.h"
#include "engine/kernels/simd_utf16.h"
#include "engine/passes/record_pass.h"
#include "engine/reading/decoding_reader.h"
#include "engine/reading/record_reader.h"
#include "test_support.h"

using quondel::testing::convert;
using quondel::testing::readRecords;
using quondel::testing::RecordingHost;
using quondel::testing::ScratchDir;

namespace {

std::string runWithOptions(const ScratchDir& dir, const std::string& script, std::size_t block,
                           std::size_t maxRecord = quondel::kDefaultMaxRecordBytes) {
    quondel::RunOptions options;
    options.blockBytes = block;
    options.maxRecordBytes = maxRecord;
    return quondel::testing::runScriptText(dir, script, options);
}

struct Order {
    const char* name;  // for iconv
    std::string mark;
};
const Order kOrders[] = {{"UTF-16LE", "\xFF\xFE"}, {"UTF-16BE", "\xFE\xFF"}};

// `utf8` in one byte order, with the order's mark.
std::string toUtf16(const Order& o, const std::string& utf8) {
    return o.mark + convert("UTF-8", o.name, utf8);
}

// Text whose units hold the delimiters' bytes in their other half: U+2C00,
// U+2C2C and U+0A0D hold a comma, an LF and a CR byte, U+2222 two quote
// bytes; surrogate pairs next to them and to the delimiters; and runs whose
// bytes, read from an odd offset, spell "ab" in one order or the other (愀戀
// in UTF-16LE, 　愀戀 in UTF-16BE). Quoted records and a comma inside quotes
// go through the per-record path, the rest through whole runs of records.
const std::string kAwkward =
    "Ⰰa,ⰬⰬ,਍b\n"
    "∢\"∢,😀,😀😀𠀋,a😀b\n"
    "愀戀愀,　愀戀ab,ab愀戀\n"
    "\"😀,Ⰰ\n∢\",\"a\"\"𠀋\"x\n"
    "東京都,大阪府東京,京東\r\n"
    "𠀋/a/😀/,/,//\r"
    ",,\n\n";  // empty records

std::string repeated(const std::string& s, std::size_t atLeast) {
    std::string r;
    for (int i = 0; r.size() < atLeast; ++i) r += std::to_string(i % 7) + s;
    return r;
}

std::string times(const std::string& s, std::size_t n) {
    std::string r;
    while (n-- > 0) r += s;
    return r;
}

const std::size_t kBlocks[] = {64, 67, 4093, std::size_t{1} << 20};

}  // namespace

TEST(Utf16Native, EveryKeywordWritesWhatTheDecodingPathWrites) {
    const char* scripts[] = {
        "valuea a\nstrsrc\n",
        "valuea ab\nstrsrc\n",
        "valuea 😀\nstrsrc\n",
        "valuea 😀😀\nstrsrc\n",
        "valuea Ⰰ\nstrsrc\n",
        "valuea 東京\nstrsrc\n",
        "valuea \nstrsrc\n",
        "valuea ,\nstrsrc\n",
        "valuea ab\nvalueb 𠀋\nstrcng\n",
        "valuea 😀\nvalueb x\nstrcng\n",
        "valuea \nvalueb ・\nstrcng\n",
        "valuea /\nendsep\n",
        "valuea 😀\nendsep\n",
        "valuea ∢\nendsep\n",
        "valuea /\nchrsep\n",
        "valuea 😀\nchrsep\n",
        "valuea ,\nchrsep\n",
        "valuea 〒😀\nvalueb F\nstrpls\n",
        "valuea ﾎﾟ\nvalueb B\nstrpls\n",
        "mgfile in.txt\nmrgdat\n",
    };
    ScratchDir dir;
    // Short, and long enough to cross blocks of every size below inside
    // pairs and inside units.
    for (const std::string& text : {kAwkward, repeated(kAwkward, 5000)}) {
        for (const char* s : scripts) {
            SCOPED_TRACE(s);
            const std::string script = std::string("infile in.txt\notfile out.txt\n") + s;
            dir.write("in.txt", text);
            ASSERT_EQ(runWithOptions(dir, script, 1 << 20), "");
            const std::string decoded = dir.read("out.txt");
            for (const Order& o : kOrders) {
                SCOPED_TRACE(o.name);
                dir.write("in.txt", toUtf16(o, text));
                const std::string want = toUtf16(o, decoded);
                for (std::size_t block : kBlocks) {
                    SCOPED_TRACE("block " + std::to_string(block));
                    ASSERT_EQ(runWithOptions(dir, script, block), "");
                    ASSERT_EQ(dir.read("out.txt"), want);
                }
            }
        }
    }
}

TEST(Utf16Native, ATextIsFoundOnlyWhereAUnitBegins) {
    // The bytes of "ab" stand at an odd offset in these records and nowhere
    // else; 😀 is found in a pair, never from the middle of one.
    const struct {
        const char* order;
        std::string record;
    } odd[] = {{"UTF-16LE", "愀戀愀"}, {"UTF-16BE", "　愀戀"}};
    ScratchDir dir;
    for (const auto& c : odd) {
        const Order& o = c.order == std::string("UTF-16LE") ? kOrders[0] : kOrders[1];
        SCOPED_TRACE(o.name);
        const std::string needle = convert("UTF-8", o.name, "ab");
        const std::string units = convert("UTF-8", o.name, c.record);
        ASSERT_EQ(units.find(needle), 1u);  // the fixture holds the trap
        dir.write("in.txt", o.mark + units + convert("UTF-8", o.name, ",x😀y\n"));
        for (std::size_t block : kBlocks) {
            ASSERT_EQ(
                runWithOptions(dir, "infile in.txt\notfile out.txt\nvaluea ab\nstrsrc\n", block),
                "");
            EXPECT_EQ(dir.read("out.txt"), o.mark);
            ASSERT_EQ(
                runWithOptions(dir, "infile in.txt\notfile out.txt\nvaluea 😀\nvalueb -\nstrcng\n",
                               block),
                "");
            EXPECT_EQ(dir.read("out.txt"), toUtf16(o, "x-y\n"));
        }
    }
}

TEST(Utf16Native, RecordsReadInTheirOwnUnitsAreTheDecodedOnesAtEveryBlockSize) {
    ScratchDir dir;
    const std::string text = repeated(kAwkward, 3000);
    dir.write("in.txt", text);
    std::vector<std::string> decoded = readRecords(dir / "in.txt");
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.name);
        std::vector<std::string> want;
        for (const auto& r : decoded) want.push_back(convert("UTF-8", o.name, r));
        dir.write("in.txt", toUtf16(o, text));
        for (std::size_t block = 16; block <= 140; ++block) {
            SCOPED_TRACE("block " + std::to_string(block));
            quondel::InputFile file(dir / "in.txt");
            quondel::DecodingReader source(file, block, false, true);
            ASSERT_EQ(source.textEncoding(), o.name == std::string("UTF-16LE")
                                                 ? quondel::Encoding::Utf16LE
                                                 : quondel::Encoding::Utf16BE);
            quondel::Utf16RecordReader reader(source, 64);
            std::vector<std::string> got;
            std::string_view rec;
            while (reader.next(rec)) got.emplace_back(rec);
            ASSERT_EQ(got, want);
            ASSERT_EQ(reader.recordsRead(), want.size());
        }
        // Read in spans where it can, the count a report shows is the same.
        for (std::size_t block : {16u, 17u, 64u, 1u << 20}) {
            SCOPED_TRACE("spans, block " + std::to_string(block));
            quondel::InputFile file(dir / "in.txt");
            quondel::DecodingReader source(file, block, false, true);
            quondel::Utf16RecordReader reader(source, block);
            reader.countSpans();
            std::string_view text;
            while (reader.nextSpan(text) || reader.next(text)) {
            }
            EXPECT_EQ(reader.recordsRead(), want.size());
        }
    }
}

namespace {

// The error of reading a file's records, decoded or kept in its units.
std::string readingError(const std::string& path, std::size_t block, bool kept) {
    try {
        quondel::InputFile file(path);
        quondel::DecodingReader source(file, block, false, kept);
        std::string_view rec;
        if (kept) {
            quondel::Utf16RecordReader reader(source, 64);
            while (reader.next(rec)) {
            }
        } else {
            quondel::RecordReader reader(source, 64);
            while (reader.next(rec)) {
            }
        }
    } catch (const quondel::ScriptError& e) {
        return e.message();
    }
    return "";
}

}  // namespace

TEST(Utf16Native, UnpairedSurrogatesAreReportedAtTheOffsetTheDecodingPathReports) {
    // Each fault after a head of every length up to two vector steps and
    // more (in units), in the middle of the text or at its very end.
    const struct {
        const char* name;
        std::vector<unsigned> units;  // the fault; 0x10000 + b: a lone last byte b
        bool atEnd;
    } faults[] = {
        {"high, then a letter", {0xD83D, 'a'}, false},
        {"high, then a comma", {0xD83D, ','}, false},
        {"low alone", {0xDE00}, false},
        {"two highs, then a low", {0xD83D, 0xD83D, 0xDE00}, false},
        {"low, then high and low", {0xDE00, 0xD83D, 0xDE00}, false},
        {"high at the end", {0xD83D}, true},
        {"half a unit at the end", {0x10000 + 'a'}, true},
        {"high and half a unit at the end", {0xD83D, 0x10000 + 0xDE}, true},
    };
    ScratchDir dir;
    for (const Order& o : kOrders) {
        const bool big = o.name == std::string("UTF-16BE");
        auto put = [big](std::string& s, unsigned u) {
            if (u >= 0x10000) {
                s += static_cast<char>(u & 0xFF);
                return;
            }
            s += static_cast<char>(big ? u >> 8 : u & 0xFF);
            s += static_cast<char>(big ? u & 0xFF : u >> 8);
        };
        const std::string body = convert("UTF-8", o.name, repeated("東京😀ａ,x\n", 40));
        for (const auto& f : faults) {
            for (std::size_t pad = 0; pad < 70; ++pad) {
                std::string bytes = o.mark;
                for (std::size_t i = 0; i < pad; ++i) put(bytes, 'a' + i % 26);
                if (!f.atEnd) bytes += body;
                for (unsigned u : f.units) put(bytes, u);
                bytes += f.atEnd ? "" : body;
                dir.write("in.txt", bytes);
                const std::string decoded = readingError(dir / "in.txt", 64, false);
                ASSERT_FALSE(decoded.empty()) << f.name;
                for (std::size_t block : {std::size_t{64}, std::size_t{67}, std::size_t{1} << 20})
                    ASSERT_EQ(readingError(dir / "in.txt", block, true), decoded)
                        << o.name << ", " << f.name << ", head " << pad << ", block " << block;
                if (pad % 8 != 0 && pad % 8 != 7) continue;  // whole passes at the vectors' edges
                for (const char* script : {"infile in.txt\notfile out.txt\nmgfile e.txt\nmrgdat\n",
                                           "infile in.txt\notfile out.txt\nvaluea 東\nstrsrc\n"}) {
                    const std::string got = runWithOptions(dir, script, 64);
                    ASSERT_NE(got.find(decoded), std::string::npos)
                        << f.name << ", head " << pad << ": " << got << " / " << decoded;
                    ASSERT_FALSE(dir.exists("out.txt"));
                }
            }
        }
    }
}

TEST(Utf16Native, RecordsLongerThanTheLimitInUtf8AreTheSameOnes) {
    // A limit of 60 bytes: 60 letters pass (120 bytes here), 61 do not; 20
    // kanji pass (60 bytes in UTF-8, 40 here), 21 do not; 15 pairs pass.
    const struct {
        std::string text;
        bool tooLong;
    } cases[] = {
        {"a\n" + std::string(60, 'b') + ",c\n", false},
        {"a\n" + std::string(61, 'b') + ",c\n", true},
        {"a,\"" + std::string(60, 'b') + "\"\"\"\n", true},  // 61 with the quote kept
        {"a,\"" + std::string(59, 'b') + "\"\"\"\n", false},
        {"a,b," + times("東", 20) + "\n", false},
        {"a,b," + times("東", 21) + "\n", true},
        {"x,😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀\n", false},
        {"x,😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀\n", true},
    };
    ScratchDir dir;
    const std::string script = "infile in.txt\notfile out.txt\nmgfile e.txt\nmrgdat\n";
    dir.write("e.txt", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        dir.write("in.txt", c.text);
        const std::string decoded = runWithOptions(dir, script, 1 << 20, 60);
        ASSERT_EQ(decoded.empty(), !c.tooLong) << decoded;
        for (const Order& o : kOrders) {
            dir.write("in.txt", toUtf16(o, c.text));
            for (std::size_t block : {std::size_t{64}, std::size_t{1} << 20})
                EXPECT_EQ(runWithOptions(dir, script, block, 60), decoded) << o.name;
        }
    }
}

TEST(Utf16Native, AMergeFileInAnotherEncodingIsWrittenInTheOutputsEncoding) {
    const Order& le = kOrders[0];
    const Order& be = kOrders[1];
    const struct {
        const char* name;
        std::string input, merge, want;
    } cases[] = {
        {"LE and LE", toUtf16(le, "😀,a\n"), toUtf16(le, "京,∢\n"), toUtf16(le, "😀\na\n京\n∢\n")},
        {"LE and BE", toUtf16(le, "😀\n"), toUtf16(be, "京,𠀋\n"), toUtf16(le, "😀\n京\n𠀋\n")},
        {"BE and LE", toUtf16(be, "😀\r\n"), toUtf16(le, "京,Ⰰ\n"), toUtf16(be, "😀\r\n京\r\nⰀ\r\n")},
        {"LE and UTF-8", toUtf16(le, "😀\n"), "京,𠀋\n", toUtf16(le, "😀\n京\n𠀋\n")},
        {"LE and CP932", toUtf16(le, "a\n"), convert("UTF-8", "CP932", "京,ｱ\n"),
         toUtf16(le, "a\n京\nｱ\n")},
        {"UTF-8 and LE", "京\n", toUtf16(le, "😀,Ⰰ\n"), "京\n😀\nⰀ\n"},
    };
    ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("in.txt", c.input);
        dir.write("merge.txt", c.merge);
        for (std::size_t block : {std::size_t{64}, std::size_t{1} << 20}) {
            ASSERT_EQ(runWithOptions(
                          dir, "infile in.txt\notfile out.txt\nmgfile merge.txt\nmrgdat\n", block),
                      "");
            EXPECT_EQ(dir.read("out.txt"), c.want);
        }
    }
}

namespace {

// A keyword type with neither a UTF-16 nor a CP932 form: it writes every
// record with "<>" around it.
struct Bracketed {
    void record(std::string_view r, quondel::RecordWriter& out) const { out.write("<", r, ">"); }
    void span(std::string_view s, quondel::RecordWriter& out) const {
        std::size_t p = 0;
        while (p < s.size()) {
            std::size_t d = s.find_first_of(",\r\n", p);
            record(s.substr(p, d - p), out);
            p = d + 1;
            if (s[d] == '\r' && p < s.size() && s[p] == '\n') ++p;
        }
    }
};

}  // namespace

TEST(Utf16Native, AKeywordWithoutAUtf16FormGetsTheTextDecoded) {
    ScratchDir dir;
    RecordingHost host(dir.path());
    const quondel::RunOptions options;
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.name);
        dir.write("in.txt", toUtf16(o, "😀,Ⰰ\r\n\"a,∢\"\r\n"));
        quondel::PassContext ctx{host, options, 1, "test"};
        quondel::runRecordPass(ctx, dir / "in.txt", dir / "out.txt", Bracketed{});
        EXPECT_EQ(dir.read("out.txt"), toUtf16(o, "<😀>\r\n<Ⰰ>\r\n<a,∢>\r\n"));
    }
}

// The UTF-16 kernels in use against their scalar twins, with the unit they
// look for (or a surrogate) at every position of two vectors and more, at
// both alignments of a buffer, in both byte orders.
TEST(Utf16Kernels, EveryFormFindsTheSameUnitAtEveryPosition) {
    namespace s16 = quondel::simd16;
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "BE" : "LE");
        auto put = [big](std::string& s, unsigned u) {
            s += static_cast<char>(big ? u >> 8 : u & 0xFF);
            s += static_cast<char>(big ? u & 0xFF : u >> 8);
        };
        // The filler holds every trap byte in the other half of its units.
        const unsigned filler[] = {0x2C00, 0x0A61, 0x0D0D, 0x2222, 0x00D8, 0xD7FF, 0xE000, 0xF8DC};
        const struct {
            unsigned unit;
        } planted[] = {{','}, {'\n'}, {'\r'}, {'"'}, {0xD800}, {0xDBFF}, {0xDC00}, {0xDFFF}};
        for (const auto& p : planted) {
            for (std::size_t len = 0; len < 40; ++len) {
                for (std::size_t at = 0; at <= len; ++at) {
                    std::string s = " ";  // the odd start of the buffer
                    for (std::size_t i = 0; i < len; ++i)
                        put(s, i == at ? p.unit : filler[i % std::size(filler)]);
                    for (std::size_t skew : {0, 1}) {
                        const std::string buf = skew ? s : s.substr(1);
                        const char* b = buf.data() + (skew ? 1 : 0);
                        const char* e = b + 2 * len;
                        const char* want = at < len ? b + 2 * at : e;
                        const bool isDelim = s16::isDelimiter(p.unit);
                        if (isDelim) {
                            ASSERT_EQ(s16::findDelimiter(b, e, big), want) << len << " " << at;
                            ASSERT_EQ(s16::scalar::findDelimiter(b, e, big), want);
                            const char* last = at < len ? want + 2 : b;
                            ASSERT_EQ(s16::lastDelimiterEnd(b, e, big), last) << len << " " << at;
                            ASSERT_EQ(s16::scalar::lastDelimiterEnd(b, e, big), last);
                        }
                        if (s16::isSurrogate(p.unit)) {
                            ASSERT_EQ(s16::findSurrogate(b, e, big), want) << len << " " << at;
                            ASSERT_EQ(s16::scalar::findSurrogate(b, e, big), want);
                        } else {
                            ASSERT_EQ(s16::findUnit(b, e, p.unit, big), want) << len << " " << at;
                            ASSERT_EQ(s16::scalar::findUnit(b, e, p.unit, big), want);
                        }
                        if (p.unit == ',') {
                            std::string got(2 * len, '?'), twin(2 * len, '?');
                            s16::commasToLineFeeds(got.data(), b, 2 * len, big);
                            s16::scalar::commasToLineFeeds(twin.data(), b, 2 * len, big);
                            std::string expect(b, e);
                            if (at < len) expect[2 * at + (big ? 1 : 0)] = '\n';
                            ASSERT_EQ(got, expect) << len << " " << at;
                            ASSERT_EQ(twin, expect);
                        }
                    }
                }
            }
        }
    }
}

TEST(Utf16Kernels, ATextOfUnitsIsFoundOnlyAtAUnitBoundary) {
    namespace s16 = quondel::simd16;
    // "ab" in LE is 61 00 62 00; 愀戀愀 (00 61 00 62 00 61) holds it at an odd
    // offset only; the real one is planted at every unit after it.
    const std::string needle = convert("UTF-8", "UTF-16LE", "ab");
    const std::string trap = convert("UTF-8", "UTF-16LE", "愀戀愀");
    for (std::size_t at = 0; at < 40; ++at) {
        std::string s;
        for (std::size_t i = 0; i < 40; ++i) s += i == at ? needle : trap;
        const char* b = s.data();
        const char* e = b + s.size();
        const std::size_t want = at * trap.size();
        EXPECT_EQ(s16::findUnits(b, e, needle) - b, static_cast<std::ptrdiff_t>(want)) << at;
        EXPECT_EQ(s16::scalar::findUnits(b, e, needle) - b, static_cast<std::ptrdiff_t>(want));
    }
}
