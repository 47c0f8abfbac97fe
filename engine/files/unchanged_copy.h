// Copying a file whose records all go out as they were read: no comma, no
// quoted record, every line end the output's own, UTF-8 text written as
// UTF-8. The bytes go from file to file inside the system, and are checked
// where they land.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/encoding/text_encoding.h"

namespace quondel {

class AtomicOutput;
class InputFile;

struct UnchangedCopyResult {
    bool copied = false;      // false: nothing is left of the attempt in the output
    std::uint64_t lines = 0;  // the records copied, each with its line end
    // The last record of the file when it has no line end (valid UTF-8, and
    // unchanged too): the caller writes it with the line end.
    std::string tail;
};

// Copies the bytes of `file` from `from` (after its mark) to its size when
// opened onto the end of `out` when every record of it would be written
// unchanged with line end `lineEnd` (see the file's opening note) and none is
// longer than `maxRecord`; with `copied` false and `out` as it was when a
// byte says otherwise or the system cannot copy between the two files (the
// caller then reads the file as it would have). The copy goes in slices of
// about `slice` bytes, `progress(offset)` called before each (it may throw to
// cancel); with `checkAside`, the check runs on a thread of its own beside
// the copy. Throws the error of InputFile::readAt for a file found shorter
// than when opened.
UnchangedCopyResult copyUnchanged(const InputFile& file, std::uint64_t from, AtomicOutput& out,
                                  LineEnd lineEnd, std::size_t maxRecord, std::size_t slice,
                                  bool checkAside,
                                  const std::function<void(std::uint64_t)>& progress);

// For tests: the call that copies (the system's copy_file_range by default).
extern ssize_t (*copyFileRangeCall)(int inFd, loff_t* inOffset, int outFd, loff_t* outOffset,
                                    std::size_t n, unsigned flags);

}  // namespace quondel
