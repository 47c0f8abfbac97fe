// Passes in chunks on several threads against the pass on one thread, for
// record keywords and whole-line keywords: small files cut at every place,
// errors in late chunks, cancel, what the chunks leave to one thread, and the
// memory they hold.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "chunked_pass.h"
#include "engine/files/atomic_output.h"
#include "engine/keywords/keywords.h"
#include "engine/keywords/line_keywords.h"
#include "engine/script/script_loader.h"
#include "test_support.h"

using namespace quondel;
using quondel::testing::chunkOptions;
using quondel::testing::PassOutcome;
using quondel::testing::RecordingHost;
using quondel::testing::runPass;
using quondel::testing::ScratchDir;

// The heap this test program holds, and the most it held since the last
// resetPeak(): every allocation goes through these.
namespace {
std::atomic<std::size_t> heapLive{0}, heapPeak{0};

void* counted(void* p) {
    if (!p) throw std::bad_alloc();
    const std::size_t now = heapLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void uncounted(void* p) noexcept {
    if (!p) return;
    heapLive.fetch_sub(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new[](std::size_t n) { return counted(std::malloc(n ? n : 1)); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

// The most heap a pass took beyond what was held before it.
template <class Pass>
std::size_t peakHeapOf(const Pass& pass) {
    const std::size_t before = heapLive.load();
    heapPeak.store(before);
    pass();
    return heapPeak.load() - before;
}

// The most heap the pass of `k` over in.txt takes with `o`, in chunks or not.
template <class K>
std::size_t passPeak(const ScratchDir& dir, const K& k, const RunOptions& o) {
    RecordingHost host(dir.path());
    PassContext ctx{host, o, 1, "strsrc"};
    return peakHeapOf([&] {
        if constexpr (quondel::testing::isLineKeyword<K>) {
            if (!runLinesInChunks(ctx, dir / "in.txt", dir / "out.txt", k))
                runLinePass(ctx, dir / "in.txt", dir / "out.txt", k);
        } else {
            if (!runInChunks(ctx, dir / "in.txt", dir / "out.txt", k))
                runRecordPass(ctx, dir / "in.txt", dir / "out.txt", k);
        }
    });
}

// Every chunk size from one byte to more than the text, with tiny blocks and
// with large ones; the output and error must be those of one thread. With
// `budget`, the chunks in flight hold at most that many bytes.
// `asked`: the script's output choice, counts, a dry run; the counts must be
// those of one thread too.
template <class K>
void expectChunksAgree(const ScratchDir& dir, const std::string& text, const K& keyword,
                       bool mustRunInChunks = true, std::size_t budget = kDefaultInFlightBytes,
                       const quondel::testing::PassAsked& asked = {}) {
    dir.write("in.txt", text);
    // An old output to replace, for the counts to tell alike.
    const bool old = asked.report || asked.dryRun;
    if (old) dir.write("out.txt", "old");
    const PassOutcome one =
        runPass(dir, keyword, chunkOptions(1 << 20, 1 << 20, 1), nullptr, asked);
    ASSERT_FALSE(one.ranInChunks);
    for (std::size_t chunk = 1; chunk <= text.size() + 1; ++chunk) {
        for (std::size_t block : {16u, 1u << 20}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", block " + std::to_string(block));
            RunOptions options = chunkOptions(chunk, block);
            options.inFlightBytes = budget;
            if (old) dir.write("out.txt", "old");
            const PassOutcome many = runPass(dir, keyword, options, nullptr, asked);
            EXPECT_EQ(many.error, one.error);
            EXPECT_EQ(many.output, one.output);
            EXPECT_EQ(many.files, one.files);
            EXPECT_EQ(many.report, one.report);
            if (mustRunInChunks) {
                EXPECT_TRUE(many.ranInChunks);
            }
        }
    }
}

}  // namespace

TEST(ParallelPass, SmallFilesCutAtEveryPlaceGiveTheOutputOfOneThread) {
    ScratchDir dir;
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"quoted records with line ends, across chunk ends",
         "\"x\ny\",z\n\"a\n\n\nb\"\nlast\n\"\"\"\n\"\"\"\nan\n"},
        {"a quote left open runs to the end", "a\n\"open\nb,an\nc\n"},
        {"a quote left open at the end of a chunk", "\"an\nan\"x\"\n\"\"an\n\"\n"},
        {"CRLF, in quotes too", "ab\r\ncd\r\n\"q\r\n\"\r\n\r\nan\r\n"},
        {"lone CRs, one at the end", "a\rb\r\ran\r"},
        {"CP932 pairs around the cuts", "\x93\x8c\x8b\x9e\n\x93\x8c,an\n\x8b\x9e\x81\x5c\n"},
        // "a" and "n" as second bytes: "an" only where a character begins.
        {"CP932 second bytes that look like ASCII", "\x8d\x61n\r\n\x83\x6e\x8d\x61\r\nan\n"},
        {"a record longer than many chunks",
         std::string(300, 'x') + "an\n" + std::string(200, 'y') + ",b\n"},
        {"trailing commas and empty lines", "a,b,\n\n\n,\nan,"},
        {"UTF-8 with a mark",
         "\xEF\xBB\xBF"
         "an\n\xE6\x9D\xB1\n,\n"},
        {"no line end at all", "an,b,c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each record written behind a mark shows where the records were cut.
        expectChunksAgree(dir, c.text, AffixKeyword("[", "F"));
        expectChunksAgree(dir, c.text, SearchKeyword("an", ""));
        // Lines know no quotes: a chunk's lines are the file's lines.
        expectChunksAgree(dir, c.text, LineSearchKeyword("an", ""));
        expectChunksAgree(dir, c.text, LineReplaceKeyword("n", "\r\n"));
        expectChunksAgree(dir, c.text, LineCopyKeyword("", ""));
    }
}

namespace {
// `utf8` in UTF-16 of either byte order, behind its mark.
std::string utf16(const std::string& utf8, bool big) {
    return (big ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) +
           quondel::testing::convert("UTF-8", big ? "UTF-16BE" : "UTF-16LE", utf8);
}
}  // namespace

TEST(ParallelPass, Utf16CutAtEveryPlaceGivesTheOutputOfOneThread) {
    ScratchDir dir;
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        // 😀 is a pair of surrogates: no cut falls between its halves.
        {"pairs of surrogates around the line ends", "😀an\n😀\n,😀\nan😀,x\n"},
        {"CR LF, in quotes too", "ab\r\n\"q\r\n\"\r\n\r\n東京an\r\n"},
        {"lone CRs, one at the end", "a\rb\r\ran\r"},
        {"quoted records with line ends, across chunk ends", "\"x\ny\",z\n\"a\n\n\nb\"\nan\n"},
        {"a quote left open runs to the end", "a\n\"open\nb,an\nc\n"},
        {"bytes that are line ends only as halves of a unit", "\xE0\xA8\x8A\xE0\xB4\x8D\nan\n"},
        {"no line end at all", "an,b,c"},
    };
    for (const auto& c : cases) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (big ? ", UTF-16BE" : ", UTF-16LE"));
            const std::string text = utf16(c.text, big);
            // Kept in its own units, the records cut where the marks show.
            expectChunksAgree(dir, text, AffixKeyword("[", "F"));
            expectChunksAgree(dir, text, SearchKeyword("😀", ""));
            // Decoded: lines, and records converted to another encoding.
            expectChunksAgree(dir, text, LineSearchKeyword("n", ""));
            expectChunksAgree(dir, text, LineCopyKeyword("", ""));
            quondel::testing::PassAsked toUtf8;
            toUtf8.output.encoding = Encoding::Utf8;
            expectChunksAgree(dir, text, SearchKeyword("an", ""), true, kDefaultInFlightBytes,
                              toUtf8);
        }
    }
    // Without a mark, in the encoding the script names.
    quondel::testing::PassAsked named;
    named.output.inputEncoding = Encoding::Utf16LE;
    expectChunksAgree(dir, quondel::testing::convert("UTF-8", "UTF-16LE", "a😀\nb\r\nan\n"),
                      AffixKeyword("[", "F"), true, kDefaultInFlightBytes, named);
}

