// Runs the loaded script once.
#pragma once

#include "engine/host/run_host.h"
#include "engine/script/keyword_registry.h"
#include "engine/script/loaded_script.h"

namespace quondel {

// What a run that went to its end did.
struct RunSummary {
    // The processing records run that the registry counts (see
    // KeywordSpec::counted): "delete", "linmrg" and the register records are not.
    int processingRecords = 0;
};

// Runs records 1..ScriptCount. Throws ScriptError (with the script line and
// record attached; any other std::exception, std::bad_alloc among them,
// becomes one) or RunCancelled; either way no later record runs and the
// pass in progress leaves its output file as it was. On an exception the
// status is left at "処理中"; the caller shows the error and sets "待機中".
RunSummary runScript(const LoadedScript& module, RunHost& host);

}  // namespace quondel
