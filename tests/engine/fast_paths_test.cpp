// The engine's fast paths against the simple ones, on awkward input: invalid
// and cut-off characters at every offset, records, quotes and CRLF across the
// ends of read blocks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chunked_pass.h"
#include "engine/encoding/text_encoding.h"
#include "engine/files/atomic_output.h"
#include "engine/files/input_file.h"
#include "engine/kernels/record_scan.h"
#include "engine/kernels/simd.h"
#include "engine/keywords/keywords.h"
#include "engine/keywords/line_keywords.h"
#include "engine/reading/decoding_reader.h"
#include "engine/reading/record_reader.h"
#include "engine/text/utf8.h"
#include "engine/writing/record_writer.h"
#include "test_support.h"

using quondel::testing::ScratchDir;
using Records = std::vector<std::string>;

namespace {

// A small fixed-seed generator, so that every run checks the same inputs.
class Random {
public:
    explicit Random(std::uint64_t seed) : s_(seed) {}
    unsigned below(unsigned n) {
        s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>((s_ >> 33) % n);
    }

private:
    std::uint64_t s_;
};

// Pieces of text, mostly valid, some broken in each way UTF-8 can break.
const std::vector<std::string>& utf8Pieces() {
    static const std::vector<std::string> pieces = {
        "a",
        "abcdefgh",
        ",",
        "\n",
        "東",
        "京",
        "ｱ",
        "é",
        "😀",
        "〒",
        "\x80",
        "\xBF",
        "\xC0\x80",
        "\xC1\xBF",
        "\xE0\x80\x80",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xFF",
        "\xE3\x81",
        "\xE3",
        "\xF0\x9F\x98",
        "\xC3",
        "\xE3\x81\x82\x80",
    };
    return pieces;
}

std::string randomText(Random& r, std::size_t pieces, unsigned brokenOneIn) {
    const auto& all = utf8Pieces();
    std::string s;
    for (std::size_t i = 0; i < pieces; ++i) {
        unsigned k = r.below(10);
        if (r.below(brokenOneIn) == 0) k = 10 + r.below(static_cast<unsigned>(all.size()) - 10);
        s += all[k];
    }
    return s;
}

// Record text with every kind of record end, quotes that open, close and
// double, and characters of one to three bytes, in CP932 as well.
std::string randomRecords(Random& r, std::size_t bytes, bool quotes) {
    static const std::vector<std::string> pieces = {
        "an", "banana", "東京", "/",  "a/b/c", "〒100", "ｱｲ", "plain text",  "x",        "",
        ",",  ",",      "\n",   "\n", "\r\n",  "\r",    "\"", "\"q,\"\"x\"", "\"\r\n\"",
    };
    const unsigned usable = static_cast<unsigned>(pieces.size()) - (quotes ? 0 : 3);
    std::string s;
    while (s.size() < bytes) s += pieces[r.below(usable)];
    return s;
}

// The records of a file taken with nextSpan where it offers a span and with
// next() otherwise; `spans` counts the spans.
Records recordsViaSpans(const std::string& path, std::size_t block, int& spans) {
    quondel::InputFile file(path);
    quondel::DecodingReader source(file, block);
    quondel::RecordReader reader(source, std::max<std::size_t>(64, block));
    Records out;
    std::string_view text;
    for (;;) {
        if (reader.nextSpan(text)) {
            ++spans;
            quondel::forEachRecord(text, [&](std::string_view rec) { out.emplace_back(rec); });
        } else if (reader.next(text)) {
            out.emplace_back(text);
        } else {
            break;
        }
    }
    return out;
}

}  // namespace

