#include "record_pass.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "atomic_output.h"
#include "decoding_reader.h"
#include "error_texts.h"
#include "input_file.h"
#include "parallel_pass.h"
#include "record_reader.h"
#include "script_error.h"

namespace quondel {

namespace {

// An input file open for reading records, reporting progress as it goes.
struct OpenInput {
    InputFile file;
    DecodingReader source;
    RecordReader records;
    // The output whose format is this input's: told once the reader knows it.
    RecordWriter* formatFor = nullptr;

    OpenInput(PassContext& ctx, const std::string& path, bool keepCp932)
        : file(path),
          source(file, blockSizeFor(file, ctx.options.blockBytes), keepCp932),
          records(source, blockSizeFor(file, ctx.options.blockBytes), ctx.options.maxRecordBytes) {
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
        records.setBlockHook(report);
    }

    // The text is CP932 when the file is and the reader keeps it.
    Encoding textEncoding() {
        return source.keepsCp932() && source.encoding() == Encoding::Cp932 ? Encoding::Cp932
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

// Where a name leads once symbolic links are followed, whether or not a file
// is there: the identity of its folder and its last name.
struct Place {
    FileIdentity folder;
    std::string name;
    bool operator==(const Place&) const = default;
};

// False when the folder does not exist.
bool placeOf(const std::string& path, Place& place) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char to[PATH_MAX];
        ssize_t n = ::readlink(p.c_str(), to, sizeof to);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof to)) break;
        std::string target(to, static_cast<std::size_t>(n));
        auto slash = p.rfind('/');
        p = target[0] == '/' || slash == std::string::npos ? target
                                                           : p.substr(0, slash + 1) + target;
    }
    auto slash = p.rfind('/');
    place.name = slash == std::string::npos ? p : p.substr(slash + 1);
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return false;
    place.folder = {st.st_dev, st.st_ino};
    return true;
}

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

    Open(PassContext& ctx, const std::string& inPath, const std::string& outPath, bool keepCp932)
        : in(ctx, inPath, keepCp932),
          out(outPath, in.file.identity(), ctx.options.syncOutputs),
          writer(out, in.source.lineEnd(), ctx.options.blockBytes) {
        in.giveFormatTo(writer, ctx.writesOnlyAscii);
        watchCancel(ctx, writer);
    }
};

PassFiles::PassFiles(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                     bool keepCp932)
    : open_(std::make_unique<Open>(ctx, inPath, outPath, keepCp932)),
      records_(&open_->in.records),
      writer_(&open_->writer),
      source_(&open_->in.source) {}

PassFiles::~PassFiles() = default;

void PassFiles::commit() {
    open_->writer.finish();
    open_->out.commit();
}

namespace {

// Copies the records of `in` to `out` in chunks on several threads, when it
// is large enough and the options allow it; false when it is to be copied on
// this thread. `writer` writes to `out`, in `format` when given, else in the
// input's, with line end `lineEnd`; everything handed to it is written first.
// Throws ChunksAbandoned.
bool copyInChunks(PassContext& ctx, OpenInput& in, const OutputFormat* format, LineEnd lineEnd,
                  RecordWriter& writer, AtomicOutput& out, OutputFormat* own = nullptr) {
    const unsigned jobs = passJobs(ctx.options);
    if (jobs <= 1 || in.file.size() < ctx.options.parallelFromBytes) return false;
    Encoding encoding;
    // An error deciding is given by the copy on one thread, in its own order.
    if (!encodingForChunks(in.source, encoding)) throw ChunksAbandoned();
    if (!readableInChunks(encoding)) return false;
    const Encoding text =
        in.source.keepsCp932() && encoding == Encoding::Cp932 ? Encoding::Cp932 : Encoding::Utf8;
    const OutputFormat input{encoding, in.source.hasByteOrderMark(), text};
    if (!format) {
        format = &input;
        writer.setFormat(input);
    }
    if (own) *own = input;
    static const ChunkWork copy = [](RecordReader& records, RecordWriter& w) {
        std::string_view text;
        for (;;) {
            if (records.nextSpan(text))
                w.writeRecords(text);
            else if (records.next(text))
                w.write(text);
            else
                break;
        }
    };
    writer.finish();  // the mark, when nothing was written yet
    writeInChunks(ctx, {in.file, in.source.position(), encoding, in.source.keepsCp932()},
                  {format->encoding, false, text}, lineEnd, out, copy, jobs);
    return true;
}

// The merge of runMerge, with the copies in chunks when `chunks` is true;
// false when the chunks were abandoned (nothing is left of the attempt then).
bool mergeOnce(PassContext& ctx, const std::string& inPath, const std::string& outPath,
               const std::function<std::string()>& mergePath, bool chunks) {
    // Records are copied in their own bytes when the input is CP932, and so
    // are the merge file's when it is CP932 too; any other merge file is
    // decoded and written in the output's encoding.
    auto in = std::make_optional<OpenInput>(ctx, inPath, true);
    AtomicOutput out(outPath, in->file.identity(), ctx.options.syncOutputs);
    const Place outPlace{out.folderIdentity(), out.targetName()};
    const LineEnd lineEnd = in->source.lineEnd();  // the input's, for both files
    RecordWriter writer(out, lineEnd, ctx.options.blockBytes);
    in->giveFormatTo(writer, true);
    watchCancel(ctx, writer);
    // The input's format as the copy in chunks read it (the one the reader
    // decides for an input read whole without error).
    OutputFormat read;
    bool copied = false;
    try {
        copied = chunks && copyInChunks(ctx, *in, nullptr, lineEnd, writer, out, &read);
        if (!copied) in->copyTo(writer);
    } catch (const ChunksAbandoned&) {
        return false;
    }
    // The merge file's records may not be ASCII: the format is needed now.
    const OutputFormat format = copied ? read : in->format();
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
    OpenInput merge(ctx, mpath, format.encoding == Encoding::Cp932);
    if (out.existed() && merge.file.identity() == out.oldIdentity())
        throw ScriptError(ErrorKind::FileAlreadyOpen, texts::kFileAlreadyOpen, mpath);
    writer.setTextEncoding(merge.textEncoding());
    try {
        if (!chunks || !copyInChunks(ctx, merge, &format, lineEnd, writer, out))
            merge.copyTo(writer);
    } catch (const ChunksAbandoned&) {
        return false;
    }
    writer.finish();
    out.commit();
    return true;
}

}  // namespace

void runMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              const std::function<std::string()>& mergePath) {
    // Large inputs are copied in chunks (see parallel_pass.h), with the same
    // outcome; when the chunks are abandoned, the merge is done again on one
    // thread.
    if (!mergeOnce(ctx, inPath, outPath, mergePath, passJobs(ctx.options) > 1))
        mergeOnce(ctx, inPath, outPath, mergePath, false);
}

}  // namespace quondel
