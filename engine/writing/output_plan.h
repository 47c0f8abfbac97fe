// What one pass reads and writes, decided once for the pass: the form of the
// text handed to the keyword (UTF-8, CP932 in its bytes, UTF-16 in its
// units) and the output's encoding, mark and line end.
#pragma once

#include <cstddef>
#include <optional>

#include "engine/encoding/output_choice.h"
#include "engine/encoding/text_encoding.h"
#include "engine/writing/record_writer.h"

namespace quondel {

// The forms of a pass's keyword besides its UTF-8 one.
struct KeywordForms {
    bool cp932 = false;  // reads CP932 in its own bytes
    bool utf16 = false;  // reads UTF-16 in its own units
    // The CP932 form writes nothing but the input's characters and ASCII:
    // what it writes, decoded, is what the UTF-8 form writes on the decoded
    // input, so the bytes may be kept for an output in another encoding too.
    bool cp932Converts = false;
};

// Made from the script's choice (otcode, otline) and the keyword's forms
// before the input is read. The input's encoding is not part of it: it may
// be decided late (while the text read is ASCII it stays open, and ASCII is
// the same text in every form), so each question takes the encoding that
// the part of the pass asking has decided.
class OutputPlan {
public:
    OutputPlan(const OutputChoice& choice, KeywordForms forms) : choice_(choice), forms_(forms) {}

    // Whether a CP932 input is read in its own bytes, for the keyword's
    // CP932 form: the output is to be the input's encoding, or CP932 itself,
    // or the form's output is converted as it is written (convertsKept).
    bool keepsCp932() const {
        return forms_.cp932 &&
               (!choice_.encoding || *choice_.encoding == Encoding::Cp932 || forms_.cp932Converts);
    }
    // Whether CP932 kept in its bytes is written in another encoding, by the
    // writer, record by record: only what is written is converted.
    bool convertsKept() const {
        return keepsCp932() && choice_.encoding && *choice_.encoding != Encoding::Cp932;
    }
    // The same plan with a CP932 input decoded as it is read, as the pass
    // whose kept bytes are converted is read again (see recordLimit).
    OutputPlan decoded() const {
        OutputPlan p = *this;
        p.forms_.cp932Converts = false;
        return p;
    }
    // The longest record a reader of an input in `input` (none: not decided
    // yet) takes, for a limit of `most` bytes of UTF-8: a third of it for
    // CP932 whose records are converted, since a record of CP932 is at most
    // three times as long in UTF-8. A record longer than that (or bytes that
    // are not CP932) has the pass read again decoded(), for the error and
    // its place to be that reading's.
    std::size_t recordLimit(std::size_t most, std::optional<Encoding> input) const {
        return convertsKept() && (!input || *input == Encoding::Cp932) ? most / 3 : most;
    }
    // Whether a UTF-16 input may be read in its own units (known at once
    // from its mark or the script, so asked before anything is read).
    bool mayKeepUtf16() const { return forms_.utf16; }
    // Whether an input in `input` is read in its units: UTF-16, and the
    // output in the same encoding.
    bool keepsUtf16(Encoding input) const {
        return forms_.utf16 && (input == Encoding::Utf16LE || input == Encoding::Utf16BE) &&
               (!choice_.encoding || *choice_.encoding == input);
    }

    // The text handed to the keyword (and to the writer) for an input in
    // `input`: its own bytes or units when kept, else UTF-8.
    Encoding textFor(Encoding input) const {
        if (input == Encoding::Cp932 && keepsCp932()) return Encoding::Cp932;
        return keepsUtf16(input) ? input : Encoding::Utf8;
    }

    // The output's encoding: the chosen one, else the input's.
    Encoding writtenFor(Encoding input) const { return choice_.encoding.value_or(input); }
    const std::optional<Encoding>& chosenEncoding() const { return choice_.encoding; }
    // Whether the output starts with a mark: the chosen encoding's, else the
    // input's (a file with a mark has its encoding from it).
    bool markFor(bool inputMark) const {
        return choice_.encoding ? choice_.byteOrderMark : inputMark;
    }
    // The output's line end: the chosen one, else the input's first.
    LineEnd lineEndFor(LineEnd inputFirst) const { return choice_.lineEnd.value_or(inputFirst); }
    // All three, and the text, for an input in `input` with mark `inputMark`.
    OutputFormat formatFor(Encoding input, bool inputMark) const {
        return {writtenFor(input), markFor(inputMark), textFor(input)};
    }

    // Whether the output's format waits for the input's encoding: the output
    // follows the input, or is CP932, whose text the input's decides (kept
    // bytes or UTF-8 to be encoded). Any other is UTF-8 or UTF-16 whatever
    // the input is.
    bool formatFollowsInput() const {
        return !choice_.encoding || *choice_.encoding == Encoding::Cp932;
    }

    // What the script chose: the input encoding it names goes to the reader.
    const OutputChoice& choice() const { return choice_; }

private:
    OutputChoice choice_;
    KeywordForms forms_;
};

}  // namespace quondel
