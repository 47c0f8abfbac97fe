// The pass of a whole-line keyword: the input read as lines, not records,
// in the frame every processing keyword shares (see record_pass.h).
#pragma once

#include <optional>
#include <string>

#include "engine/passes/parallel_pass.h"
#include "engine/passes/record_pass.h"
#include "engine/reading/line_reader.h"

namespace quondel {

// Runs one pass from `inPath` to `outPath` with a whole-line keyword type
// (see line_keywords.h): keyword.span(span, writer) for each run of whole
// lines, or its CP932 form on a CP932 input read in its own bytes. The
// output file is replaced only when the pass completes. A large input may be
// read on several threads (see runLinesInChunks), with the same outcome.
template <class Keyword>
void runLinePass(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                 const Keyword& keyword) {
    // Its CP932 form may write characters of its own (width forms): a CP932
    // input is decoded for an output in another encoding.
    const OutputPlan plan(ctx.output, {.cp932 = true});
    if (runLinesInChunks(ctx, inPath, outPath, keyword, plan)) return;
    PassFiles files(ctx, inPath, outPath, plan);
    DecodingReader& source = files.source();
    RecordWriter& out = files.writer();
    LineReader in(source, blockSizeFor(source.file(), ctx.options.blockBytes),
                  ctx.options.maxRecordBytes);
    in.setBlockHook([&files] { files.blockRead(); });
    if (ctx.report) in.countLines();
    // The lines read before the encoding is known are ASCII, the same to
    // both forms, but a text of the script's is not: decide first.
    if (Keyword::Cp932::bringsText(keyword)) source.encoding();
    std::optional<typename Keyword::Cp932> native;  // made once the text is CP932
    std::string_view span;
    while (in.next(span)) {
        // Asked after the text is read: the reader decides the encoding at
        // the first byte that is not ASCII.
        if (!native && source.textEncoding() == Encoding::Cp932) native.emplace(keyword);
        if (native)
            native->span(span, out);
        else
            keyword.span(span, out);
    }
    files.commit();
    if (ctx.report) {
        ctx.report->recordsRead = in.linesRead();
        ctx.report->countsLines = true;
    }
}

}  // namespace quondel
