#include "engine/passes/record_pass.h"

#include <sys/stat.h>

#include <optional>

#include "engine/files/atomic_output.h"
#include "engine/files/file_pattern.h"
#include "engine/files/input_file.h"
#include "engine/files/unchanged_copy.h"
#include "engine/keywords/line_keywords.h"
#include "engine/passes/parallel_pass.h"
#include "engine/reading/decoding_reader.h"
#include "engine/reading/line_reader.h"
#include "engine/reading/record_reader.h"
#include "engine/text/error_texts.h"
#include "engine/text/script_error.h"

namespace quondel {

namespace {

bool isUtf16(Encoding e) { return e == Encoding::Utf16LE || e == Encoding::Utf16BE; }

// An input file open for reading records, reporting progress as it goes.
struct OpenInput {
    InputFile file;
    // What is read and written; what the plan leaves to the input follows
    // this input.
    const OutputPlan plan;
    DecodingReader source;
    // Of the two readers, only the one for the source's text ever reads (and
    // allocates its buffer).
    RecordReader records;
    Utf16RecordReader utf16Records;
    // The output whose format is this input's: told once the reader knows it.
    RecordWriter* formatFor = nullptr;

    // Progress, cancel and the output's format, after every block read.
    std::function<void()> blockRead;
    // Progress and cancel at `done` bytes of the file, read by other means.
    std::function<void(std::uint64_t)> reportAt;

    OpenInput(PassContext& ctx, const std::string& path, const OutputPlan& passPlan,
              const FileIdentity* listed = nullptr)
        : file(path, ctx.view),
          // A stream cannot be read again, should the converted pass need it.
          plan(file.stream() ? passPlan.decoded() : passPlan),
          source(file, blockSizeFor(file, ctx.options.blockBytes), plan.keepsCp932(),
                 plan.mayKeepUtf16(), plan.choice().inputEncoding),
          records(source, blockSizeFor(file, ctx.options.blockBytes),
                  plan.recordLimit(
                      ctx.options.maxRecordBytes,
                      source.encodingKnown() ? std::optional(source.encoding()) : std::nullopt)),
          utf16Records(source, blockSizeFor(file, ctx.options.blockBytes),
                       ctx.options.maxRecordBytes) {
        requireListedFile(file.identity(), listed, path);
        // UTF-16, known from its mark at once, is kept in its units only as
        // the plan says.
        if (source.keepsUtf16() && source.encodingKnown() && !plan.keepsUtf16(source.encoding()))
            source.convertUtf16();
        RunProgress p{ctx.scriptLine, ctx.keyword, file.path(), 0, file.size()};
        p.record = ctx.record;
        p.recordCount = ctx.recordCount;
        p.fileIndex = ctx.file;
        p.fileCount = ctx.fileCount;
        auto report = [&ctx, this, p]() mutable {
            if (formatFor && !formatFor->formatKnown() && source.encodingKnown())
                formatFor->setFormat(format());
            p.done = source.position();
            ctx.host.progress(p);
            if (ctx.host.cancelRequested()) throw RunCancelled();
        };
        reportAt = [&ctx, p](std::uint64_t done) mutable {
            p.done = done;
            ctx.host.progress(p);
            if (ctx.host.cancelRequested()) throw RunCancelled();
        };
        report();
        blockRead = report;
        records.setBlockHook([this] { blockRead(); });
        utf16Records.setBlockHook([this] { blockRead(); });
        if (ctx.report) {
            records.countSpans();
            utf16Records.countSpans();
        }
    }

    // The records read, by whichever reader read them.
    std::uint64_t recordsRead() const { return records.recordsRead() + utf16Records.recordsRead(); }

    bool keptUtf16() const { return isUtf16(source.textEncoding()); }

    // The text is CP932 or UTF-16 when the file is and the plan keeps it.
    Encoding textEncoding() { return plan.textFor(source.encoding()); }

    // The output's format: the plan's for this input; the text handed to
    // the writer is this input's text.
    OutputFormat format() {
        const Encoding e = source.encoding();
        return plan.formatFor(e, source.hasByteOrderMark());
    }

    // The output's line end: the chosen one, else this input's first.
    LineEnd lineEnd() const { return plan.lineEndFor(source.lineEnd()); }

    // `out` takes its format: now when the reader knows this input's, the
    // text does not depend on it (a chosen encoding other than CP932) or the
    // keyword may write text that is not ASCII (the reader then looks ahead
    // to decide), else as soon as the reader decides while reading.
    void giveFormatTo(RecordWriter& out, bool onlyAscii) {
        if (source.encodingKnown() || !plan.formatFollowsInput() || !onlyAscii)
            out.setFormat(format());
        else
            formatFor = &out;
    }

