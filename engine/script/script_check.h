// Looks over a script without running it: what each record does, and what a run would trip on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/host/run_host.h"
#include "engine/script/loaded_script.h"

namespace quondel {

struct ScriptRecord {
    long line = 0;  // the script line on which the record begins
    std::string text;
};

// A script as read for a check: its first kMaxScriptRecords records, and how
// many it has in all (the rest are counted, not kept).
struct ScriptForCheck {
    std::vector<ScriptRecord> records;
    long recordCount = 0;
    long firstExcessLine = 0;  // the line of the first record over the limit, 0 when none
};

// Reads the script file `path` as the loader does (the same decoding and
// record-length limit, and the same ScriptError on failure), except that more
// than kMaxScriptRecords records is not an error.
ScriptForCheck readScriptForCheck(const std::string& path,
                                  std::size_t maxRecordBytes = kDefaultMaxRecordBytes);

// Reads `text` (UTF-8, as an editor holds a script) into records as a
// script file holding that text is read: the same records and lines, the
// same limits and errors.
ScriptForCheck scriptForCheckOfText(std::string_view text,
                                    std::size_t maxRecordBytes = kDefaultMaxRecordBytes);

// The records of a loaded script table.
ScriptForCheck scriptOf(const LoadedScript& module);

enum class FindingKind {
    LookAlikeKeyword,          // a line that looks like a keyword but is none
    ArgumentMissing,           // a parameter keyword or delete with nothing after it
    UnknownValue,              // otcode or otline with a value the output cannot take, linwid
                               // with no form or an unknown one
    RegisterEmpty,             // InFile, OutFile or MergeFile empty at a processing keyword
    EmptySearchText,           // strsrc, strcng, linsrc or lincng with an empty ValueA
    SeparatorNotOneCharacter,  // endsep or chrsep with a ValueA that is not one character
    OutputIsInput,             // a record's output is also its input (or merge file)
    InputMissing,              // an input or merge file that will not be there
    HardLinkedOutput,          // an existing output with other hard links
    NothingToDelete,           // a delete pattern that matches no file
    DeleteFails,               // a delete that matches a file it may not remove
    DeleteRemoves,             // a delete pattern and the files it removes (a notice)
    TooManyRecords,            // more records than a script may hold
    NothingActs,               // no record reads, writes or deletes a file
    StandardStream,            // standard input ("-") read a second time, or "delete -"
    PatternMatches,            // a pattern InFile or MergeFile and the files it matches (a notice)
    PatternMatchesNothing,     // a pattern InFile or MergeFile that matches no file
    OutputFormWrong,           // an OutFile a record with a pattern InFile cannot write
    OutputsCollide,            // a pattern's outputs that are one file, or one of its inputs
};

struct Finding {
    long line = 0;  // the script line of the record involved; 0 for the whole script
    FindingKind kind;
    std::string text;  // Japanese, names shown escaped; without the line
    // For DeleteRemoves and PatternMatches: the names, relative, as they are.
    std::vector<std::string> files;
    bool problem = true;  // false for a notice that is no fault

    // The finding as a user reads it: "3 行目「valuae」は…" (the text alone
    // for the whole script).
    std::string shown() const;
};

// A record that acts: its keyword, and its argument for the keywords that
// take one.
struct CheckedRecord {
    long line = 0;
    std::string keyword;
    bool hasArgument = false;
    std::string argument;
};

struct ScriptCheck {
    std::vector<CheckedRecord> records;
    std::vector<Finding> findings;  // in script order
    bool hasProblems() const;
};

// Walks the records as a run would, with the registers, against the files
// in `processingDirectory` (joined to the names as a run joins them) and the
// files the earlier records write or delete. Reads the folder, never
// changes it.
ScriptCheck checkScript(const ScriptForCheck& script, const std::string& processingDirectory);

// Only the look-alike keywords: records that are no keyword but whose first
// word, after any blanks, tabs or ideographic spaces, is five to seven
// letters (ASCII or full-width, either case) that are a keyword written
// another way or one edit from one (a letter changed, added or dropped, or two
// neighbours swapped), unless it is an English word a comment may begin with.
std::vector<Finding> lookAlikeKeywords(const ScriptForCheck& script);

// What a run of the script is warned of before it starts: the look-alike
// keywords, then a script in which no record reads, writes or deletes a file
// (an empty one included), with a hint when its records hold NUL characters,
// as those of a UTF-16 script without a byte-order mark do.
std::vector<Finding> runWarnings(const ScriptForCheck& script);

}  // namespace quondel
