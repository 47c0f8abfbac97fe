// The first lines of a file as text, for a dry run's preview of what a record
// read and wrote: decoded to UTF-8 by the run's own readers, each line with
// its line end, read as the run sees the file (an output it keeps in an
// unnamed temporary, or the file on the disk).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/encoding/text_encoding.h"
#include "engine/host/pass_report.h"

namespace quondel {

class FileView;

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
