// The frame every processing keyword shares: open the input, open the output,
// hand each record to the keyword's action, close both.
#pragma once

#include <functional>
#include <memory>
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
    PassFiles(PassContext& ctx, const std::string& inPath, const std::string& outPath);
    ~PassFiles();
    PassFiles(const PassFiles&) = delete;
    PassFiles& operator=(const PassFiles&) = delete;

    RecordReader& records() { return *records_; }
    RecordWriter& writer() { return *writer_; }
    // Writes what is buffered and puts the output file in place.
    void commit();

private:
    struct Open;
    std::unique_ptr<Open> open_;
    RecordReader* records_;
    RecordWriter* writer_;
};

// Runs one pass from `inPath` to `outPath` with a keyword type (see
// keywords.h): keyword.record(record, writer) for each record, except that
// runs of records without quotes may go to keyword.span(span, writer) at once
// (see RecordReader::nextSpan), which must do what record() would do with each
// of them. The output file is replaced only when the pass completes.
template <class Keyword>
void runRecordPass(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                   const Keyword& keyword) {
    PassFiles files(ctx, inPath, outPath);
    RecordReader& in = files.records();
    RecordWriter& out = files.writer();
    std::string_view text;
    for (;;) {
        if (in.nextSpan(text))
            keyword.span(text, out);
        else if (in.next(text))
            keyword.record(text, out);
        else
            break;
    }
    files.commit();
}

// "mrgdat": the records of the input, then those of the merge file. The merge
// file's full name is formed only after the input has been read and closed.
void runMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              const std::function<std::string()>& mergePath);

}  // namespace quondel