TEST(ParallelPass, Utf16ErrorsInLateChunksAreThoseOfOneThread) {
    ScratchDir dir;
    const std::string lines = "line an\n東京,😀\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a high surrogate alone before a line end",
         utf16(lines, false) + std::string("\x3D\xD8\n\0", 4) + utf16(lines, false).substr(2)},
        {"a low surrogate alone", utf16(lines, true) + std::string("\xDE\x00\x00\n", 4)},
        {"an odd length", utf16(lines, false) + "x"},
        {"a record over the limit", utf16(lines + std::string(50, 'x') + "\n" + lines, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("in.txt", c.text);
        dir.write("out.txt", "old");
        auto agree = [&](const auto& keyword) {
            RunOptions one = chunkOptions(1 << 20, 1 << 20, 1);
            one.maxRecordBytes = 40;
            const PassOutcome expected = runPass(dir, keyword, one);
            ASSERT_NE(expected.error, "");
            for (std::size_t chunk = 1; chunk <= c.text.size(); ++chunk) {
                SCOPED_TRACE("chunk " + std::to_string(chunk));
                RunOptions many = chunkOptions(chunk, 16);
                many.maxRecordBytes = 40;
                const PassOutcome got = runPass(dir, keyword, many);
                EXPECT_EQ(got.error, expected.error);
                EXPECT_EQ(got.output, "old");
                EXPECT_EQ(got.files, (std::vector<std::string>{"in.txt", "out.txt"}));
            }
        };
        agree(AffixKeyword("[", "F"));
        agree(LineCopyKeyword("", ""));
    }
}

