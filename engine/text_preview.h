// The first lines of a file as text, for a dry run's preview of what a record
// read and wrote: decoded to UTF-8 by the run's own readers, each line with
// its line end, read as the run sees the file (an output it keeps in an
// unnamed temporary, or the file on the disk).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "text_encoding.h"

namespace quondel {

class FileView;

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

// The first `maxLines` lines of the output that `view` keeps at `path`
// (symbolic links followed as the run follows them), written in `encoding`;
// nothing read when the view keeps no output there.
TextPreview previewKeptOutput(const FileView& view, const std::string& path, Encoding encoding,
                              std::size_t maxLines);

// The first `maxLines` lines of the regular file `path` as the run sees it
// (with `view`, an output kept there or nothing for a hidden file), in
// `encoding` or, without one, in the encoding detected as a run detects it.
// Anything that cannot be opened or read gives nothing read.
TextPreview previewFile(const std::string& path, const FileView* view,
                        std::optional<Encoding> encoding, std::size_t maxLines);

}  // namespace quondel