    // Copies the file into `out` by the system, nothing read yet, when every
    // record goes out unchanged (see unchanged_copy.h): the text is UTF-8
    // and so is the output (`utf8Out`: it is, or follows this input).
    // Everything handed to `writer` is written first.
    UnchangedCopyResult copyUnchangedTo(PassContext& ctx, RecordWriter& writer, AtomicOutput& out,
                                        LineEnd lineEnd, bool utf8Out) {
        const std::uint64_t mark =
            source.hasByteOrderMark() ? byteOrderMark(Encoding::Utf8).size() : 0;
        // Undecided, the text is ASCII up to where the reader decides: a file
        // found UTF-8 throughout is decided UTF-8.
        if (!utf8Out || source.position() != mark ||
            (source.encodingKnown() && source.encoding() != Encoding::Utf8))
            return {};
        writer.finish();
        return copyUnchanged(file, mark, out, lineEnd, ctx.options.maxRecordBytes,
                             std::max<std::size_t>(ctx.options.blockBytes, 4096) * 4,
                             passJobs(ctx) > 1, reportAt);
    }

    void copyTo(RecordWriter& out) {
        const auto span = [&out](std::string_view s) { out.writeRecords(s); };
        const auto record = [&out](std::string_view r) { out.write(r); };
        if (keptUtf16())
            forEachPiece(utf16Records, span, record);
        else
            forEachPiece(records, span, record);
    }

    // Copies the lines, each followed by the output's line end, as "lincpy"
    // does; returns how many were read (counted only for a report).
    std::uint64_t copyLinesTo(PassContext& ctx, RecordWriter& out) {
        LineReader lines(source, blockSizeFor(file, ctx.options.blockBytes),
                         ctx.options.maxRecordBytes);
        lines.setBlockHook([this] { blockRead(); });
        if (ctx.report) lines.countLines();
        const LineCopyKeyword copy({}, {});
        std::string_view span;
        while (lines.next(span)) copy.span(span, out);
        return lines.linesRead();
    }
};

void watchCancel(PassContext& ctx, RecordWriter& w) {
    w.setFlushHook([&ctx] {
        if (ctx.host.cancelRequested()) throw RunCancelled();
    });
}

void countSpansFor(PassContext& ctx, RecordWriter& w) {
    if (ctx.report) w.countSpans();
}

void fillReport(PassContext& ctx, std::uint64_t recordsRead, const RecordWriter& w,
                const AtomicOutput& out) {
    if (!ctx.report) return;
    ctx.report->recordsRead = recordsRead;
    ctx.report->recordsWritten = w.recordsWritten();
    ctx.report->bytesWritten = out.bytesWritten();
    ctx.report->replaced = out.existed();
    ctx.report->encoding = w.encoding();
    ctx.report->byteOrderMark = w.hasByteOrderMark();
    ctx.report->lineEnd = w.lineEndKind();
}

}  // namespace

struct PassFiles::Open {
    OpenInput in;
    AtomicOutput out;
    RecordWriter writer;