TEST(FastPaths, SpansGiveTheSameRecordsAsOneRecordAtATime) {
    ScratchDir dir;
    Random r(11);
    for (int round = 0; round < 40; ++round) {
        const bool quotes = round % 4 != 0;
        std::string text = randomRecords(r, 300 + r.below(3000), quotes);
        if (round % 5 == 1) text = quondel::testing::convert("UTF-8", "CP932", text);
        dir.write("in.txt", text);
        const Records expected = quondel::testing::readRecords(dir / "in.txt", 1 << 20);
        for (std::size_t block : {1u, 2u, 3u, 5u, 16u, 100u, 4096u}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", block " + std::to_string(block));
            int spans = 0;
            EXPECT_EQ(recordsViaSpans(dir / "in.txt", block, spans), expected);
            if (!quotes && block >= 16) {
                EXPECT_GT(spans, 0);
            }
        }
    }
}

// The passes in chunks of a few bytes to a few KiB, cut anywhere in records,
// lines, quotes and CR LF pairs, against the pass on one thread, for every
// keyword and every whole-line keyword.
TEST(FastPaths, ChunksGiveTheOutputOfOneThread) {
    using quondel::testing::chunkOptions;
    using quondel::testing::runPass;
    ScratchDir dir;
    Random r(23);
    for (int round = 0; round < 24; ++round) {
        std::string text = randomRecords(r, 500 + r.below(4000), round % 4 != 0);
        if (round % 3 == 1) text = quondel::testing::convert("UTF-8", "CP932", text);
        if (round % 6 == 2) text = "\xEF\xBB\xBF" + text;
        dir.write("in.txt", text);
        auto agree = [&](const auto& keyword, const char* name) {
            const auto one = runPass(dir, keyword, chunkOptions(1 << 20, 1 << 20, 1));
            ASSERT_EQ(one.error, "") << name;
            for (std::size_t chunk : {1u, 3u, 17u, 256u, 4096u}) {
                SCOPED_TRACE(std::string(name) + ", round " + std::to_string(round) + ", chunk " +
                             std::to_string(chunk));
                const auto many = runPass(dir, keyword, chunkOptions(chunk, 16 + r.below(5000)));
                EXPECT_TRUE(many.ranInChunks);
                EXPECT_EQ(many.error, "");
                EXPECT_EQ(many.output, one.output);
            }
        };
        agree(quondel::SearchKeyword("an", ""), "strsrc an");
        agree(quondel::SearchKeyword("東京", ""), "strsrc 東京");
        agree(quondel::SearchKeyword("", ""), "strsrc (empty)");
        agree(quondel::ReplaceKeyword("an", "〒"), "strcng");
        agree(quondel::CutAfterSeparatorsKeyword("/", ""), "endsep");
        agree(quondel::TextBetweenSeparatorsKeyword("/", ""), "chrsep");
        agree(quondel::AffixKeyword("〒", "B"), "strpls");
        agree(quondel::LineSearchKeyword("an", ""), "linsrc an");
        agree(quondel::LineSearchKeyword("東京", ""), "linsrc 東京");
        agree(quondel::LineReplaceKeyword("an", "〒"), "lincng");
        agree(quondel::LineCopyKeyword("", ""), "lincpy");
    }
}

TEST(FastPaths, Utf8CheckAgreesWithTheByteByByteCheckAtEveryCut) {
    Random r(7);
    for (int round = 0; round < 600; ++round) {
        // Long valid stretches with a rare fault, and short dense ones.
        std::string s = randomText(r, 20 + r.below(120), round % 2 ? 400 : 12);
        for (std::size_t cut = 0; cut <= s.size(); ++cut) {
            std::string_view v(s.data(), cut);
            auto fast = quondel::simd::checkUtf8(v);
            auto simple = quondel::simd::scalar::checkUtf8(v);
            ASSERT_EQ(fast.validEnd, simple.validEnd) << "round " << round << ", cut " << cut;
            ASSERT_EQ(fast.invalid, simple.invalid) << "round " << round << ", cut " << cut;
        }
    }
}

