// What the script asks of every output: its encoding ("otcode") and its line
// end ("otline"), each left to the input when the script says nothing; and
// how every input is read ("incode"), detected when it says nothing.
#pragma once

#include <optional>
#include <string_view>

#include "engine/encoding/text_encoding.h"

namespace quondel {

struct OutputChoice {
    std::optional<Encoding> encoding;  // empty: the input's
    bool byteOrderMark = false;        // with `encoding`
    std::optional<LineEnd> lineEnd;    // empty: the input's first line end
    // Every input's encoding, the merge file's too; empty: each is detected.
    std::optional<Encoding> inputEncoding;
};

// Sets `choice`'s encoding from an "otcode" value in any letter case: "" for
// the input's, "utf-8", "utf-8-bom", "cp932" ("sjis", "shift_jis"),
// "utf-16le" or "utf-16be" (these two with a mark). False for any other value.
bool setOutEncoding(std::string_view value, OutputChoice& choice);

// The same for an "incode" value (the same names; the mark does not matter:
// one at the start is skipped either way), setting `choice.inputEncoding`.
bool setInEncoding(std::string_view value, OutputChoice& choice);

// The same for an "otline" value: "", "crlf", "lf" or "cr".
bool setOutLineEnd(std::string_view value, OutputChoice& choice);

}  // namespace quondel
