// Runs the loaded script once.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "engine/host/run_host.h"
#include "engine/script/loaded_script.h"

namespace quondel {

// What a run that went to its end did.
struct RunSummary {
    // The processing records run: those that read an input and write an
    // output ("delete" and the parameter records are not counted).
    int processingRecords = 0;
};

// Runs records 1..ScriptCount. Throws ScriptError (with the script line and
// record attached; any other std::exception, std::bad_alloc among them,
// becomes one) or RunCancelled; either way no later record runs and the
// pass in progress leaves its output file as it was. On an exception the
// status is left at "処理中"; the caller shows the error and sets "待機中".
RunSummary runScript(const LoadedScript& module, RunHost& host);

// The keywords a run knows, in the order they are tried.
std::span<const std::string_view> scriptKeywords();

// What a keyword's record does: sets a value register or a file name
// (valuea, infile, ...), sets how a later pass reads or writes (otcode,
// otline, incode), or processes files.
enum class KeywordKind { Register, Parameter, Processing };

// The kind of a keyword of scriptKeywords(); none for any other text.
std::optional<KeywordKind> keywordKind(std::string_view keyword);

}  // namespace quondel
