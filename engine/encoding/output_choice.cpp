#include "engine/encoding/output_choice.h"

namespace quondel {

namespace {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool setOutEncoding(std::string_view value, OutputChoice& choice) {
    const std::string v = lowerAscii(value);
    struct Name {
        std::string_view text;
        Encoding encoding;
        bool mark;
    };
    static constexpr Name kNames[] = {
        {"utf-8", Encoding::Utf8, false},      {"utf-8-bom", Encoding::Utf8, true},
        {"cp932", Encoding::Cp932, false},     {"sjis", Encoding::Cp932, false},
        {"shift_jis", Encoding::Cp932, false}, {"utf-16le", Encoding::Utf16LE, true},
        {"utf-16be", Encoding::Utf16BE, true},
    };
    if (v.empty()) {
        choice.encoding.reset();
        choice.byteOrderMark = false;
        return true;
    }
    for (const Name& n : kNames)
        if (v == n.text) {
            choice.encoding = n.encoding;
            choice.byteOrderMark = n.mark;
            return true;
        }
    return false;
}

bool setInEncoding(std::string_view value, OutputChoice& choice) {
    OutputChoice named;
    if (!setOutEncoding(value, named)) return false;
    choice.inputEncoding = named.encoding;
    return true;
}

bool setOutLineEnd(std::string_view value, OutputChoice& choice) {
    const std::string v = lowerAscii(value);
    if (v.empty())
        choice.lineEnd.reset();
    else if (v == "crlf")
        choice.lineEnd = LineEnd::CRLF;
    else if (v == "lf")
        choice.lineEnd = LineEnd::LF;
    else if (v == "cr")
        choice.lineEnd = LineEnd::CR;
    else
        return false;
    return true;
}

}  // namespace quondel