namespace {

// What one keyword writes, taken record by record through the simple path.
using RecordFn = void (*)(std::string_view, const std::string&, const std::string&,
                          quondel::RecordWriter&);

void writeReference(const std::string& in, const std::string& out, RecordFn fn,
                    const std::string& a, const std::string& b) {
    quondel::InputFile file(in);
    quondel::DecodingReader source(file, 4093);
    quondel::RecordReader reader(source, 4093);
    quondel::AtomicOutput output(out, file.identity());
    quondel::RecordWriter writer(output, source.lineEnd());
    writer.setFormat({source.encoding(), source.hasByteOrderMark()});
    std::string_view rec;
    while (reader.next(rec)) fn(rec, a, b, writer);
    writer.finish();
    output.commit();
}

}  // namespace

// Inputs of more than two read blocks, so that spans, quotes and CR LF pairs
// meet the ends of the engine's buffers; the text in front shifts where.
TEST(FastPaths, EveryKeywordWritesWhatTheRecordByRecordPathWrites) {
    using quondel::RecordWriter;
    struct Case {
        const char* name;
        std::string script;  // after infile/otfile
        std::string a, b;
        RecordFn fn;
    };
    const Case cases[] = {
        {"strsrc", "valuea an\nstrsrc\n", "an", "",
         [](std::string_view r, const std::string& a, const std::string&, RecordWriter& w) {
             quondel::SearchKeyword(a, "").record(r, w);
         }},
        {"strsrc empty", "valuea \nstrsrc\n", "", "",
         [](std::string_view r, const std::string& a, const std::string&, RecordWriter& w) {
             quondel::SearchKeyword(a, "").record(r, w);
         }},
        {"strsrc with a comma", "\"valuea n,b\"\nstrsrc\n", "n,b", "",
         [](std::string_view r, const std::string& a, const std::string&, RecordWriter& w) {
             quondel::SearchKeyword(a, "").record(r, w);
         }},
        {"strcng", "valuea 東京\nvalueb 大阪\nstrcng\n", "東京", "大阪",
         [](std::string_view r, const std::string& a, const std::string& b, RecordWriter& w) {
             quondel::ReplaceKeyword(a, b).record(r, w);
         }},
        {"strcng empty", "valuea \nvalueb ・\nstrcng\n", "", "・",
         [](std::string_view r, const std::string& a, const std::string& b, RecordWriter& w) {
             quondel::ReplaceKeyword(a, b).record(r, w);
         }},
        {"endsep", "valuea /\nendsep\n", "/", "",
         [](std::string_view r, const std::string& a, const std::string&, RecordWriter& w) {
             quondel::CutAfterSeparatorsKeyword(a, "").record(r, w);
         }},
        {"endsep of several bytes", "valuea 京\nendsep\n", "京", "",
         [](std::string_view r, const std::string& a, const std::string&, RecordWriter& w) {
             quondel::CutAfterSeparatorsKeyword(a, "").record(r, w);
         }},
        {"chrsep", "valuea /\nchrsep\n", "/", "",
         [](std::string_view r, const std::string& a, const std::string&, RecordWriter& w) {
             quondel::TextBetweenSeparatorsKeyword(a, "").record(r, w);
         }},
        {"chrsep of several bytes", "valuea 〒\nchrsep\n", "〒", "",
         [](std::string_view r, const std::string& a, const std::string&, RecordWriter& w) {
             quondel::TextBetweenSeparatorsKeyword(a, "").record(r, w);
         }},
        {"chrsep comma", "\"valuea ,\"\nchrsep\n", ",", "",
         [](std::string_view r, const std::string& a, const std::string&, RecordWriter& w) {
             quondel::TextBetweenSeparatorsKeyword(a, "").record(r, w);
         }},
        {"strpls F", "valuea 〒\nvalueb F\nstrpls\n", "〒", "F",
         [](std::string_view r, const std::string& a, const std::string& b, RecordWriter& w) {
             quondel::AffixKeyword(a, b).record(r, w);
         }},
        {"strpls B", "valuea ｱ\nvalueb B\nstrpls\n", "ｱ", "B",
         [](std::string_view r, const std::string& a, const std::string& b, RecordWriter& w) {
             quondel::AffixKeyword(a, b).record(r, w);
         }},
        {"mrgdat", "mgfile empty.txt\nmrgdat\n", "", "",
         [](std::string_view r, const std::string&, const std::string&, RecordWriter& w) {
             w.write(r);
         }},
    };
    ScratchDir dir;
    dir.write("empty.txt", "");
    Random r(5);
    const std::string body = randomRecords(r, 1'200'000, true);
    struct Form {
        const char* name;
        std::string bytes;
    } forms[] = {
        {"UTF-8, LF", "an,東京\n" + body},
        {"UTF-8, CRLF, shifted", "x\r\n" + body.substr(1)},
        {"CP932, CRLF", quondel::testing::convert("UTF-8", "CP932", "東京/a/b,〒\r\n" + body)},
        {"CP932, LF, no quotes",
         quondel::testing::convert("UTF-8", "CP932", randomRecords(r, 1'200'000, false))},
        // Long runs of records that are their own output (no comma, no CR),
        // a quoted record, then records with commas.
        {"UTF-8, LF, no commas, then some",
         [&r] {
             std::string text = randomRecords(r, 1'200'000, false);
             std::erase(text, '\r');
             std::string plain = text;
             std::erase(plain, ',');
             return plain + "\n\"q,\"\n" + text;
         }()},
    };
    for (const auto& form : forms) {
        dir.write("in.txt", form.bytes);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(form.name) + ": " + c.name);
            ASSERT_EQ(
                quondel::testing::runScriptText(dir, "infile in.txt\notfile out.txt\n" + c.script),
                "");
            writeReference(dir / "in.txt", dir / "ref.txt", c.fn, c.a, c.b);
            const std::string got = dir.read("out.txt"), want = dir.read("ref.txt");
            EXPECT_EQ(got.size(), want.size());
            EXPECT_TRUE(got == want);
        }
    }
}

