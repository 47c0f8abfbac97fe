// Loads a script file into the script table.
#pragma once

#include <string>

#include "engine/host/run_host.h"
#include "engine/script/loaded_script.h"

namespace quondel {

// Reads every record of the script file `path` into `module`. On any failure
// (missing or unreadable file, undecodable bytes, more than 500 records, a
// record longer than `maxRecordBytes`) it throws ScriptError and leaves
// `module` exactly as it was.
void loadScript(LoadedScript& module, const std::string& path,
                std::size_t maxRecordBytes = kDefaultMaxRecordBytes);

}  // namespace quondel
