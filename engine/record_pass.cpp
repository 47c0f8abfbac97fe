#include "record_pass.h"

#include <optional>

#include "atomic_output.h"
#include "decoding_reader.h"
#include "error_texts.h"
#include "input_file.h"
#include "record_reader.h"
#include "script_error.h"

namespace quondel {

namespace {

// An input file open for reading records, reporting progress as it goes.
struct OpenInput {
    InputFile file;
    DecodingReader source;
    RecordReader records;

    OpenInput(PassContext& ctx, const std::string& path)
        : file(path), source(file), records(source, 1 << 20, ctx.options.maxRecordBytes) {
        RunProgress p{ctx.scriptLine, ctx.keyword, path, 0, file.size()};
        auto report = [&ctx, this, p]() mutable {
            p.done = source.position();
            ctx.host.progress(p);
            if (ctx.host.cancelRequested()) throw RunCancelled();
        };
        report();
        records.setBlockHook(report);
    }

    OutputFormat format() { return {source.encoding(), source.hasByteOrderMark()}; }

    void copyTo(RecordWriter& out) {
        std::string_view text;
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

}  // namespace

struct PassFiles::Open {
    OpenInput in;
    AtomicOutput out;
    RecordWriter writer;

    Open(PassContext& ctx, const std::string& inPath, const std::string& outPath)
        : in(ctx, inPath),
          out(outPath, in.file.identity()),
          writer(out, in.source.lineEnd(), [this] { return in.format(); }) {
        watchCancel(ctx, writer);
    }
};

PassFiles::PassFiles(PassContext& ctx, const std::string& inPath, const std::string& outPath)
    : open_(std::make_unique<Open>(ctx, inPath, outPath)),
      records_(&open_->in.records),
      writer_(&open_->writer) {}

PassFiles::~PassFiles() = default;

void PassFiles::commit() {
    open_->writer.finish();
    open_->out.commit();
}

void runMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              const std::function<std::string()>& mergePath) {
    auto in = std::make_optional<OpenInput>(ctx, inPath);
    AtomicOutput out(outPath, in->file.identity());
    OutputFormat format;
    bool known = false;
    RecordWriter writer(out, in->source.lineEnd(), [&] {
        if (!known) format = in->format(), known = true;
        return format;
    });
    watchCancel(ctx, writer);
    in->copyTo(writer);
    if (!known) format = in->format(), known = true;
    in.reset();  // the input is closed before the merge file is opened

    std::string mpath = mergePath();
    OpenInput merge(ctx, mpath);
    if (out.existed() && merge.file.identity() == out.oldIdentity())
        throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kFileAlreadyOpen, mpath);
    merge.copyTo(writer);
    writer.finish();
    out.commit();
}

}  // namespace quondel
