// The keywords a script knows, each described once: its name, what its
// argument is, the registers it reads, what their empty values mean and the
// pass it runs. The runner, the check, the editor and the tests read it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/encoding/output_choice.h"

namespace quondel {

struct PassContext;

// What a keyword's record does: sets a value register or a file name
// (valuea, infile, ...), sets how a later pass reads or writes (otcode,
// otline, incode), or processes files.
enum class KeywordKind { Register, Parameter, Processing };

// The registers of a run, in the order a processing keyword requires its
// file registers (the first empty one is the one named).
enum class ScriptRegister {
    None,
    ValueA,
    ValueB,
    InFile,
    OutFile,
    MergeFile,
    OutEncoding,
    OutLineEnd,
    InEncoding,
};

// A set of registers, one bit each.
constexpr unsigned registerBit(ScriptRegister r) { return 1u << static_cast<unsigned>(r); }

// The register's name as the error texts give it ("InFile").
const char* registerName(ScriptRegister r);

// What the rest of a record after its keyword is.
enum class KeywordArgument {
    None,      // not read
    Required,  // the value the record sets; the keyword alone stops the run
    Optional,  // the value the record sets; the keyword alone empties the register
};

// What an empty or unfit ValueA does at a processing keyword. An empty file
// register it reads always stops the run before any file is opened.
enum class ValueAUse {
    Free,               // any value will do, or ValueA is not read
    EachCharacter,      // an empty one is found before every character
    EachCharacterAndB,  // the same, each time with ValueB put in front
    OneCharacter,       // a value that is not one character writes nothing
    SearchText,         // an empty one stops the run before any file is opened
    WidthForms,         // no form or an unknown one stops the run likewise
};

// The pass a processing keyword runs.
enum class KeywordPass {
    None,       // a register keyword's record runs no pass
    Delete,     // deletes the files its argument names
    Record,     // record by record, from InFile to OutFile
    Line,       // line by line
    Merge,      // InFile's records, then MergeFile's
    LineMerge,  // InFile's lines, then MergeFile's
};

// Whether the pass can read a large input in chunks on several threads (it
// still takes one where the options, the input's encoding or its form ask
// for it, see parallel_pass.h). A record or line keyword's entry must say
// what its type allows, or the registry does not build.
enum class KeywordThreads { One, Chunks };

// The text registers of a run, as the runner and the check keep them; empty
// at the start of every run.
struct ScriptRegisters {
    std::string ValueA, ValueB, InFile, OutFile, MergeFile;
    std::string OutEncoding, OutLineEnd, InEncoding;

    // The register `r` (not ScriptRegister::None).
    std::string& operator[](ScriptRegister r);
    const std::string& operator[](ScriptRegister r) const {
        return const_cast<ScriptRegisters&>(*this)[r];
    }
};

// A record or line keyword's pass over `in` into `out`, with the values of
// ValueA and ValueB.
using KeywordAction = void (*)(PassContext& ctx, const std::string& in, const std::string& out,
                               const std::string& valueA, const std::string& valueB);

struct KeywordSpec {
    std::string_view name;
    KeywordKind kind;
    KeywordArgument argument = KeywordArgument::None;
    ScriptRegister sets = ScriptRegister::None;  // the register the argument goes to
    unsigned reads = 0;                          // registerBit()s of the registers a pass reads
    ValueAUse valueA = ValueAUse::Free;
    KeywordPass pass = KeywordPass::None;
    KeywordThreads threads = KeywordThreads::One;
    // For KeywordPass::Record and Line.
    KeywordAction action = nullptr;
    // For the Parameter keywords: takes the argument into the output choice
    // (false for a value the output cannot take), and the values it accepts.
    bool (*setOutput)(std::string_view, OutputChoice&) = nullptr;
    const char* accepted = nullptr;
    // Counted in RunSummary::processingRecords.
    bool counted = false;

    bool readsRegister(ScriptRegister r) const { return (reads & registerBit(r)) != 0; }
};

// Every keyword, in the order they are tried; the first match wins.
std::span<const KeywordSpec> keywordRegistry();

// The keyword a record begins with (its first six characters); null for none.
const KeywordSpec* keywordOf(std::string_view record);

// The keyword whose record sets `r` ("infile" for InFile); null for none.
const KeywordSpec* setterOf(ScriptRegister r);

// The keywords a run knows, in the order they are tried.
std::span<const std::string_view> scriptKeywords();

// The kind of a keyword of scriptKeywords(); none for any other text.
std::optional<KeywordKind> keywordKind(std::string_view keyword);

}  // namespace quondel