namespace {

// What a whole-line keyword writes, worked out the simple way: the lines
// split one by one, each searched with std::string::find, every line ended
// with the file's first line end.
std::string linesReference(const std::string& text, const std::string& keyword,
                           const std::string& a, const std::string& b) {
    std::vector<std::string> lines;
    std::string eol;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t d = text.find_first_of("\r\n", p);
        if (d == std::string::npos) {
            lines.push_back(text.substr(p));
            break;
        }
        lines.push_back(text.substr(p, d - p));
        std::size_t past = d + (text.compare(d, 2, "\r\n") == 0 ? 2 : 1);
        if (eol.empty()) eol = text.substr(d, past - d);
        p = past;
    }
    if (eol.empty()) eol = "\n";
    std::string out;
    for (std::string line : lines) {
        if (keyword == "linsrc" && line.find(a) == std::string::npos) continue;
        if (keyword == "lincng")
            for (std::size_t at = line.find(a); at != std::string::npos;
                 at = line.find(a, at + b.size()))
                line.replace(at, a.size(), b);
        out += line + eol;
    }
    return out;
}

}  // namespace

// The whole-line keywords against the simple line split, on text of every
// line end with quotes and commas, more than two read blocks long and read
// in blocks that cut lines and CR LF pairs; in UTF-8 and CP932, with the
// text's line ends all alike (written as they lie) and mixed.
TEST(FastPaths, EveryLineKeywordWritesWhatTheSimpleLineSplitWrites) {
    const struct {
        const char* keyword;
        std::string a, b;
    } cases[] = {
        {"linsrc", "an", ""},   {"linsrc", "東京", ""},    {"linsrc", "q,\"", ""},
        {"lincng", "an", "on"}, {"lincng", "a", "aa"},     {"lincng", "東京", "大阪"},
        {"lincng", "/", ""},    {"lincng", ",", "\"\"\""}, {"lincpy", "", ""},
    };
    Random r(23);
    const std::string mixed = randomRecords(r, 1'200'000, true);
    std::string lf = mixed, crlf;
    std::erase(lf, '\r');
    for (char c : lf) c == '\n' ? crlf += "\r\n" : crlf += c;
    struct Form {
        const char* name;
        std::string text;
        bool cp932;
    } forms[] = {
        {"mixed line ends", mixed, false},
        {"LF", lf, false},
        {"CRLF", crlf, false},
        {"CP932, CRLF", crlf, true},
        {"CP932, mixed, no line end at the end", mixed + "東京an", true},
    };
    ScratchDir dir;
    for (const auto& form : forms) {
        dir.write("in.txt",
                  form.cp932 ? quondel::testing::convert("UTF-8", "CP932", form.text) : form.text);
        for (const auto& c : cases) {
            const std::string want = linesReference(form.text, c.keyword, c.a, c.b);
            // Each register set by a quoted record, its quotes doubled.
            auto quoted = [](const std::string& record) {
                std::string q = "\"";
                for (char ch : record) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
                return q + "\"\n";
            };
            const std::string script = "infile in.txt\notfile out.txt\n" + quoted("valuea " + c.a) +
                                       quoted("valueb " + c.b) + c.keyword + "\n";
            for (std::size_t block : {std::size_t{4093}, std::size_t{1} << 20}) {
                SCOPED_TRACE(std::string(form.name) + ": " + c.keyword + " " + c.a + ", block " +
                             std::to_string(block));
                quondel::RunOptions options;
                options.blockBytes = block;
                ASSERT_EQ(quondel::testing::runScriptText(dir, script, options), "");
                const std::string got = dir.read("out.txt");
                EXPECT_TRUE(
                    got == (form.cp932 ? quondel::testing::convert("UTF-8", "CP932", want) : want));
            }
        }
    }
}

