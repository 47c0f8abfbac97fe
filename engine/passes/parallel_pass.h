// Runs a record pass or a whole-line pass over a large input on several
// threads: the input is cut into chunks at line ends, worker threads read the
// records (or lines) of each chunk and hand them to the keyword, into memory,
// and the thread of the run writes the chunks' outputs to the output file in
// input order.
//
// A chunk is read as if a record began where it begins. When the chunk
// before it ends inside a quoted record (a line end between quotes), that is
// not so: the chunks are read again as one from the start of the first, and
// further chunks are joined until the reading ends where a record ends.
// Lines know no quotes: a chunk's lines are the input's lines as they are.
//
// The chunks in flight hold at most RunOptions::inFlightBytes. A chunk that
// would hold more (a line longer than the budget allows, output that grows
// past it, a quoted record that outgrows it) hands the rest of the pass, from
// its start, to the thread of the run, which reads it as the pass on one
// thread would. While the text read is ASCII the encoding stays open, as on
// one thread: the chunk that holds the first byte that is not ASCII decides
// it from there, and the chunks after it are read in that encoding.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/encoding/text_encoding.h"
#include "engine/passes/pass_context.h"
#include "engine/reading/decoding_reader.h"
#include "engine/reading/line_reader.h"
#include "engine/reading/record_reader.h"
#include "engine/writing/output_plan.h"
#include "engine/writing/record_writer.h"

namespace quondel {

// What is done with the records of one chunk: read from `in`, written to
// `out`. Called on several threads at once: it may change nothing shared.
using ChunkWork = std::function<void(RecordReader& in, RecordWriter& out)>;

// The same for a whole-line keyword: the lines of one chunk.
using LineChunkWork = std::function<void(LineReader& in, RecordWriter& out)>;

// The same for UTF-16 text kept in its own units (see Utf16RecordReader).
using Utf16ChunkWork = std::function<void(Utf16RecordReader& in, RecordWriter& out)>;

// The work for text in encoding `text` (see DecodingReader::textEncoding),
// asked for once, on the thread of the run, when the input's is known.
using ChunkWorkFor = std::function<ChunkWork(Encoding text)>;
using LineChunkWorkFor = std::function<LineChunkWork(Encoding text)>;

// What is done with the rest of the input when the chunks hand it over, on
// the thread of the run: as the work, except that the encoding may still be
// open when it begins; the records read after `source` decides it are in
// source.textEncoding().
using RestWork =
    std::function<void(const DecodingReader& source, RecordReader& in, RecordWriter& out)>;
using LineRestWork =
    std::function<void(const DecodingReader& source, LineReader& in, RecordWriter& out)>;

// The work for UTF-16 kept in its units, of byte order `bigEndian`, asked
// for once, on the thread of the run; it also reads what the chunks hand over.
using Utf16ChunkWorkFor = std::function<Utf16ChunkWork(bool bigEndian)>;

// The number of worker threads a pass takes with `options` on this machine.
unsigned passJobs(const RunOptions& options);
// The same for a pass of `ctx`.
unsigned passJobs(const PassContext& ctx);

// What the chunks read and wrote, counted only for a report: records (or
// lines) read, records written.
struct ChunkCounts {
    std::uint64_t read = 0, written = 0;
};

// An input read in chunks: the open file, where its text begins (after the
// mark) and its encoding, decided as the pass on one thread decides it; none
// while its text so far is ASCII, and `source` (the reader of the whole file)
// then decides it where the first byte that is not ASCII is met.
struct ChunkedInput {
    const InputFile& file;
    std::uint64_t textBegin;
    std::optional<Encoding> encoding;
    // The text the chunks are read in and the output written in; its chosen
    // encoding, or the input's, is the output's.
    const OutputPlan& plan;
    DecodingReader& source;
    // UTF-16 read in its own units, by this work (else decoded), and what the
    // chunks read and wrote is counted into `counts` when given.
    const Utf16ChunkWorkFor* utf16 = nullptr;
    ChunkCounts* counts = nullptr;
};

// Thrown by writeInChunks when a chunk met what only a reading of the whole
// input on one thread decides: an error (its text, offset and record number
// are that reading's). The pass is then run again on one thread, from the
// start.
struct ChunksAbandoned {};

// Whether `encoding` can be read in chunks cut after line ends (UTF-16 after
// line-end units).
bool readableInChunks(Encoding encoding);

// The encoding to read `source`'s file in chunks in: the one the reader
// decides when the first MiB of text holds a byte that is not ASCII (or
// `decideFirst`: the keyword writes text of its own in the input's encoding,
// which the pass on one thread also decides first); else none, for the
// chunks to decide. False when deciding fails: the pass on one thread gives
// that error in its own order.
bool encodingForChunks(DecodingReader& source, std::optional<Encoding>& encoding, bool decideFirst);

// Writes the output of the work for the input's text (see ChunkWorkFor) over
// the records of `in` to `out` (in the encoding of in.plan; the caller writes
// the mark; with line end `lineEnd`), on `jobs`
// worker threads, and returns the input's encoding (UTF-8 for ASCII alone).
// `rest` reads what the chunks hand over. Reports progress and polls cancel
// on this thread. Throws ChunksAbandoned, RunCancelled, and the errors of
// writing to `out`.
Encoding writeInChunks(PassContext& ctx, const ChunkedInput& in, LineEnd lineEnd, ByteSink& out,
                       const ChunkWorkFor& workFor, const RestWork& rest, unsigned jobs);
// The same with the lines of `in`.
Encoding writeInChunks(PassContext& ctx, const ChunkedInput& in, LineEnd lineEnd, ByteSink& out,
                       const LineChunkWorkFor& workFor, const LineRestWork& rest, unsigned jobs);

// Runs the pass from `inPath` to `outPath` on several threads when the
// options allow it and the input is large enough, and returns true when it
// is done: the output file, the errors, the progress and the cancel are those
// of the pass on one thread. Returns false when the pass is to run on one
// thread (the input is small, or in an encoding not read in chunks, or the
// chunks were abandoned); nothing is left of the attempt then. `decideFirst`:
// see encodingForChunks. `plan`: the pass's (see output_plan.h).
// `utf16`, when given, reads a UTF-16 input in its own units when the plan
// keeps them.
bool runPassInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                     const OutputPlan& plan, const ChunkWorkFor& workFor, const RestWork& rest,
                     bool decideFirst, const Utf16ChunkWorkFor* utf16 = nullptr);
