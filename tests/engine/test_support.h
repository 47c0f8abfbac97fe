// Helpers for engine tests: a scratch folder, files in it, and script runs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/script/loaded_script.h"
#include "engine/script/runner.h"
#include "engine/text/script_error.h"

namespace quondel::testing {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }  // ends with "/"
    std::string operator/(const std::string& name) const { return path_ + name; }

    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Names in the folder, sorted, "." and ".." left out.
    std::vector<std::string> list() const;

private:
    std::string path_;
};

// A host that records the status texts and answers a fixed folder.
class RecordingHost : public RunHost {
public:
    explicit RecordingHost(std::string dir) : dir_(std::move(dir)) {}
    std::string processingDirectory() override { return dir_; }
    void showStatus(const std::string& text) override { statuses.push_back(text); }
    void progress(const RunProgress&) override { ++progressCalls; }
    bool cancelRequested() override { return cancelAfter >= 0 && progressCalls > cancelAfter; }
    RunOptions options() override { return runOptions; }

    std::vector<std::string> statuses;
    int progressCalls = 0;
    int cancelAfter = -1;  // cancel once progress was called more often than this
    RunOptions runOptions;

private:
    std::string dir_;
};

// Loads `scriptText` (written as a UTF-8 file "script.txt" in `dir`) and runs
// it against `dir` with `options`. Returns the error text, "" on success.
std::string runScriptText(const ScratchDir& dir, const std::string& scriptText,
                          const RunOptions& options = {});

// Loads `scriptText` from a file of its own, outside the host's folder, and
// runs it with `host`. Returns the error text, "" on success.
std::string runIn(const std::string& scriptText, RecordingHost& host);

// Splits a file's bytes into records with the engine's reader; `block` is the
// read size (and the size the record buffer starts with). Returns the
// records, or throws ScriptError.
std::vector<std::string> readRecords(const std::string& path, std::size_t block = 1 << 20,
                                     std::size_t maxRecordBytes = kDefaultMaxRecordBytes);

// Everything under a folder: relative path -> content ("<folder>" for folders,
// "-> target" for links, "<special file>" for pipes and the like,
// "<unreadable>" when it cannot be read; a large file as its size and a hash).
std::map<std::string, std::string> snapshot(const std::string& root);

// The whole content of a file (opened without blocking, so a named pipe
// gives nothing); false when it cannot be read.
bool readWhole(const std::string& path, std::string& content);

// Runs `body` in a child process as the user "nobody", which only root can
// become. `ran` is false, with the reason in `text`, when that is impossible;
// otherwise `text` is what `body` returned.
struct ChildOutcome {
    bool ran = false;
    std::string text;
};
ChildOutcome asNobody(const std::function<std::string()>& body);

// Converts `text` with the system's iconv (an independent reference).
std::string convert(const char* from, const char* to, const std::string& text);

}  // namespace quondel::testing