TEST(ParallelPass, ConversionsInChunksWriteWhatOneThreadWrites) {
    ScratchDir dir;
    const std::string utf8 = "東京,an\r\n〒100\r\n\"q\r\nx\"\r\nan\r\n";
    const std::string cp932 = quondel::testing::convert("UTF-8", "CP932", utf8);
    const struct {
        const char* what;
        std::string text;
        Encoding to;
        bool mark;
        std::optional<LineEnd> lineEnd;
    } cases[] = {
        {"CP932 to UTF-8", cp932, Encoding::Utf8, false, std::nullopt},
        {"CP932 to UTF-8 with a mark, LF", cp932, Encoding::Utf8, true, LineEnd::LF},
        {"UTF-8 to CP932, CR", utf8, Encoding::Cp932, false, LineEnd::CR},
        {"UTF-8 to UTF-16BE", utf8, Encoding::Utf16BE, true, std::nullopt},
        {"UTF-16LE to UTF-8", utf16(utf8, false), Encoding::Utf8, false, std::nullopt},
        {"UTF-16LE to UTF-16BE", utf16(utf8, false), Encoding::Utf16BE, true, std::nullopt},
        {"UTF-16LE kept, line ends LF", utf16(utf8, false), Encoding::Utf16LE, true, LineEnd::LF},
        {"CP932 kept, line ends LF", cp932, Encoding::Cp932, false, LineEnd::LF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quondel::testing::PassAsked asked;
        asked.output.encoding = c.to;
        asked.output.byteOrderMark = c.mark;
        asked.output.lineEnd = c.lineEnd;
        expectChunksAgree(dir, c.text, AffixKeyword("[", "F"), true, kDefaultInFlightBytes, asked);
        expectChunksAgree(dir, c.text, ReplaceKeyword("an", "〒"), true, kDefaultInFlightBytes,
                          asked);
        expectChunksAgree(dir, c.text, LineCopyKeyword("", ""), true, kDefaultInFlightBytes, asked);
    }
}

TEST(ParallelPass, Cp932ConvertedAsWrittenGivesWhatTheSameTextInUtf8Gives) {
    // A CP932 input for an output in another encoding is read in its bytes
    // and only what is written converted: the output, and the error of a
    // record too long in UTF-8 but not in CP932, must be those of the same
    // text read as UTF-8, in chunks and on one thread.
    ScratchDir dir;
    const std::string utf8 = "東京,an\n\xEF\xBD\xB1\xEF\xBD\xB2東京 ｱ\n\"q\n東京\",x\n～①,\n" +
                             std::string(7, 'y') + "東京\n";
    const std::string cp932 = quondel::testing::convert("UTF-8", "CP932", utf8);
    // 東京 five times: 10 bytes in CP932, 30 in UTF-8.
    std::string tokyo;
    for (int i = 0; i < 5; ++i) tokyo += "東京";
    const struct {
        const char* what;
        Encoding to;
        bool mark;
        std::optional<LineEnd> lineEnd;
    } outputs[] = {
        {"to UTF-8", Encoding::Utf8, false, std::nullopt},
        {"to UTF-8 with a mark, CR LF", Encoding::Utf8, true, LineEnd::CRLF},
        {"to UTF-16LE", Encoding::Utf16LE, true, std::nullopt},
        {"to UTF-16BE, CR", Encoding::Utf16BE, true, LineEnd::CR},
    };
    auto agree = [&](const auto& keyword, const quondel::testing::PassAsked& asked,
                     const std::string& text, std::size_t maxRecord, bool fails) {
        // Small blocks: the writer's buffer fills in the middle of runs.
        RunOptions one = chunkOptions(1 << 20, 16, 1);
        one.maxRecordBytes = maxRecord;
        dir.write("in.txt", quondel::testing::convert("UTF-8", "CP932", text));
        const PassOutcome got = runPass(dir, keyword, one, nullptr, asked);
        RunOptions many = chunkOptions(200, 16);
        many.maxRecordBytes = maxRecord;
        const PassOutcome inChunks = runPass(dir, keyword, many, nullptr, asked);
        dir.write("in.txt", text);
        const PassOutcome expected = runPass(dir, keyword, one, nullptr, asked);
        EXPECT_EQ(expected.error != "", fails);
        EXPECT_EQ(got.error, expected.error);
        EXPECT_EQ(got.output, expected.output);
        EXPECT_EQ(inChunks.error, expected.error);
        EXPECT_EQ(inChunks.output, expected.output);
    };
    for (const auto& o : outputs) {
        SCOPED_TRACE(o.what);
        quondel::testing::PassAsked asked;
        asked.output.encoding = o.to;
        asked.output.byteOrderMark = o.mark;
        asked.output.lineEnd = o.lineEnd;
        auto each = [&](const auto& keyword) {
            agree(keyword, asked, utf8, 1 << 20, false);
            // Runs of records longer than the writer's buffer, which fills
            // at every place in a character.
            std::string run;
            for (int i = 0; i < 40; ++i) run += i % 3 ? "東京ｱ,東京\n" : "ｱ東京\n";
            agree(keyword, asked, run + utf8, 1 << 20, false);
            // Within the limit in both, past a third of it in CP932.
            agree(keyword, asked, utf8 + tokyo + "\n", 36, false);
            // Within it in CP932 only, in a span and in a quoted record.
            agree(keyword, asked, utf8 + tokyo + "\n", 20, true);
            agree(keyword, asked, utf8 + "\"" + tokyo + "\"\n", 20, true);
            dir.write("in.txt", cp932);
            expectChunksAgree(dir, cp932, keyword, true, kDefaultInFlightBytes, asked);
        };
        each(SearchKeyword("東京", ""));
        each(ReplaceKeyword("東京", "x"));
        each(CutAfterSeparatorsKeyword("京", ""));
        each(TextBetweenSeparatorsKeyword("東", ""));
        each(AffixKeyword("[", "F"));
    }
}

TEST(ParallelPass, AnUnencodableCharacterLateInAConversionIsTheErrorOfOneThread) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 40; ++i) text += "東京 an\n";
    // 😀 has no CP932 form: the error names it and its output line.
    text += "x😀\n東京\n";
    quondel::testing::PassAsked toCp932;
    toCp932.output.encoding = Encoding::Cp932;
    auto agree = [&](const auto& keyword) {
        const PassOutcome one =
            runPass(dir, keyword, chunkOptions(1 << 20, 1 << 20, 1), nullptr, toCp932);
        ASSERT_NE(one.error, "");
        for (std::size_t chunk : {1u, 7u, 64u, 200u}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            const PassOutcome got =
                runPass(dir, keyword, chunkOptions(chunk, 16), nullptr, toCp932);
            EXPECT_EQ(got.error, one.error);
            EXPECT_EQ(got.output, "old");
            EXPECT_EQ(got.files, (std::vector<std::string>{"in.txt", "out.txt"}));
        }
    };
    for (const std::string& in : {text, utf16(text, true)}) {
        dir.write("in.txt", in);
        dir.write("out.txt", "old");
        agree(LineCopyKeyword("", ""));
        agree(AffixKeyword("[", "F"));
    }
}

