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
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "decoding_reader.h"
#include "line_reader.h"
#include "record_pass.h"
#include "record_reader.h"
#include "record_writer.h"
#include "text_encoding.h"

namespace quondel {

// What is done with the records of one chunk: read from `in`, written to
// `out`. Called on several threads at once: it may change nothing shared.
using ChunkWork = std::function<void(RecordReader& in, RecordWriter& out)>;

// The same for a whole-line keyword: the lines of one chunk.
using LineChunkWork = std::function<void(LineReader& in, RecordWriter& out)>;

// The work for text in encoding `text` (see DecodingReader::textEncoding),
// asked for once, on the thread of the run, when the input's is known.
using ChunkWorkFor = std::function<ChunkWork(Encoding text)>;
using LineChunkWorkFor = std::function<LineChunkWork(Encoding text)>;

// The number of worker threads a pass takes with `options` on this machine.
unsigned passJobs(const RunOptions& options);
// The same for a pass of `ctx`: one for a dry run and a run that reports its
// counts (they are counted on one thread), and for an output in an encoding
// the script chose (converted on one thread).
unsigned passJobs(const PassContext& ctx);

// An input read in chunks: the open file, where its text begins (after the
// mark) and its encoding, decided as the pass on one thread decides it.
struct ChunkedInput {
    const InputFile& file;
    std::uint64_t textBegin;
    Encoding encoding;
    bool keepCp932;  // CP932 is read in its own bytes (see DecodingReader)
};

// Thrown by writeInChunks when a chunk met what only a reading of the whole
// input on one thread decides: an error (its text, offset and record number
// are that reading's), or more output than the pass keeps in memory. The
// pass is then run again on one thread, from the start.
struct ChunksAbandoned {};

// Whether `encoding` can be read in chunks cut at line-end bytes.
bool readableInChunks(Encoding encoding);

// The encoding to read `source`'s file in chunks in: the one the reader
// decides, except that a file whose first MiB of text is ASCII is taken as
// UTF-8 without looking further (a byte that is not UTF-8 further on then
// fails its chunk, and the pass on one thread decides). False when deciding
// fails: the pass on one thread gives that error in its own order.
bool encodingForChunks(DecodingReader& source, Encoding& encoding);

// Writes the output of `work` over the records of `in` to `out` (in
// `format`, whose mark the caller writes, and with line end `lineEnd`), on
// `jobs` worker threads. Reports progress and polls cancel on this thread.
// Throws ChunksAbandoned, RunCancelled, and the errors of writing to `out`.
void writeInChunks(PassContext& ctx, const ChunkedInput& in, const OutputFormat& format,
                   LineEnd lineEnd, ByteSink& out, const ChunkWork& work, unsigned jobs);
// The same with the lines of `in`.
void writeInChunks(PassContext& ctx, const ChunkedInput& in, const OutputFormat& format,
                   LineEnd lineEnd, ByteSink& out, const LineChunkWork& work, unsigned jobs);

// Runs the pass from `inPath` to `outPath` on several threads when the
// options allow it and the input is large enough, and returns true when it
// is done: the output file, the errors, the progress and the cancel are those
// of the pass on one thread. Returns false when the pass is to run on one
// thread (the input is small, or in an encoding not read in chunks, or the
// chunks were abandoned); nothing is left of the attempt then.
bool runPassInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                     const ChunkWorkFor& workFor);
// The same for a whole-line pass (see runLinePass).
bool runLinePassInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                         const LineChunkWorkFor& workFor);

// Hands each record of `in` to `keyword`, runs of records without quotes as
// spans, as runRecordPass does.
template <class K>
void passRecords(RecordReader& in, RecordWriter& out, const K& keyword) {
    std::string_view text;
    for (;;) {
        const bool span = in.nextSpan(text);
        if (!span && !in.next(text)) break;
        span ? keyword.span(text, out) : keyword.record(text, out);
    }
}

// A keyword type without a CP932 form (see runRecordPass) runs on one thread.
template <class Keyword>
bool runInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                 const Keyword& keyword) {
    if constexpr (!requires { typename Keyword::Cp932; }) {
        return false;
    } else {
        std::optional<typename Keyword::Cp932> native;
        return runPassInChunks(ctx, inPath, outPath, [&](Encoding text) -> ChunkWork {
            if (text == Encoding::Cp932) {
                const typename Keyword::Cp932& n = native.emplace(keyword);
                return [&n](RecordReader& in, RecordWriter& out) { passRecords(in, out, n); };
            }
            return
                [&keyword](RecordReader& in, RecordWriter& out) { passRecords(in, out, keyword); };
        });
    }
}

// Runs a whole-line keyword's pass on several threads as runInChunks does a
// record keyword's: its CP932 form on CP932 text kept in its own bytes.
template <class Keyword>
bool runLinesInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                      const Keyword& keyword) {
    std::optional<typename Keyword::Cp932> native;
    return runLinePassInChunks(ctx, inPath, outPath, [&](Encoding text) -> LineChunkWork {
        auto passLines = [](LineReader& in, RecordWriter& out, const auto& k) {
            std::string_view span;
            while (in.next(span)) k.span(span, out);
        };
        if (text == Encoding::Cp932) {
            const typename Keyword::Cp932& n = native.emplace(keyword);
            return [&n, passLines](LineReader& in, RecordWriter& out) { passLines(in, out, n); };
        }
        return [&keyword, passLines](LineReader& in, RecordWriter& out) {
            passLines(in, out, keyword);
        };
    });
}

}  // namespace quondel