// The same for a whole-line pass (see runLinePass).
bool runLinePassInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                         const OutputPlan& plan, const LineChunkWorkFor& workFor,
                         const LineRestWork& rest, bool decideFirst);

// Hands each record of `in` to `keyword`, runs of records without quotes as
// spans, as runRecordPass does.
template <class Reader, class K>
void passRecords(Reader& in, RecordWriter& out, const K& keyword) {
    forEachPiece(
        in, [&](std::string_view span) { keyword.span(span, out); },
        [&](std::string_view record) { keyword.record(record, out); });
}

// A keyword type without a CP932 form (see runRecordPass) runs on one thread.
template <class Keyword>
bool runInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                 const Keyword& keyword, const OutputPlan& plan) {
    if constexpr (!requires { typename Keyword::Cp932; }) {
        return false;
    } else {
        using Native = typename Keyword::Cp932;
        // Made on the thread of the run, once the text is known to be CP932.
        std::optional<Native> native;
        auto nativeForm = [&]() -> const Native& {
            if (!native) native.emplace(keyword);
            return *native;
        };
        const ChunkWorkFor workFor = [&](Encoding text) -> ChunkWork {
            if (text == Encoding::Cp932) {
                const Native& n = nativeForm();
                return [&n](RecordReader& in, RecordWriter& out) { passRecords(in, out, n); };
            }
            return
                [&keyword](RecordReader& in, RecordWriter& out) { passRecords(in, out, keyword); };
        };
        // As runRecordPass: the form for CP932 from the record read after
        // the reader decides so.
        const RestWork rest = [&](const DecodingReader& source, RecordReader& in,
                                  RecordWriter& out) {
            const auto cp932 = [&source] { return source.textEncoding() == Encoding::Cp932; };
            forEachPiece(
                in,
                [&](std::string_view span) {
                    cp932() ? nativeForm().span(span, out) : keyword.span(span, out);
                },
                [&](std::string_view record) {
                    cp932() ? nativeForm().record(record, out) : keyword.record(record, out);
                });
        };
        if constexpr (requires { typename Keyword::Utf16; }) {
            // Made on the thread of the run, once the byte order is known.
            std::optional<typename Keyword::Utf16> wide;
            const Utf16ChunkWorkFor utf16 = [&](bool big) -> Utf16ChunkWork {
                wide.emplace(keyword, big);
                return [&w = *wide](Utf16RecordReader& in, RecordWriter& out) {
                    passRecords(in, out, w);
                };
            };
            return runPassInChunks(ctx, inPath, outPath, plan, workFor, rest,
                                   Native::bringsText(keyword), &utf16);
        } else {
            return runPassInChunks(ctx, inPath, outPath, plan, workFor, rest,
                                   Native::bringsText(keyword));
        }
    }
}

// The same with the plan for the keyword (see planFor).
template <class Keyword>
bool runInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                 const Keyword& keyword) {
    return runInChunks(ctx, inPath, outPath, keyword, planFor(ctx, keyword, outPath));
}

// Runs a whole-line keyword's pass on several threads as runInChunks does a
// record keyword's: its CP932 form on CP932 text kept in its own bytes.
template <class Keyword>
bool runLinesInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                      const Keyword& keyword, const OutputPlan& plan) {
    using Native = typename Keyword::Cp932;
    std::optional<Native> native;
    auto nativeForm = [&]() -> const Native& {
        if (!native) native.emplace(keyword);
        return *native;
    };
    auto passLines = [](LineReader& in, RecordWriter& out, const auto& k) {
        std::string_view span;
        while (in.next(span)) k.span(span, out);
    };
    const LineChunkWorkFor workFor = [&](Encoding text) -> LineChunkWork {
        if (text == Encoding::Cp932) {
            const Native& n = nativeForm();
            return [&n, passLines](LineReader& in, RecordWriter& out) { passLines(in, out, n); };
        }
        return [&keyword, passLines](LineReader& in, RecordWriter& out) {
            passLines(in, out, keyword);
        };
    };
    const LineRestWork rest = [&](const DecodingReader& source, LineReader& in, RecordWriter& out) {
        std::string_view span;
        while (in.next(span)) {
            if (source.textEncoding() == Encoding::Cp932)
                nativeForm().span(span, out);
            else
                keyword.span(span, out);
        }
    };
    return runLinePassInChunks(ctx, inPath, outPath, plan, workFor, rest,
                               Native::bringsText(keyword));
}

// The same with the plan of a whole-line pass (see runLinePass).
template <class Keyword>
bool runLinesInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                      const Keyword& keyword) {
    return runLinesInChunks(ctx, inPath, outPath, keyword, OutputPlan(ctx.output, {.cp932 = true}));
}

}  // namespace quondel