TEST(ParallelPass, CountsAndDryRunsInChunksAreThoseOfOneThread) {
    ScratchDir dir;
    const std::string utf8 = "an,b\n\"q\nan\",x\n\n東京,an,\r\nlast";
    const std::string cp932 = quondel::testing::convert("UTF-8", "CP932", utf8);
    for (const std::string& text :
         {utf8, cp932, utf16(utf8, false), "\xEF\xBB\xBF" + utf8, std::string("an\nb\n")}) {
        for (bool dryRun : {false, true}) {
            SCOPED_TRACE(dryRun ? "dry run" : "counted");
            quondel::testing::PassAsked asked;
            asked.report = true;
            asked.dryRun = dryRun;
            expectChunksAgree(dir, text, SearchKeyword("an", ""), true, kDefaultInFlightBytes,
                              asked);
            expectChunksAgree(dir, text, AffixKeyword("[", "F"), true, kDefaultInFlightBytes,
                              asked);
            expectChunksAgree(dir, text, LineSearchKeyword("an", ""), true, kDefaultInFlightBytes,
                              asked);
            asked.output.encoding = Encoding::Utf16BE;
            asked.output.byteOrderMark = true;
            expectChunksAgree(dir, text, LineCopyKeyword("", ""), true, kDefaultInFlightBytes,
                              asked);
        }
    }
}

