// Runs the loaded script once.
#pragma once

#include <cstdint>
#include <string>

#include "module1.h"

namespace quondel {

inline constexpr const char* kStatusRunning = "処理中";
inline constexpr const char* kStatusWaiting = "待機中";

struct RunProgress {
    long scriptLine = 0;      // line of the script record in progress
    std::string keyword;      // its keyword, e.g. "strsrc"
    std::string file;         // the input file being read (full name)
    std::uint64_t done = 0;   // bytes of that file read so far
    std::uint64_t total = 0;  // its size in bytes (0 when unknown)
};

// What the caller of a run supplies. The runner may call these from the
// thread it runs on; a host that runs it on a worker thread marshals them.
class RunHost {
public:
    virtual ~RunHost() = default;
    // The processing directory, asked for afresh at every open and delete.
    virtual std::string processingDirectory() = 0;
    // Shows a status text ("処理中" at the start, "待機中" at the end).
    virtual void showStatus(const std::string& text) = 0;
    // Called about once per block read (1 MiB) and when a pass starts.
    virtual void progress(const RunProgress& /*p*/) {}
    // Polled as often as progress; true stops the run with RunCancelled.
    virtual bool cancelRequested() { return false; }
};

// Runs records 1..ScriptCount. Throws ScriptError (with the script line and
// record attached) or RunCancelled; either way no later record runs and the
// pass in progress leaves its output file as it was. On an exception the
// status is left at "処理中"; the caller shows the error and sets "待機中".
void runScript(const Module1& module, RunHost& host);

}  // namespace quondel
