// The context a pass runs in: the host, the options, the script record it
// runs for, and what the script chose for its output.
#pragma once

#include <string>

#include "engine/encoding/output_choice.h"
#include "engine/files/file_identity.h"
#include "engine/files/file_view.h"
#include "engine/host/pass_report.h"
#include "engine/host/run_host.h"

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
    // A dry run's files (see file_view.h); null in a real run.
    FileView* view = nullptr;
    // Filled with the pass's counts when the front end asks for them; the
    // records of spans are counted only then.
    PassReport* report = nullptr;
    // The encoding and line end the script chose for the output ("otcode",
    // "otline"); what it leaves open follows the input.
    OutputChoice output = {};
    // For a record whose InFile is a pattern: the file's place among those
    // it matched (1-based) and their count, and the identity the input had
    // when it was listed (the file opened must be that file).
    int file = 0;
    int fileCount = 0;
    const FileIdentity* listedInput = nullptr;
};

}  // namespace quondel