    Open(PassContext& ctx, const std::string& inPath, const std::string& outPath,
         const OutputPlan& plan)
        : in(ctx, inPath, plan, ctx.listedInput),
          out(outPath, in.file.identity(), ctx.options.syncOutputs, ctx.view, ctx.options.keeper),
          writer(out, in.lineEnd(), ctx.options.blockBytes),
          context(ctx) {
        in.giveFormatTo(writer, ctx.writesOnlyAscii);
        watchCancel(ctx, writer);
        countSpansFor(ctx, writer);
    }
    PassContext& context;
};

PassFiles::PassFiles(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                     const OutputPlan& plan)
    : open_(std::make_unique<Open>(ctx, inPath, outPath, plan)),
      records_(&open_->in.records),
      utf16Records_(&open_->in.utf16Records),
      writer_(&open_->writer),
      source_(&open_->in.source) {}

PassFiles::~PassFiles() = default;

const OutputPlan& PassFiles::plan() const { return open_->in.plan; }

bool readsAgainDecoded(const ScriptError& e) {
    // Bytes that are not CP932, found by another reading, and a record that
    // may be too long decoded; memory, which the two readings take apart.
    return e.kind() == ErrorKind::InvalidBytes || e.kind() == ErrorKind::RecordTooLong ||
           e.kind() == ErrorKind::OutOfMemory;
}

void PassFiles::blockRead() { open_->in.blockRead(); }

void PassFiles::commit() {
    open_->writer.finish();
    open_->out.commit();
    fillReport(open_->context, open_->in.recordsRead(), open_->writer, open_->out);
}

namespace {

// Copies the records of `in` to `out` in chunks on several threads, when it
// is large enough and the options allow it; false when it is to be copied on
// this thread. `writer` writes to `out`, in `format` when given, else in the
// input's, with line end `lineEnd`; everything handed to it is written first.
// Throws ChunksAbandoned.
bool copyInChunks(PassContext& ctx, OpenInput& in, const OutputFormat* format, LineEnd lineEnd,
                  RecordWriter& writer, AtomicOutput& out, bool lines,
                  OutputFormat* own = nullptr) {
    const unsigned jobs = passJobs(ctx);
    // A merge that is counted, converted or a dry run's is copied on one thread.
    if (jobs <= 1 || ctx.report || ctx.view || ctx.output.encoding || in.file.stream() ||
        in.file.size() < ctx.options.parallelFromBytes)
        return false;
    std::optional<Encoding> encoding;
    // An error deciding is given by the copy on one thread, in its own order.
    if (!encodingForChunks(in.source, encoding, false)) throw ChunksAbandoned();
    // UTF-16 is copied in its own units on one thread.
    if (encoding && (!readableInChunks(*encoding) || isUtf16(*encoding))) return false;
    auto inputFormat = [&in](Encoding e) {
        return OutputFormat{e, in.source.hasByteOrderMark(), in.plan.textFor(e)};
    };
    // While the input's text is ASCII its format stays open: what the writer
    // wrote so far is ASCII too.
    if (!format && encoding) writer.setFormat(inputFormat(*encoding));
    static const ChunkWork copy = [](RecordReader& records, RecordWriter& w) {
        forEachPiece(
            records, [&w](std::string_view span) { w.writeRecords(span); },
            [&w](std::string_view record) { w.write(record); });
    };
    static const LineChunkWork copyLines = [](LineReader& in, RecordWriter& w) {
        const LineCopyKeyword copy({}, {});
        std::string_view span;
        while (in.next(span)) copy.span(span, w);
    };
    static const ChunkWorkFor copyFor = [](Encoding) { return copy; };
    static const RestWork copyRest = [](const DecodingReader&, RecordReader& records,
                                        RecordWriter& w) { copy(records, w); };
    static const LineChunkWorkFor copyLinesFor = [](Encoding) { return copyLines; };
    static const LineRestWork copyLinesRest = [](const DecodingReader&, LineReader& lines,
                                                 RecordWriter& w) { copyLines(lines, w); };
    writer.finish();  // the mark, when nothing was written yet
    const ChunkedInput chunked{in.file, in.source.position(), encoding, in.plan, in.source};
    const Encoding read =
        lines ? writeInChunks(ctx, chunked, lineEnd, out, copyLinesFor, copyLinesRest, jobs)
              : writeInChunks(ctx, chunked, lineEnd, out, copyFor, copyRest, jobs);
    if (own) *own = inputFormat(read);
    return true;
}

// Copies one merge file to the end of the output, in `format` (the output's;
// its lines with `lines`); false when the copy in chunks was abandoned.
bool mergeOne(PassContext& ctx, const FileToRead& file, const OutputFormat& format, LineEnd lineEnd,
              RecordWriter& writer, AtomicOutput& out, const Place& outPlace, bool chunks,
              bool lines, std::uint64_t& recordsRead) {
    // A merge file that is the output is already open, even while the output
    // does not exist yet: the same file, or the same name in the same folder.
    const std::string& mpath = file.path;
    struct stat mst;
    Place mergePlace;
    if ((out.existed() && ::stat(mpath.c_str(), &mst) == 0 &&
         FileIdentity{mst.st_dev, mst.st_ino} == out.oldIdentity()) ||
        (placeOf(mpath, mergePlace) && mergePlace == outPlace))
        throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kFileAlreadyOpen, mpath);
    // Written as the output is: kept in its own bytes when in its encoding
    // (UTF-16 of the other byte order is converted).
    OutputChoice asOutput = ctx.output;
    asOutput.encoding = format.encoding;
    asOutput.byteOrderMark = format.byteOrderMark;
    const OutputPlan plan(asOutput, {.cp932 = format.encoding == Encoding::Cp932,
                                     .utf16 = !lines && isUtf16(format.encoding)});
    OpenInput merge(ctx, mpath, plan, &file.listed);
    if (out.writesTo(merge.file.identity()))
        throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kFileAlreadyOpen, merge.file.path());
    writer.setTextEncoding(merge.textEncoding());
    std::uint64_t mergeRecords = 0;
    const UnchangedCopyResult mergeUnchanged =
        lines ? UnchangedCopyResult{}
              : merge.copyUnchangedTo(ctx, writer, out, lineEnd, format.encoding == Encoding::Utf8);
    try {
        if (!mergeUnchanged.copied &&
            (!chunks || !copyInChunks(ctx, merge, &format, lineEnd, writer, out, lines))) {
            if (lines)
                mergeRecords = merge.copyLinesTo(ctx, writer);
            else
                merge.copyTo(writer);
        }
    } catch (const ChunksAbandoned&) {
        merge.file.requireNotShorter();
        return false;
    }
    if (!lines)
        mergeRecords = merge.recordsRead() + mergeUnchanged.lines + !mergeUnchanged.tail.empty();
    writer.countCopied(mergeUnchanged.lines);
    if (!mergeUnchanged.tail.empty()) writer.write(mergeUnchanged.tail);
    recordsRead += mergeRecords;
    return true;
}

