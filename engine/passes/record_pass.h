// The frame every processing keyword shares: open the input, open the output,
// hand each record to the keyword's action, close both.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/encoding/output_choice.h"
#include "engine/files/file_view.h"
#include "engine/files/input_file.h"
#include "engine/host/pass_report.h"
#include "engine/host/run_host.h"
#include "engine/passes/parallel_pass.h"
#include "engine/passes/pass_context.h"
#include "engine/reading/record_reader.h"
#include "engine/text/script_error.h"
#include "engine/writing/output_plan.h"
#include "engine/writing/record_writer.h"

namespace quondel {

// A file to read, and the identity it had when a pattern listed it (none,
// all zero, for a name the script gives).
struct FileToRead {
    std::string path;
    FileIdentity listed;
};

// The input and the output file of one pass, open.
class PassFiles {
public:
    // `plan` says in what text the input is read and the output written: a
    // CP932 or UTF-16 input may be read in its own bytes (see
    // DecodingReader::textEncoding), a UTF-16 one then by utf16Records(), not
    // records(). A pass with a reader of its own reads source() and calls
    // blockRead() after every block; records() is then not used (it costs
    // nothing).
    PassFiles(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              const OutputPlan& plan);
    ~PassFiles();
    PassFiles(const PassFiles&) = delete;
    PassFiles& operator=(const PassFiles&) = delete;

    // The plan the input is read by: the pass's, or for a stream (which
    // cannot be read again) the same decoded (see OutputPlan::decoded).
    const OutputPlan& plan() const;
    RecordReader& records() { return *records_; }
    Utf16RecordReader& utf16Records() { return *utf16Records_; }
    RecordWriter& writer() { return *writer_; }
    DecodingReader& source() { return *source_; }
    // What records() does after every block it reads, for a reader of the
    // pass's own: progress, cancel, and the output's format once known.
    void blockRead();
    // Writes what is buffered and puts the output file in place (and fills
    // the context's report).
    void commit();

private:
    struct Open;
    std::unique_ptr<Open> open_;
    RecordReader* records_;
    Utf16RecordReader* utf16Records_;
    RecordWriter* writer_;
    DecodingReader* source_;
};

// The plan of a pass of `ctx` with record keyword `keyword` to `outPath`:
// its CP932 form (Keyword::Cp932) and its UTF-16 form (Keyword::Utf16), when
// it has them, read the input in its own bytes. A CP932 form that brings no
// text of the script's runs for an output in another encoding too, its
// records converted as they are written, unless the output is the standard
// output (which cannot be written again, should the pass be read again).
template <class Keyword>
OutputPlan planFor(const PassContext& ctx, const Keyword& keyword, const std::string& outPath) {
    KeywordForms forms;
    forms.utf16 = requires { typename Keyword::Utf16; };
    if constexpr (requires { typename Keyword::Cp932; }) {
        forms.cp932 = true;
        forms.cp932Converts =
            !Keyword::Cp932::bringsText(keyword) && outPath != kStandardOutputPath;
    }
    return OutputPlan(ctx.output, forms);
}

// The pass of runRecordPass on this thread, by `plan`; `readAgain` is set
// once the input is open when the plan converts kept bytes (see
// OutputPlan::recordLimit).
template <class Keyword>
void runRecordPassHere(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                       const Keyword& keyword, const OutputPlan& plan, bool& readAgain) {
    constexpr bool hasCp932 = requires { typename Keyword::Cp932; };
    constexpr bool hasUtf16 = requires { typename Keyword::Utf16; };
    PassFiles files(ctx, inPath, outPath, plan);
    readAgain = files.plan().convertsKept();
    RecordWriter& out = files.writer();
    DecodingReader& source = files.source();
    if constexpr (hasUtf16) {
        // UTF-16 is known from its mark before anything is read.
        const Encoding text = source.textEncoding();
        if (text == Encoding::Utf16LE || text == Encoding::Utf16BE) {
            Utf16RecordReader& in = files.utf16Records();
            const typename Keyword::Utf16 native(keyword, in.units().big);
            passRecords(in, out, native);
            files.commit();
            return;
        }
    }
    RecordReader& in = files.records();
    if constexpr (hasCp932) {
        // The records read before the encoding is known are ASCII, the same
        // to both forms, but a text of the script's is not: decide first.
        if (Keyword::Cp932::bringsText(keyword)) source.encoding();
        std::optional<typename Keyword::Cp932> native;  // made once the text is CP932
        // Asked after the text is read: the reader decides the encoding at
        // the first byte that is not ASCII.
        auto decided = [&] {
            if (!native && source.textEncoding() == Encoding::Cp932) native.emplace(keyword);
            return native.has_value();
        };
        forEachPiece(
            in,
            [&](std::string_view span) {
                decided() ? native->span(span, out) : keyword.span(span, out);
            },
            [&](std::string_view record) {
                decided() ? native->record(record, out) : keyword.record(record, out);
            });
    } else {
        passRecords(in, out, keyword);
    }
    files.commit();
}

// Whether an error of the pass whose kept bytes are converted may not be the
// one the pass gives on the decoded text: its reading's own (see
// OutputPlan::recordLimit).
bool readsAgainDecoded(const ScriptError& e);

// Runs one pass from `inPath` to `outPath` with a keyword type (see
// keywords.h): keyword.record(record, writer) for each record, except that
// runs of records without quotes may go to keyword.span(span, writer) at once
// (see RecordReader::nextSpan), which must do what record() would do with each
// of them. A CP932 input is read in its own bytes and handed to the keyword's
// CP932 form (Keyword::Cp932, which does the same on those bytes), a UTF-16
// one in its own units to its UTF-16 form (Keyword::Utf16, made with the byte
// order); a keyword type without such a form gets the input decoded to UTF-8.
// The output file is replaced only when the pass completes. A large input
// may be read on several threads (see runInChunks), with the same outcome.
// The CP932 form reads a CP932 input for an output in another encoding too
// when the plan says so (see planFor), the records it writes converted.
template <class Keyword>
void runRecordPass(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                   const Keyword& keyword) {
    const OutputPlan plan = planFor(ctx, keyword, outPath);
    if (runInChunks(ctx, inPath, outPath, keyword, plan)) return;
    bool readAgain = false;
    try {
        runRecordPassHere(ctx, inPath, outPath, keyword, plan, readAgain);
    } catch (const ScriptError& e) {
        if (!readAgain || !readsAgainDecoded(e)) throw;
        runRecordPassHere(ctx, inPath, outPath, keyword, plan.decoded(), readAgain);
    }
}

// "mrgdat": the records of the input, then those of each merge file in turn
// (several when MergeFile is a pattern), each read in its own encoding. The
// merge files' full names are formed only after the input has been read and
// closed.
void runMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              const std::function<std::vector<FileToRead>()>& mergePaths);

// "linmrg": the lines of the input, then those of each merge file, each line
// followed by the output's line end (the last line of either file too), as
// "lincpy" writes them; otherwise as runMerge.
void runLineMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                  const std::function<std::vector<FileToRead>()>& mergePaths);

// The same with one merge file, named by `mergePath`.
void runMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              const std::function<std::string()>& mergePath);
void runLineMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                  const std::function<std::string()>& mergePath);

}  // namespace quondel
