#include "script_error.h"

#include <utility>

namespace quondel {

ScriptError::ScriptError(ErrorKind kind, std::string message, std::string path)
    : kind_(kind), message_(std::move(message)), path_(std::move(path)) {
    rebuildWhat();
}

void ScriptError::setRecord(long scriptLine, std::string recordText) {
    scriptLine_ = scriptLine;
    recordText_ = std::move(recordText);
    rebuildWhat();
}

void ScriptError::rebuildWhat() {
    what_ = message_;
    if (!path_.empty()) what_ += ": " + path_;
    if (scriptLine_ > 0) what_ += " (" + recordText_ + ")";
}

std::string ScriptError::report() const {
    std::string r = message_;
    if (!path_.empty()) r += "\nファイル: " + path_;
    if (scriptLine_ > 0)
        r += "\nスクリプト " + std::to_string(scriptLine_) + " 行目: " + recordText_;
    return r;
}

}  // namespace quondel
