// The files a name with "*" or "?" in its last part stands for (the regular
// files of its folder that match, in byte order of their names), the output
// name each of them is written to, and the checks made on those outputs
// before any file is read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/files/file_identity.h"

namespace quondel {

class FileView;

// True when the last part of `name` (after its last "/") holds "*" or "?":
// the name is a pattern. Folders before it are always taken literally.
bool isFilePattern(std::string_view name);

struct MatchedFile {
    std::string name;       // as the script would write it: the pattern's folder part and the entry
    FileIdentity identity;  // of the file when it was listed
};

// The regular files in the folder of `dir + pattern` whose names match its
// last part (see wildcardMatch), in byte order of the names. Each entry is
// judged itself, as "delete" judges it: a symbolic link is never matched,
// even one to a regular file, nor is a folder or a special file. The folder
// is opened once and listed and checked through that descriptor. With a view
// (a dry run or a check), its outputs in that folder count as files and the
// files it hid do not. Throws ScriptError (file not found, naming the
// pattern) when no file matches.
std::vector<MatchedFile> matchFiles(const std::string& dir, const std::string& pattern,
                                    const FileView* view);

// Throws ScriptError naming `outFile` unless it is a form a record whose
// InFile is the pattern `inPattern` can write: a folder (it ends in "/"), or,
// when the pattern's last part holds one "*" and no "?", a name whose last
// part holds one "*" and no "?".
void requireOutputForm(const std::string& inPattern, const std::string& outFile);

// The output of each input matched by `inPattern`: in the folder `outFile`
// under the input's name, or `outFile` with its "*" standing for what the
// pattern's "*" matched. The form must have passed requireOutputForm().
std::vector<std::string> outputNames(const std::string& inPattern, const std::string& outFile,
                                     const std::vector<MatchedFile>& inputs);

// Throws ScriptError (its path empty), naming both files, when two outputs
// would be one file or an output would be one of the inputs or of the merge
// files (the same name after symbolic links, or the same file on disk).
// Outputs in a folder that does not exist yet are new files. Names are
// joined to `dir`; a view is consulted as matchFiles() does.
void checkOutputs(const std::string& dir, const std::vector<MatchedFile>& inputs,
                  const std::vector<std::string>& outputs, const FileView* view,
                  const std::vector<std::string>& mergeFiles = {});

// Throws ScriptError when the input opened for a listed file is not the file
// that was listed (the name was replaced meanwhile, by a link for one).
void requireListedFile(const FileIdentity& opened, const FileIdentity* listed,
                       const std::string& path);

}  // namespace quondel
