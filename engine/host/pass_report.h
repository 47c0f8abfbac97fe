// What one processing record or "delete" did: the files it read and wrote,
// the records and bytes, the files it removed, and the time it took. Filled
// only when the front end asks for reports (RunOptions::reportRecords).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/encoding/text_encoding.h"

namespace quondel {

// The most bytes of text a preview takes, whatever its lines (a file without
// line ends shows as one line cut there), so that a script of many records
// keeps its previews small.
inline constexpr std::size_t kPreviewMostBytes = std::size_t{64} << 10;

struct TextPreview {
    // Each line as UTF-8, ending in "\n", "\r\n" or "\r" as in the file; the
    // last line of a file that has no line end, or a line cut short, has none.
    std::vector<std::string> lines;
    bool more = false;     // the file goes on after these lines
    bool invalid = false;  // the file holds bytes its encoding cannot have there
    bool read = false;     // the file could be opened and read
};

struct PassReport {
    long scriptLine = 0;
    std::string keyword;
    // The names as the script gives them (empty when the keyword has none).
    std::string input, merge, output;
    // Records read from the input (and the merge file), records and bytes
    // written to the output.
    std::uint64_t recordsRead = 0;
    std::uint64_t recordsWritten = 0;
    std::uint64_t bytesWritten = 0;
    // The output's encoding, mark and line end.
    Encoding encoding = Encoding::Utf8;
    bool byteOrderMark = false;
    LineEnd lineEnd = LineEnd::LF;
    // The counts are of lines (a whole-line keyword), not records.
    bool countsLines = false;
    // The output replaced a file (else it was created).
    bool replaced = false;
    // For "delete": the files removed, as the pattern's folder and the name.
    std::vector<std::string> deleted;
    // For a record whose InFile is a pattern, which reports each file on its
    // own: the file's place among those matched (1-based) and their count.
    int file = 0;
    int fileCount = 0;
    // In a dry run with RunOptions::previewLines: the first lines of the
    // input as the record found it, and of the output it wrote.
    TextPreview inputPreview, outputPreview;
    // Wall-clock time of the record, in seconds.
    double seconds = 0;
};

}  // namespace quondel
