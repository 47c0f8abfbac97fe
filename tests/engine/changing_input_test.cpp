// An input that changes while a pass reads it, on one thread and in chunks
// on several: a pass reads the input as it was when it opened it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "chunked_pass.h"
#include "engine/files/input_file.h"
#include "engine/keywords/keywords.h"
#include "engine/keywords/line_keywords.h"
#include "engine/text/error_texts.h"
#include "test_support.h"

using namespace quondel;
using quondel::testing::chunkOptions;
using quondel::testing::PassOutcome;
using quondel::testing::RecordingHost;
using quondel::testing::runPass;
using quondel::testing::ScratchDir;

namespace {

// Changes the input once, before the first read that starts at or past
// `from`, on whichever thread makes that read.
struct Change {
    std::string path;
    std::uint64_t from = 0;
    std::function<void()> act;
    // The exchange in changeOnRead lets exactly one thread run `act`, even when several workers
    // pass `from` together; the test reads it afterwards to see that the change took place.
    std::atomic<bool> done{false};
};
// Global because the hook gets only a path and an offset; HookSet points it at the current case's
// Change.
Change* change = nullptr;

void changeOnRead(const std::string& path, std::uint64_t offset) {
    // The exchange stands last so that a read of another file, or one before `from`, does not use
    // up the single change.
    if (change && path == change->path && offset >= change->from && !change->done.exchange(true))
        change->act();
}

struct HookSet {
    explicit HookSet(Change& c) {
        change = &c;
        inputReadHook = changeOnRead;
    }
    ~HookSet() {
        // Taken down in the reverse order of the constructor, so the hook is never installed
        // without a Change behind it.
        inputReadHook = nullptr;
        change = nullptr;
    }
};

std::string numbered(int from, int to) {
    std::string s;
    for (int i = from; i < to; ++i) s += "line " + std::to_string(i) + ",an\n";
    return s;
}

template <class K>
void expectReadAsOpened(const K& keyword) {
    ScratchDir dir;
    const std::string text = numbered(0, 300);  // about 3.5 KB
    const std::string in = dir / "in.txt";
    dir.write("in.txt", text);
    // The reference output, made on one thread before anything changes the input.
    const std::string want = runPass(dir, keyword, chunkOptions(1 << 20, 1 << 20, 1)).output;
    ASSERT_NE(want.find("line 299"), std::string::npos);
    const std::uint64_t middle = text.size() / 2;
    const struct {
        const char* what;
        std::function<void()> act;
        bool shrinks;
    } changes[] = {
        {"emptied, as a log copied and truncated", [&] { ASSERT_EQ(::truncate(in.c_str(), 0), 0); },
         true},
        {"cut inside a line before the part being read",
         [&] { ASSERT_EQ(::truncate(in.c_str(), static_cast<off_t>(middle / 2 + 3)), 0); }, true},
        {"grown at its end",
         [&] {
             const std::string more = numbered(300, 400);
             FILE* f = std::fopen(in.c_str(), "ab");
             ASSERT_EQ(std::fwrite(more.data(), 1, more.size(), f), more.size());
             std::fclose(f);
         },
         false},
    };
    for (const auto& c : changes) {
        for (unsigned jobs : {1u, 2u, 8u}) {
            for (std::size_t chunk : {7u, 300u, 8192u}) {
                for (std::size_t block : {16u, 256u}) {
                    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(jobs) +
                                 " jobs, chunk " + std::to_string(chunk) + ", block " +
                                 std::to_string(block));
                    // Each round starts from the full text again, since the round before left the
                    // file changed.
                    dir.write("in.txt", text);
                    dir.write("out.txt", "old\n");
                    Change ch;
                    ch.path = in;
                    ch.from = middle;
                    ch.act = c.act;
                    PassOutcome o;
                    {
                        // The inner scope removes the hook before the checks and before `ch` goes
                        // away.
                        HookSet hook(ch);
                        o = runPass(dir, keyword, chunkOptions(chunk, block, jobs));
                    }
                    // Without this, a pass that never read at or past `middle` would meet the
                    // growth case's expectations with no change made.
                    ASSERT_TRUE(ch.done);
                    if (c.shrinks) {
                        EXPECT_EQ(o.error, std::string(texts::kInputShrank) + ": " + in);
                        // A failed pass leaves the earlier output untouched.
                        EXPECT_EQ(o.output, "old\n");
                    } else {
                        EXPECT_EQ(o.error, "");
                        EXPECT_EQ(o.output, want);
                        // Growth must not make the chunks give up and fall back to one thread.
                        EXPECT_EQ(o.ranInChunks, jobs > 1);
                    }
                    // No leftover working file may stay in the folder, whether the pass failed or
                    // completed.
                    EXPECT_EQ(o.files, (std::vector<std::string>{"in.txt", "out.txt"}));
                }
            }
        }
    }
}

}  // namespace

TEST(ChangingInput, ARecordPassReadsTheInputAsItWasWhenOpened) {
    expectReadAsOpened(AffixKeyword("[", "F"));
}

TEST(ChangingInput, AWholeLinePassReadsTheInputAsItWasWhenOpened) {
    // Every line holds "an", so each one is rewritten.
    expectReadAsOpened(LineReplaceKeyword("an", "AN"));
}

TEST(ChangingInput, AFileOfTheSystemsOwnIsReadToItsEnd) {
    // Files under /proc tell a size of 0 and hold text all the same.
    ScratchDir dir;
    RecordingHost host(dir.path());
    RunOptions one;
    one.jobs = 1;
    PassContext ctx{host, one, 1, "lincpy"};
    // Called directly because runPass reads only in.txt inside the scratch folder.
    runLinePass(ctx, "/proc/self/status", dir / "out.txt", LineCopyKeyword("", ""));
    EXPECT_NE(dir.read("out.txt").find("Name:"), std::string::npos);
}