TEST(ParallelPass, ErrorsInLateChunksAreThoseOfOneThread) {
    ScratchDir dir;
    // More than the 64 KiB the encoding is decided from, after the first
    // character that is not ASCII: the fault is met by a chunk's reading.
    std::string lines = "\xE6\x9D\xB1\n";
    for (int i = 0; i < 6000; ++i) lines += "line " + std::to_string(i) + " an\n";
    std::string cp932Lines;
    for (int i = 0; i < 9000; ++i) cp932Lines += "\x93\x8c\x8b\x9e an\n";
    const struct {
        const char* what;
        std::string text;
        std::size_t maxRecord;
        bool lineError;  // an error for the whole-line keywords too
    } cases[] = {
        {"an invalid UTF-8 byte", lines + "bad \xFF byte\n" + lines, 1 << 20, true},
        {"a cut-off UTF-8 character before a line end", lines + "\xE6\x9D\n" + lines, 1 << 20,
         true},
        {"a CP932 lead byte before a line end", cp932Lines + "\x93\n" + cp932Lines, 1 << 20, true},
        {"a record over the limit", lines + std::string(80, 'x') + "\n" + lines, 40, true},
        {"a quoted record over the limit, its lines within it",
         lines + "\"" + std::string(30, 'q') + "\n" + std::string(30, 'q') + "\"\n" + lines, 40,
         false},
    };
    auto agree = [&](const auto& keyword, const auto& c) {
        dir.write("in.txt", c.text);
        dir.write("out.txt", "old");
        RunOptions one = chunkOptions(1 << 20, 1 << 20, 1);
        one.maxRecordBytes = c.maxRecord;
        const PassOutcome expected = runPass(dir, keyword, one);
        ASSERT_NE(expected.error, "");
        for (std::size_t chunk : {13u, 4096u}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            RunOptions many = chunkOptions(chunk, 64);
            many.maxRecordBytes = c.maxRecord;
            const PassOutcome got = runPass(dir, keyword, many);
            EXPECT_EQ(got.error, expected.error);
            EXPECT_EQ(got.output, "old");
            EXPECT_EQ(got.files, (std::vector<std::string>{"in.txt", "out.txt"}));
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        agree(SearchKeyword("an", ""), c);
        if (c.lineError) {
            SCOPED_TRACE("lines");
            agree(LineSearchKeyword("an", ""), c);
            agree(LineReplaceKeyword("an", "x"), c);
            agree(LineCopyKeyword("", ""), c);
        }
    }
}

TEST(ParallelPass, AnUnencodableReplacementInALateChunkIsTheErrorOfOneThread) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 300; ++i) text += "\x93\x8c\x8b\x9e\n";  // 東京 in CP932
    text += "an\n";
    dir.write("in.txt", text);
    auto agree = [&](const auto& k) {
        const PassOutcome one = runPass(dir, k, chunkOptions(1 << 20, 1 << 20, 1));
        ASSERT_NE(one.error, "");
        const PassOutcome many = runPass(dir, k, chunkOptions(32, 64));
        EXPECT_EQ(many.error, one.error);
        EXPECT_EQ(many.output, "<none>");
        EXPECT_EQ(many.files, std::vector<std::string>{"in.txt"});
    };
    agree(ReplaceKeyword("an", "\xF0\x9F\x98\x80"));  // no CP932 form
    agree(LineReplaceKeyword("an", "\xF0\x9F\x98\x80"));
}

TEST(ParallelPass, CancelKeepsTheOldOutputAndLeavesNoTemporary) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "record " + std::to_string(i) + " an\n";
    for (bool named : {false, true}) {
        namedTemporariesOnly = named;
        for (int after : {0, 1, 5, 40}) {
            SCOPED_TRACE("cancel after " + std::to_string(after) + (named ? ", named" : ""));
            dir.write("in.txt", text);
            dir.write("out.txt", "old");
            RecordingHost host(dir.path());
            host.cancelAfter = after;
            const PassOutcome o =
                runPass(dir, SearchKeyword("an", ""), chunkOptions(256, 64, 4), &host);
            EXPECT_TRUE(o.cancelled);
            EXPECT_EQ(o.output, "old");
            EXPECT_EQ(o.files, (std::vector<std::string>{"in.txt", "out.txt"}));
            RecordingHost lineHost(dir.path());
            lineHost.cancelAfter = after;
            const PassOutcome l =
                runPass(dir, LineSearchKeyword("an", ""), chunkOptions(256, 64, 4), &lineHost);
            EXPECT_TRUE(l.cancelled);
            EXPECT_EQ(l.output, "old");
            EXPECT_EQ(l.files, (std::vector<std::string>{"in.txt", "out.txt"}));
        }
    }
    namedTemporariesOnly = false;
}

TEST(ParallelPass, TheSameFileAsInputAndOutputIsRefused) {
    ScratchDir dir;
    dir.write("in.txt", "an\nb\n");
    RecordingHost host(dir.path());
    const RunOptions o = chunkOptions(2);
    PassContext ctx{host, o, 1, "strsrc"};
    EXPECT_THROW(runInChunks(ctx, dir / "in.txt", dir / "in.txt", SearchKeyword("an", "")),
                 ScriptError);
    EXPECT_EQ(dir.read("in.txt"), "an\nb\n");
}

TEST(ParallelPass, OutputFarLargerThanTheInputIsLeftToOneThread) {
    ScratchDir dir;
    // An empty search text writes a record once for each of its characters:
    // 2000 copies of a 2000-byte record are more than a 64 KiB budget keeps,
    // and the thread of the run writes them from that chunk on.
    const std::string text = "a\n" + std::string(2000, 'x') + "\nb\n";
    dir.write("in.txt", text);
    const PassOutcome one = runPass(dir, SearchKeyword("", ""), chunkOptions(1 << 20, 1 << 20, 1));
    for (std::size_t budget : {std::size_t{64} << 10, kDefaultInFlightBytes}) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        RunOptions o = chunkOptions(4, 64);
        o.inFlightBytes = budget;
        const PassOutcome many = runPass(dir, SearchKeyword("", ""), o);
        EXPECT_TRUE(many.ranInChunks);
        EXPECT_EQ(many.output.size(), 2 * 2 + 2001 * 2000);
        EXPECT_EQ(many.output, one.output);
    }
}