// The merge of runMerge (of runLineMerge with `lines`: the files' lines,
// never kept in UTF-16 units), with the copies in chunks when `chunks` is
// true; false when the chunks were abandoned (nothing is left of the attempt
// then).
bool mergeOnce(PassContext& ctx, const std::string& inPath, const std::string& outPath,
               const std::function<std::vector<FileToRead>()>& mergePaths, bool chunks,
               bool lines) {
    // Records are copied in their own bytes when the input is CP932 or
    // UTF-16 and so is the output, and so are the merge file's when it is in
    // the same encoding; any other input is decoded and written in the
    // output's encoding (ctx.output's, or else the first input's), each read
    // in its own encoding.
    auto in = std::make_optional<OpenInput>(
        ctx, inPath, OutputPlan(ctx.output, {.cp932 = true, .utf16 = !lines}), ctx.listedInput);
    AtomicOutput out(outPath, in->file.identity(), ctx.options.syncOutputs, ctx.view,
                     ctx.options.keeper);
    const Place outPlace{out.folderIdentity(), out.targetName()};
    const LineEnd lineEnd = in->lineEnd();  // the chosen one or the input's, for both files
    RecordWriter writer(out, lineEnd, ctx.options.blockBytes);
    in->giveFormatTo(writer, true);
    watchCancel(ctx, writer);
    countSpansFor(ctx, writer);
    // The input's format as the copy in chunks read it (the one the reader
    // decides for an input read whole without error).
    OutputFormat read;
    bool copied = false;
    std::uint64_t inputRecords = 0;
    const UnchangedCopyResult unchanged =
        lines ? UnchangedCopyResult{}
              : in->copyUnchangedTo(ctx, writer, out, lineEnd,
                                    ctx.output.encoding.value_or(Encoding::Utf8) == Encoding::Utf8);
    try {
        copied = !unchanged.copied && chunks &&
                 copyInChunks(ctx, *in, nullptr, lineEnd, writer, out, lines, &read);
        if (!copied && !unchanged.copied) {
            if (lines)
                inputRecords = in->copyLinesTo(ctx, writer);
            else
                in->copyTo(writer);
        }
    } catch (const ChunksAbandoned&) {
        in->file.requireNotShorter();  // the merge on one thread opens it again
        return false;
    }
    if (!lines) inputRecords = in->recordsRead() + unchanged.lines + !unchanged.tail.empty();
    // The merge file's records may not be ASCII: the format is needed now.
    const OutputFormat format = copied ? read : in->format();
    writer.setFormat(format);
    writer.countCopied(unchanged.lines);
    if (!unchanged.tail.empty()) writer.write(unchanged.tail);
    in.reset();  // the input is closed before the merge file is opened

    std::uint64_t recordsRead = inputRecords;
    for (const FileToRead& m : mergePaths())
        if (!mergeOne(ctx, m, format, lineEnd, writer, out, outPlace, chunks, lines, recordsRead))
            return false;
    writer.finish();
    out.commit();
    fillReport(ctx, recordsRead, writer, out);
    if (lines && ctx.report) ctx.report->countsLines = true;
    return true;
}

}  // namespace

void runMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              const std::function<std::vector<FileToRead>()>& mergePaths) {
    // Large inputs are copied in chunks (see parallel_pass.h), with the same
    // outcome; when the chunks are abandoned, the merge is done again on one
    // thread.
    if (!mergeOnce(ctx, inPath, outPath, mergePaths, passJobs(ctx) > 1, false))
        mergeOnce(ctx, inPath, outPath, mergePaths, false, false);
}

void runLineMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                  const std::function<std::vector<FileToRead>()>& mergePaths) {
    if (!mergeOnce(ctx, inPath, outPath, mergePaths, passJobs(ctx) > 1, true))
        mergeOnce(ctx, inPath, outPath, mergePaths, false, true);
}

namespace {

std::function<std::vector<FileToRead>()> oneFile(const std::function<std::string()>& path) {
    return [path] { return std::vector<FileToRead>{{path(), {}}}; };
}

}  // namespace

void runMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              const std::function<std::string()>& mergePath) {
    runMerge(ctx, inPath, outPath, oneFile(mergePath));
}

void runLineMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                  const std::function<std::string()>& mergePath) {
    runLineMerge(ctx, inPath, outPath, oneFile(mergePath));
}

}  // namespace quondel
