#include "record_pass.h"

#include <sys/stat.h>

#include <optional>

#include "atomic_output.h"
#include "decoding_reader.h"
#include "error_texts.h"
#include "input_file.h"
#include "record_reader.h"
#include "script_error.h"

namespace quondel {

namespace {

bool isUtf16(Encoding e) { return e == Encoding::Utf16LE || e == Encoding::Utf16BE; }

// An input file open for reading records, reporting progress as it goes.
struct OpenInput {
    InputFile file;
    DecodingReader source;
    // Of the two readers, only the one for the source's text ever reads (and
    // allocates its buffer).
    RecordReader records;
    Utf16RecordReader utf16Records;
    // The output whose format is this input's: told once the reader knows it.
    RecordWriter* formatFor = nullptr;

    // Progress, cancel and the output's format, after every block read.
    std::function<void()> blockRead;

    OpenInput(PassContext& ctx, const std::string& path, bool keepCp932, bool keepUtf16 = false)
        : file(path, ctx.view),
          source(file, blockSizeFor(file, ctx.options.blockBytes), keepCp932, keepUtf16),
          records(source, blockSizeFor(file, ctx.options.blockBytes), ctx.options.maxRecordBytes),
          utf16Records(source, blockSizeFor(file, ctx.options.blockBytes),
                       ctx.options.maxRecordBytes) {
        RunProgress p{ctx.scriptLine, ctx.keyword, path, 0, file.size()};
        p.record = ctx.record;
        p.recordCount = ctx.recordCount;
        auto report = [&ctx, this, p]() mutable {
            if (formatFor && !formatFor->formatKnown() && source.encodingKnown())
                formatFor->setFormat(format());
            p.done = source.position();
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

    // The text is CP932 or UTF-16 when the file is and the reader keeps it.
    Encoding textEncoding() {
        const Encoding e = source.encoding();
        return (e == Encoding::Cp932 && source.keepsCp932()) || (isUtf16(e) && source.keepsUtf16())
                   ? e
                   : Encoding::Utf8;
    }

    OutputFormat format() { return {source.encoding(), source.hasByteOrderMark(), textEncoding()}; }

    // `out` takes this input's format: now when the reader knows it or the
    // keyword may write text that is not ASCII (the reader then looks ahead
    // to decide), else as soon as the reader decides while reading.
    void giveFormatTo(RecordWriter& out, bool onlyAscii) {
        if (source.encodingKnown() || !onlyAscii)
            out.setFormat(format());
        else
            formatFor = &out;
    }

    void copyTo(RecordWriter& out) {
        std::string_view text;
        if (keptUtf16()) {
            for (;;) {
                if (utf16Records.nextSpan(text))
                    out.writeRecords(text);
                else if (utf16Records.next(text))
                    out.write(text);
                else
                    return;
            }
        }
        for (;;) {
            if (records.nextSpan(text))
                out.writeRecords(text);
            else if (records.next(text))
                out.write(text);
            else
                break;
        }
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
}

}  // namespace

struct PassFiles::Open {
    OpenInput in;
    AtomicOutput out;
    RecordWriter writer;

    Open(PassContext& ctx, const std::string& inPath, const std::string& outPath, bool keepCp932,
         bool keepUtf16)
        : in(ctx, inPath, keepCp932, keepUtf16),
          out(outPath, in.file.identity(), ctx.options.syncOutputs, ctx.view),
          writer(out, in.source.lineEnd(), ctx.options.blockBytes),
          context(ctx) {
        in.giveFormatTo(writer, ctx.writesOnlyAscii);
        watchCancel(ctx, writer);
        countSpansFor(ctx, writer);
    }
    PassContext& context;
};

PassFiles::PassFiles(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                     bool keepCp932, bool keepUtf16)
    : open_(std::make_unique<Open>(ctx, inPath, outPath, keepCp932, keepUtf16)),
      records_(&open_->in.records),
      utf16Records_(&open_->in.utf16Records),
      writer_(&open_->writer),
      source_(&open_->in.source) {}

PassFiles::~PassFiles() = default;

void PassFiles::blockRead() { open_->in.blockRead(); }

void PassFiles::commit() {
    open_->writer.finish();
    open_->out.commit();
    fillReport(open_->context, open_->in.recordsRead(), open_->writer, open_->out);
}

void runMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              const std::function<std::string()>& mergePath) {
    // Records are copied in their own bytes when the input is CP932 or
    // UTF-16, and so are the merge file's when it is in the same encoding;
    // any other merge file is decoded and written in the output's encoding.
    auto in = std::make_optional<OpenInput>(ctx, inPath, true, true);
    AtomicOutput out(outPath, in->file.identity(), ctx.options.syncOutputs, ctx.view);
    const Place outPlace{out.folderIdentity(), out.targetName()};
    RecordWriter writer(out, in->source.lineEnd(), ctx.options.blockBytes);
    in->giveFormatTo(writer, true);
    watchCancel(ctx, writer);
    countSpansFor(ctx, writer);
    in->copyTo(writer);
    const std::uint64_t inputRecords = in->recordsRead();
    // The merge file's records may not be ASCII: the format is needed now.
    const OutputFormat format = in->format();
    writer.setFormat(format);
    in.reset();  // the input is closed before the merge file is opened

    // A merge file that is the output is already open, even while the output
    // does not exist yet: the same file, or the same name in the same folder.
    std::string mpath = mergePath();
    struct stat mst;
    Place mergePlace;
    if ((out.existed() && ::stat(mpath.c_str(), &mst) == 0 &&
         FileIdentity{mst.st_dev, mst.st_ino} == out.oldIdentity()) ||
        (placeOf(mpath, mergePlace) && mergePlace == outPlace))
        throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kFileAlreadyOpen, mpath);
    OpenInput merge(ctx, mpath, format.encoding == Encoding::Cp932, isUtf16(format.encoding));
    // Nothing is read yet: UTF-16 of the other byte order is converted.
    if (isUtf16(merge.source.textEncoding()) && merge.source.textEncoding() != format.encoding)
        merge.source.convertUtf16();
    if (out.existed() && merge.file.identity() == out.oldIdentity())
        throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kFileAlreadyOpen, mpath);
    writer.setTextEncoding(merge.textEncoding());
    merge.copyTo(writer);
    writer.finish();
    out.commit();
    fillReport(ctx, inputRecords + merge.recordsRead(), writer, out);
}

}  // namespace quondel
