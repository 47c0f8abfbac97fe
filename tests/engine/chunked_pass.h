// A record keyword's or a whole-line keyword's pass over one file, run on one
// thread or in chunks on several, for tests that compare the two.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/files/file_view.h"
#include "engine/files/input_file.h"
#include "engine/keywords/keywords.h"
#include "engine/keywords/line_keywords.h"
#include "engine/passes/line_pass.h"
#include "engine/passes/parallel_pass.h"
#include "engine/passes/record_pass.h"
#include "engine/text/script_error.h"
#include "test_support.h"

namespace quondel::testing {

struct PassOutcome {
    bool ranInChunks = false;  // the pass in chunks ran to its end
    bool cancelled = false;
    std::string error;               // the error's text, "" when the pass completed
    std::string output;              // out.txt afterwards ("<none>" when missing)
    std::vector<std::string> files;  // the folder's names afterwards
    std::string report;              // the pass's counts, when asked for
};

// What the script and the front end ask of a pass besides its keyword: the
// output's encoding and line end, its counts, a dry run (out.txt then read
// as the run sees it).
struct PassAsked {
    OutputChoice output;
    bool report = false;
    bool dryRun = false;
};

inline std::string describe(const PassReport& r) {
    return "read " + std::to_string(r.recordsRead) + ", wrote " + std::to_string(r.recordsWritten) +
           " in " + std::to_string(r.bytesWritten) + " bytes, " + encodingName(r.encoding) +
           (r.byteOrderMark ? " with mark" : "") + ", line end " +
           std::to_string(static_cast<int>(r.lineEnd)) + (r.countsLines ? ", lines" : "") +
           (r.replaced ? ", replaced" : "");
}

// The whole-line keyword types, whose pass is runLinePass: they take spans of
// whole lines only, no record of their own.
template <class K>
constexpr bool isLineKeyword = !requires(const K& k, std::string_view s, RecordWriter& w) {
    k.record(s, w);
};

// Options that send every input through the chunks: `chunk` bytes each,
// `block`-byte reads and writes, `jobs` workers.
inline RunOptions chunkOptions(std::size_t chunk, std::size_t block = 1 << 20, unsigned jobs = 3) {
    RunOptions o;
    o.jobs = jobs;
    o.parallelFromBytes = 0;
    o.chunkBytes = chunk;
    o.blockBytes = block;
    return o;
}

// Runs keyword `k` from in.txt to out.txt in `dir` with `options`: in chunks
// when they allow it, else (or when the chunks are abandoned) on one thread,
// as runRecordPass and runLinePass do.
template <class K>
PassOutcome runPass(const ScratchDir& dir, const K& k, const RunOptions& options,
                    RecordingHost* host = nullptr, const PassAsked& asked = {}) {
    RecordingHost own(dir.path());
    if (!host) host = &own;
    PassOutcome o;
    RunOptions one = options;
    one.jobs = 1;
    FileView view;
    PassReport report, oneReport;
    PassContext ctx{*host, options, 1, "strsrc"};
    PassContext oneCtx{*host, one, 1, "strsrc"};
    ctx.output = oneCtx.output = asked.output;
    if (asked.dryRun) ctx.view = oneCtx.view = &view;
    if (asked.report) ctx.report = &report, oneCtx.report = &oneReport;
    try {
        if constexpr (isLineKeyword<K>) {
            o.ranInChunks = runLinesInChunks(ctx, dir / "in.txt", dir / "out.txt", k);
            if (!o.ranInChunks) runLinePass(oneCtx, dir / "in.txt", dir / "out.txt", k);
        } else {
            o.ranInChunks = runInChunks(ctx, dir / "in.txt", dir / "out.txt", k);
            if (!o.ranInChunks) runRecordPass(oneCtx, dir / "in.txt", dir / "out.txt", k);
        }
    } catch (const ScriptError& e) {
        o.error = e.what();
    } catch (const RunCancelled&) {
        o.cancelled = true;
    }
    o.output = dir.exists("out.txt") ? dir.read("out.txt") : "<none>";
    if (asked.dryRun && o.error.empty() && !o.cancelled) {
        const InputFile seen(dir / "out.txt", &view);
        std::string text(seen.size(), '\0');
        std::size_t got = 0;
        while (got < text.size()) {
            const std::size_t n = seen.readAt(got, text.data() + got, text.size() - got);
            if (n == 0) break;
            got += n;
        }
        text.resize(got);
        o.output = "seen by the run: " + text;
    }
    o.files = dir.list();
    if (asked.report && o.error.empty()) o.report = describe(o.ranInChunks ? report : oneReport);
    return o;
}

}  // namespace quondel::testing