TEST(ParallelPass, ChunksPastTheBudgetHandTheRestToOneThreadAtEveryCut) {
    ScratchDir dir;
    const std::string cp932 = "\x93\x8c\x8b\x9e,\x83\x6e an\r\n";  // 東京,ハ an
    auto lines = [](int n, const std::string& line) {
        std::string s;
        for (int i = 0; i < n; ++i) s += line;
        return s;
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a line longer than the budget holds, between short ones",
         lines(12, "a,an\n") + std::string(300, 'x') + ",an\n" + lines(12, "b,an\n")},
        {"a quoted record longer than the budget holds, its lines inside",
         lines(12, "an\n") + "\"" + lines(120, "q,\n") + "\",an\n" + lines(12, "an\n")},
        {"CRLF and lone CRs around a long line",
         lines(10, "an\r\n") + std::string(250, 'y') + "\r" + lines(10, "a,n\r")},
        {"ASCII, then CP932 after a long line: the encoding is still open there",
         lines(12, "an\n") + std::string(300, 'z') + "\n" + lines(3, cp932)},
        {"ASCII, then CP932 in short lines: a chunk decides the encoding",
         lines(40, "an\n") + lines(6, cp932)},
    };
    // About 100 bytes a chunk at most: with every cut, the hand-over begins
    // at every chunk start before the long stretch.
    const std::size_t budget = 7 << 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectChunksAgree(dir, c.text, AffixKeyword("[", "F"), true, budget);
        // Text of its own in the input's encoding: decided before the chunks.
        expectChunksAgree(dir, c.text, AffixKeyword("東京", "F"), true, budget);
        // Its CP932 form knows that "n" after 0x83 is half of a character.
        expectChunksAgree(dir, c.text, SearchKeyword("n", ""), true, budget);
        expectChunksAgree(dir, c.text, LineSearchKeyword("n", ""), true, budget);
        expectChunksAgree(dir, c.text, LineCopyKeyword("", ""), true, budget);
    }
}

// A first line longer than the chunks in flight may hold hands the whole
// pass to this thread, which reads as one thread does: an error it meets is
// that of one thread, with its record's number.
TEST(ParallelPass, AnErrorAfterALongFirstLineIsThatOfOneThread) {
    ScratchDir dir;
    std::string text = std::string(3000, 'x') + ",an\n";
    for (int i = 0; i < 12; ++i) text += "a,an\n";
    text += std::string(500, 'y') + "\nan\n";
    dir.write("in.txt", text);
    auto agree = [&](const auto& keyword) {
        RunOptions o = chunkOptions(1 << 20, 1 << 20, 1);
        o.maxRecordBytes = 400;
        dir.write("out.txt", "old");
        const PassOutcome one = runPass(dir, keyword, o);
        ASSERT_NE(one.error.find("レコードが長すぎます"), std::string::npos) << one.error;
        for (std::size_t chunk : {1u, 16u, 64u, 4096u}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            RunOptions many = chunkOptions(chunk, 16, 8);
            many.maxRecordBytes = 400;
            many.inFlightBytes = 7 << 10;
            dir.write("out.txt", "old");
            const PassOutcome got = runPass(dir, keyword, many);
            EXPECT_EQ(got.error, one.error);
            EXPECT_EQ(got.files, one.files);
        }
    };
    agree(SearchKeyword("an", ""));
    agree(AffixKeyword("[", "F"));

    // CP932 converted as written is read kept to a third of the limit, and
    // past it decoded: a first line of 1600 bytes (2400 in UTF-8) under a
    // limit of 4000 is no error.
    {
        std::string cp932;
        for (int i = 0; i < 800; ++i) cp932 += "\x93\x8c";  // 東
        cp932 += ",an\na,an\n";
        dir.write("in.txt", cp932);
        quondel::testing::PassAsked toUtf8;
        toUtf8.output.encoding = quondel::Encoding::Utf8;
        RunOptions o = chunkOptions(1 << 20, 1 << 20, 1);
        o.maxRecordBytes = 4000;
        dir.write("out.txt", "old");
        const PassOutcome one = runPass(dir, SearchKeyword("an", ""), o, nullptr, toUtf8);
        ASSERT_EQ(one.error, "");
        for (std::size_t chunk : {1u, 64u, 4096u}) {
            SCOPED_TRACE("CP932 to UTF-8, chunk " + std::to_string(chunk));
            RunOptions many = chunkOptions(chunk, 16, 8);
            many.maxRecordBytes = 4000;
            many.inFlightBytes = 7 << 10;
            dir.write("out.txt", "old");
            const PassOutcome got = runPass(dir, SearchKeyword("an", ""), many, nullptr, toUtf8);
            EXPECT_EQ(got.error, one.error);
            EXPECT_EQ(got.output, one.output);
        }
    }
    // Other errors name an offset in the file: a UTF-16LE file whose odd
    // last byte follows a long first line.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string(3000, 'x') + ",an\n" + "a,an\n") utf16 += {c, '\0'};
    utf16 += '\xB5';
    dir.write("in.txt", utf16);
    dir.write("out.txt", "old");
    const PassOutcome one =
        runPass(dir, SearchKeyword("an", ""), chunkOptions(1 << 20, 1 << 20, 1));
    ASSERT_NE(one.error.find("オフセット 6020"), std::string::npos) << one.error;
    for (std::size_t chunk : {1u, 64u, 4096u}) {
        SCOPED_TRACE("UTF-16LE, chunk " + std::to_string(chunk));
        RunOptions many = chunkOptions(chunk, 16, 8);
        many.inFlightBytes = 7 << 10;
        dir.write("out.txt", "old");
        const PassOutcome got = runPass(dir, SearchKeyword("an", ""), many);
        EXPECT_EQ(got.error, one.error);
        EXPECT_EQ(got.files, one.files);
    }
}

