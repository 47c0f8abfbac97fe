// The frame every processing keyword shares: open the input, open the output,
// hand each record to the keyword's action, close both.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "record_reader.h"
#include "record_writer.h"
#include "run_host.h"

namespace quondel {

struct PassContext {
    RunHost& host;
    const RunOptions& options;
    long scriptLine;
    std::string keyword;
    int record = 0;       // the record's place in the script table (1-based)
    int recordCount = 0;  // records in the script table
    // The keyword writes only the input's text and ASCII of its own: the
    // output's encoding may then be decided as late as the input's.
    bool writesOnlyAscii = false;
};

// The input and the output file of one pass, open.
class PassFiles {
public:
    // `keepCp932`: a CP932 input is read in its own bytes (see
    // DecodingReader::textEncoding), and written out as it is.
    PassFiles(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              bool keepCp932 = false);
    ~PassFiles();
    PassFiles(const PassFiles&) = delete;
    PassFiles& operator=(const PassFiles&) = delete;

    RecordReader& records() { return *records_; }
    RecordWriter& writer() { return *writer_; }
    DecodingReader& source() { return *source_; }
    // Writes what is buffered and puts the output file in place.
    void commit();

private:
    struct Open;
    std::unique_ptr<Open> open_;
    RecordReader* records_;
    RecordWriter* writer_;
    DecodingReader* source_;
};

// Runs the pass on several threads when the options allow it and the input is
// large enough; false when it is to run on this thread (see parallel_pass.h).
template <class Keyword>
bool runInChunks(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                 const Keyword& keyword);

// Runs one pass from `inPath` to `outPath` with a keyword type (see
// keywords.h): keyword.record(record, writer) for each record, except that
// runs of records without quotes may go to keyword.span(span, writer) at once
// (see RecordReader::nextSpan), which must do what record() would do with each
// of them. A CP932 input is read in its own bytes and handed to the keyword's
// CP932 form (Keyword::Cp932, which does the same on those bytes). The output
// file is replaced only when the pass completes. A large input may be read
// on several threads (see runInChunks), with the same outcome.
template <class Keyword>
void runRecordPass(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                   const Keyword& keyword) {
    if (runInChunks(ctx, inPath, outPath, keyword)) return;
    PassFiles files(ctx, inPath, outPath, true);
    RecordReader& in = files.records();
    RecordWriter& out = files.writer();
    DecodingReader& source = files.source();
    // The records read before the encoding is known are ASCII, the same to
    // both forms, but a text of the script's is not: decide first.
    if (Keyword::Cp932::bringsText(keyword)) source.encoding();
    std::optional<typename Keyword::Cp932> native;  // made once the text is CP932
    std::string_view text;
    for (;;) {
        const bool span = in.nextSpan(text);
        if (!span && !in.next(text)) break;
        // Asked after the text is read: the reader decides the encoding at
        // the first byte that is not ASCII.
        if (!native && source.textEncoding() == Encoding::Cp932) native.emplace(keyword);
        if (native)
            span ? native->span(text, out) : native->record(text, out);
        else
            span ? keyword.span(text, out) : keyword.record(text, out);
    }
    files.commit();
}

// "mrgdat": the records of the input, then those of the merge file. The merge
// file's full name is formed only after the input has been read and closed.
void runMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              const std::function<std::string()>& mergePath);

}  // namespace quondel

#include "parallel_pass.h"  // runInChunks
