#include "engine/text/script_error.h"

#include <utility>

#include "engine/text/display_text.h"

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
    if (!path_.empty()) what_ += ": " + displayText(path_);
    if (scriptLine_ > 0) what_ += " (" + displayText(recordText_) + ")";
}

std::string ScriptError::report() const {
    std::string r = message_;
    if (!path_.empty()) r += "\nファイル：" + displayText(path_);
    if (scriptLine_ > 0)
        r += "\nスクリプト " + std::to_string(scriptLine_) + " 行目：" + displayText(recordText_);
    return r;
}

}  // namespace quondel