// Chunks that open with lines of 64 KiB or more, two in a row, hand the rest
// to one thread: with the lines at every place around the cuts, and faults
// after them, the output and error are those of one thread.
TEST(ParallelPass, LongLinesHandTheRestToOneThreadAsItReadsIt) {
    ScratchDir dir;
    auto lines = [](int n, const std::string& line) {
        std::string s;
        for (int i = 0; i < n; ++i) s += line;
        return s;
    };
    std::string longLine(70 << 10, 'x');
    for (std::size_t i = 0; i < longLine.size(); i += 50) longLine[i] = ',';
    const std::string shortLines = lines(3000, "short,an\n");
    const std::string longLines = lines(4, longLine + "an\n") + longLine + "\r\n" + longLine + "\r";
    const std::string cp932 = "\x93\x8c\x8b\x9e,an\n";  // 東京,an
    const struct {
        const char* what;
        std::string text;
        std::size_t maxRecord;
    } cases[] = {
        {"long lines between short ones", shortLines + longLines + shortLines, 1 << 20},
        {"long lines only, the last without a line end", longLines + longLine, 1 << 20},
        {"long ASCII lines, then CP932: the encoding is still open", longLines + lines(50, cp932),
         1 << 20},
        {"long lines, then an invalid byte", shortLines + longLines + "bad \xFF\n" + shortLines,
         1 << 20},
        {"long lines, then a line over the limit",
         longLines + std::string(90 << 10, 'y') + "\n" + shortLines, 80 << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("in.txt", c.text);
        auto agree = [&](const auto& keyword) {
            dir.write("out.txt", "old");
            RunOptions o = chunkOptions(1 << 20, 1 << 20, 1);
            o.maxRecordBytes = c.maxRecord;
            const PassOutcome one = runPass(dir, keyword, o);
            for (std::size_t chunk : {4096u, 30000u, 71000u, 150000u}) {
                for (std::size_t block : {4096u, 1u << 20}) {
                    SCOPED_TRACE("chunk " + std::to_string(chunk) + ", block " +
                                 std::to_string(block));
                    dir.write("out.txt", "old");
                    RunOptions many = chunkOptions(chunk, block, 8);
                    many.maxRecordBytes = c.maxRecord;
                    const PassOutcome got = runPass(dir, keyword, many);
                    if (one.error.empty()) {
                        EXPECT_TRUE(got.ranInChunks);  // a fault abandons the chunks
                    }
                    EXPECT_EQ(got.error, one.error);
                    EXPECT_EQ(got.output, one.output);
                    EXPECT_EQ(got.files, one.files);
                }
            }
        };
        agree(LineCopyKeyword("", ""));
        agree(LineSearchKeyword("an", ""));
        agree(AffixKeyword("[", "F"));
        agree(SearchKeyword("an", ""));
    }
}

TEST(ParallelPass, ChunksInFlightHoldNoMoreThanTheBudgetBeyondOneThread) {
    ScratchDir dir;
    auto lines = [](int n, const std::string& line) {
        std::string s;
        for (int i = 0; i < n; ++i) s += line;
        return s;
    };
    const std::string shortLines = lines(20000, "record,an,more\n");
    std::string flat(300 << 10, 'x');
    for (std::size_t i = 0; i < flat.size(); i += 40) flat[i] = ',';
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"short lines", shortLines},
        {"lines of 300 KiB", shortLines + lines(12, flat + "\n") + shortLines},
        {"a quoted record of 600 KiB",
         shortLines + "\"" + lines(40000, "q,an\n") + "\"\n" + shortLines},
        {"ASCII, then CP932", shortLines + lines(2000, "\x93\x8c\x8b\x9e,an\n")},
    };
    const std::size_t budget = 256 << 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("in.txt", c.text);
        auto peaks = [&](const auto& keyword) {
            RunOptions o = chunkOptions(4096, 16 << 10, 1);
            o.inFlightBytes = budget;
            const PassOutcome one = runPass(dir, keyword, o);
            const std::size_t onePeak = passPeak(dir, keyword, o);
            o.jobs = 8;
            const PassOutcome many = runPass(dir, keyword, o);
            const std::size_t manyPeak = passPeak(dir, keyword, o);
            EXPECT_TRUE(many.ranInChunks);
            EXPECT_EQ(many.output, one.output);
            EXPECT_LE(manyPeak, onePeak + budget) << "one thread " << onePeak << ", " << manyPeak;
        };
        peaks(AffixKeyword("[", "F"));
        peaks(LineCopyKeyword("", ""));
    }
}

