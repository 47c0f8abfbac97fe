// The script table: the records of the last script loaded.
#pragma once

#include <array>
#include <string>

namespace quondel {

inline constexpr int kMaxScriptRecords = 500;

struct LoadedScript {
    // Entries 1..ScriptCount hold the records of the last script loaded, in
    // file order (UTF-8). Index 0 is never used. Entries above ScriptCount may
    // still hold records of an earlier, longer script; nothing reads them.
    std::array<std::string, kMaxScriptRecords + 1> ScriptLine;
    // The line of the script file on which each record begins (1-based).
    std::array<long, kMaxScriptRecords + 1> ScriptLineNumber{};
    int ScriptCount = 0;
};

}  // namespace quondel