// A span longer than the writer's buffer, cut where the buffer fills: in the
// middle of a character (1 MiB is 4 bytes past a whole number of records;
// in CP932 kept to be converted, the first record puts the cut in 東).
// A span without commas is written as it lies, after what the buffer holds.
TEST(FastPaths, WritingASpanAtOnceEqualsWritingItsRecords) {
    using quondel::Encoding;
    std::string commas, lines;
    while (commas.size() < 2'500'000) commas += "東京,";
    commas += "ｱ\n\n";
    while (lines.size() < 40'000) lines += "東京\n";
    ScratchDir dir;
    const struct {
        Encoding encoding, text;
        const char* first;
    } formats[] = {
        {Encoding::Utf8, Encoding::Utf8, "first"},
        {Encoding::Cp932, Encoding::Utf8, "first"},
        {Encoding::Utf8, Encoding::Cp932, "firs"},
        {Encoding::Utf16LE, Encoding::Cp932, "firs"},
    };
    for (const std::string& utf8 : {commas, lines})
        for (const auto& f : formats) {
            const std::string span = f.text == Encoding::Cp932
                                         ? quondel::testing::convert("UTF-8", "CP932", utf8)
                                         : utf8;
            for (auto lineEnd : {quondel::LineEnd::LF, quondel::LineEnd::CRLF}) {
                SCOPED_TRACE(std::string(quondel::encodingName(f.encoding)) + " from " +
                             quondel::encodingName(f.text) + " " +
                             std::string(lineEndText(lineEnd) == "\n" ? "LF" : "CRLF") +
                             (span.find(',') == std::string::npos ? ", no commas" : ""));
                for (bool atOnce : {true, false}) {
                    quondel::AtomicOutput out(dir / (atOnce ? "span.txt" : "records.txt"), {});
                    quondel::RecordWriter w(out, lineEnd);
                    w.setFormat({f.encoding, false, f.text});
                    w.write(f.first);
                    if (atOnce)
                        w.writeRecords(span);
                    else
                        quondel::forEachRecord(span, [&](std::string_view rec) { w.write(rec); });
                    w.finish();
                    out.commit();
                }
                EXPECT_TRUE(dir.read("span.txt") == dir.read("records.txt"));
            }
        }
}

// A few characters with their CP932 codes fixed by hand, so that the tables
// are not only compared with the converter that built them: the wave dash
// and the circled digits of the NEC rows, an IBM extension kanji, a
// half-width kana and the yen sign's byte.
TEST(FastPaths, Cp932TablesHoldTheKnownCodesOfHandPickedCharacters) {
    const quondel::Decoder decoder(quondel::Encoding::Cp932);
    const struct {
        const char* text;
        const char* cp932;
    } cases[] = {
        {"～", "\x81\x60"}, {"①", "\x87\x40"}, {"髙", "\xFB\xFC"},
        {"ｱ", "\xB1"},      {"\\", "\x5C"},    {"東京", "\x93\x8C\x8B\x9E"},
        {"∵", "\x81\xE6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string raw = c.cp932, text(quondel::Decoder::maxOutput(raw.size()), '\0');
        auto r = decoder.decode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                                text.data());
        ASSERT_FALSE(r.invalid);
        text.resize(r.produced);
        EXPECT_EQ(text, c.text);
        std::string encoded;
        char32_t bad = 0;
        ASSERT_TRUE(quondel::encodeFromUtf8(quondel::Encoding::Cp932, c.text, encoded, bad));
        EXPECT_EQ(encoded, raw);
    }
}

// The CP932 decoder and encoder work from tables; the system's converter is
// the reference, one character at a time and all of them in one block.
TEST(FastPaths, Cp932ConversionAgreesWithTheSystemsConverterForEveryCharacter) {
    const quondel::Decoder decoder(quondel::Encoding::Cp932);
    auto decode = [&](const std::string& raw, std::string& text) {
        text.assign(quondel::Decoder::maxOutput(raw.size()), '\0');
        auto r = decoder.decode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                                text.data());
        text.resize(r.produced);
        return !r.invalid && r.consumed == raw.size();
    };
    std::string allRaw, allText;
    int valid = 0;
    for (int first = 0; first < 256; ++first) {
        for (int second = -1; second < 256; ++second) {
            if (second >= 0 && first < 0x80) break;  // ASCII then anything: two characters
            std::string raw(1, static_cast<char>(first));
            if (second >= 0) raw += static_cast<char>(second);
            std::string reference;
            bool referenceValid = true;
            try {
                reference = quondel::testing::convert("CP932", "UTF-8", raw);
            } catch (const std::exception&) {
                referenceValid = false;
            }
            std::string text;
            const bool engineValid = decode(raw, text);
            ASSERT_EQ(engineValid, referenceValid) << std::hex << first << " " << second;
            if (!engineValid) continue;
            ASSERT_EQ(text, reference) << std::hex << first << " " << second;
            if (second < 0 || quondel::utf8::countCodePoints(text) == 1) {
                ++valid;
                allRaw += raw;
                allText += text;
                std::string encoded;
                char32_t bad = 0;
                ASSERT_TRUE(quondel::encodeFromUtf8(quondel::Encoding::Cp932, text, encoded, bad));
                ASSERT_EQ(encoded, quondel::testing::convert("UTF-8", "CP932", text)) << text;
            }
        }
    }
    EXPECT_GT(valid, 7000);
    std::string text;
    ASSERT_TRUE(decode(allRaw, text));
    EXPECT_TRUE(text == allText);
    std::string encoded;
    char32_t bad = 0;
    ASSERT_TRUE(quondel::encodeFromUtf8(quondel::Encoding::Cp932, allText, encoded, bad));
    EXPECT_TRUE(encoded == quondel::testing::convert("UTF-8", "CP932", allText));
}