TEST(ParallelPass, JobCounts) {
    unsigned jobs = 7;
    for (const char* bad : {"", "0", "257", "-1", "2x", "1000"}) {
        EXPECT_FALSE(parseJobCount(bad, jobs)) << bad;
        EXPECT_EQ(jobs, 7u);
    }
    EXPECT_TRUE(parseJobCount("1", jobs));
    EXPECT_EQ(jobs, 1u);
    EXPECT_TRUE(parseJobCount("256", jobs));
    EXPECT_EQ(jobs, 256u);
    RunOptions o;
    o.jobs = 3;
    EXPECT_EQ(passJobs(o), 3u);
    o.jobs = 0;
    EXPECT_GE(passJobs(o), 1u);
    EXPECT_LE(passJobs(o), kMostDefaultJobs);
}

namespace {
// Keeps what progress told of the merge file.
class MergeProgressHost : public RecordingHost {
public:
    using RecordingHost::RecordingHost;
    void progress(const RunProgress& p) override {
        if (p.file.ends_with("merge.txt") && p.done > 0 && p.done < p.total) ++partsOfMerge;
    }
    int partsOfMerge = 0;
};
}  // namespace

TEST(ParallelPass, MergesInChunksWriteWhatOneThreadWrites) {
    ScratchDir dir;
    const std::string utf8 = "an,\"q\n\"\"x\"\"\",東京\n〒100\n\n";
    const std::string cp932 = quondel::testing::convert("UTF-8", "CP932", utf8);
    const std::string marked =
        "\xEF\xBB\xBF"
        "b1\r\nb2,\r\n\"b\r\n3\"\r\n";
    const struct {
        const char* what;
        std::string in, merge;
    } cases[] = {
        {"UTF-8 and UTF-8", utf8, utf8 + "tail"},   {"CP932 and UTF-8", cp932, utf8},
        {"UTF-8 and CP932", utf8, cp932},           {"a marked CRLF file and CP932", marked, cp932},
        {"CP932 and a marked file", cp932, marked}, {"an empty input", "", utf8},
    };
    const std::string script = "infile in.txt\notfile out.txt\nmgfile merge.txt\nmrgdat\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("in.txt", c.in);
        dir.write("merge.txt", c.merge);
        RunOptions one = chunkOptions(1 << 20, 1 << 20, 1);
        ASSERT_EQ(quondel::testing::runScriptText(dir, script, one), "");
        const std::string expected = dir.read("out.txt");
        for (std::size_t chunk : {1u, 4u, 64u}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            dir.write("out.txt", "old");
            MergeProgressHost host(dir.path());
            host.runOptions = chunkOptions(chunk);
            auto module = std::make_unique<LoadedScript>();
            dir.write("script.txt", script);
            loadScript(*module, dir / "script.txt");
            runScript(*module, host);
            EXPECT_EQ(dir.read("out.txt"), expected);
            // Progress is told after each chunk written: within the file
            // here, where one read takes the whole file.
            if (chunk < 16) {
                EXPECT_GT(host.partsOfMerge, 0);
            }
        }
    }
}

TEST(ParallelPass, AFileThatBeginsWithAMegabyteOfAsciiIsDecidedAsOnOneThread) {
    ScratchDir dir;
    std::string ascii;
    while (ascii.size() < (std::size_t{1} << 20) + 5000) ascii += "plain an text,and more\n";
    const struct {
        const char* what;
        std::string tail;
        bool inChunks;  // the chunks read it to the end
    } cases[] = {
        {"then UTF-8", "東京 an\n〒100\n", true},
        // Decided by the chunk that holds the first character, not read again.
        {"then CP932", quondel::testing::convert("UTF-8", "CP932", "東京 an\n〒100\n"), true},
        {"then bytes valid in neither", "an \xFF\xFE\n", false},
        {"all ASCII", "an\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("in.txt", ascii + c.tail + ascii.substr(0, 3000));
        auto agree = [&](const auto& k) {
            const PassOutcome one = runPass(dir, k, chunkOptions(1 << 20, 1 << 20, 1));
            const PassOutcome many = runPass(dir, k, chunkOptions(64 << 10, 4096));
            EXPECT_EQ(many.error, one.error);
            EXPECT_EQ(many.output, one.output);
            EXPECT_EQ(many.ranInChunks, c.inChunks);
        };
        for (const std::string a : {"an", "東京"}) {
            agree(AffixKeyword(a, "F"));
            // A replacement not in ASCII is written in the encoding decided.
            agree(LineReplaceKeyword(a, "〒"));
        }
    }
}
