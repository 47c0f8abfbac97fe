// The frame every processing keyword shares: open the input, open the output,
// hand each record to the keyword's action, close both.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "record_writer.h"
#include "runner.h"

namespace quondel {

struct PassContext {
    RunHost& host;
    long scriptLine;
    std::string keyword;
};

using RecordAction = std::function<void(std::string_view, RecordWriter&)>;

// Runs one pass from `inPath` to `outPath`. The output file is replaced only
// when the pass completes.
void runRecordPass(PassContext& ctx, const std::string& inPath, const std::string& outPath,
                   const RecordAction& action);

// "mrgdat": the records of the input, then those of the merge file. The merge
// file's full name is formed only after the input has been read and closed.
void runMerge(PassContext& ctx, const std::string& inPath, const std::string& outPath,
              const std::function<std::string()>& mergePath);

}  // namespace quondel
