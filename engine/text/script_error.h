// The one error type the engine raises, and the cancellation signal.
#pragma once

#include <exception>
#include <string>

namespace quondel {

enum class ErrorKind {
    FileNotFound,
    PathNotFound,
    FileAlreadyOpen,
    IsAFolder,
    AccessDenied,
    ReadFailed,
    InputShrank,  // the input became shorter while it was read
    WriteFailed,
    DeleteFailed,
    InvalidBytes,
    UnknownEncoding,
    Unencodable,
    ArgumentMissing,
    UnknownValue,
    RegisterEmpty,
    TooManyRecords,
    RecordTooLong,
    OutOfMemory,
    Unexpected,
};

// What failed (Japanese, the program's own words), the path involved, and
// where in the script it happened. `scriptLine` is 0 when the error is not
// tied to a script record (a failed load, for example).
class ScriptError : public std::exception {
public:
    ScriptError(ErrorKind kind, std::string message, std::string path);

    ErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    const std::string& path() const { return path_; }
    long scriptLine() const { return scriptLine_; }
    const std::string& recordText() const { return recordText_; }
    bool hasRecord() const { return scriptLine_ > 0; }

    // Attaches the script record being run when the error arose.
    void setRecord(long scriptLine, std::string recordText);

    // "what failed: path" (and " (record)" when a record is attached). The
    // path and the record are shown through displayText(), so that control
    // characters in them cannot reach a terminal; path() and recordText()
    // keep the bytes as they are.
    const char* what() const noexcept override { return what_.c_str(); }

    // A multi-line Japanese report for a message box (path and record shown
    // as in what()).
    std::string report() const;

private:
    void rebuildWhat();

    ErrorKind kind_;
    std::string message_;
    std::string path_;
    long scriptLine_ = 0;
    std::string recordText_;
    std::string what_;
};

// Thrown when the host asked the run to stop. The pass in progress leaves its
// output file as it was before the pass.
class RunCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace quondel
