#include "engine/reading/text_preview.h"

#include <exception>

#include "engine/files/file_view.h"
#include "engine/files/input_file.h"
#include "engine/reading/decoding_reader.h"
#include "engine/text/script_error.h"

namespace quondel {

namespace {

// Where the line that starts at `from` ends (after its line end), or npos
// when no line end follows; a CR at the very end of `text` counts only once
// `ended` says no LF can follow it.
std::size_t lineEndAfter(const std::string& text, std::size_t from, bool ended) {
    const std::size_t at = text.find_first_of("\r\n", from);
    if (at == std::string::npos) return at;
    if (text[at] == '\n') return at + 1;
    if (at + 1 < text.size()) return text[at + 1] == '\n' ? at + 2 : at + 1;
    return ended ? at + 1 : std::string::npos;
}

TextPreview preview(const InputFile& file, std::optional<Encoding> encoding, std::size_t maxLines) {
    TextPreview p;
    p.read = true;
    std::string text;
    bool ended = false;
    try {
        constexpr std::size_t kBlock = std::size_t{16} << 10;
        DecodingReader reader(file, kBlock, false, false, encoding);
        std::vector<char> block(kBlock);
        std::size_t from = 0;
        while (p.lines.size() < maxLines) {
            const std::size_t end = lineEndAfter(text, from, ended);
            if (end != std::string::npos) {
                p.lines.push_back(text.substr(from, end - from));
                from = end;
                continue;
            }
            if (ended || text.size() >= kPreviewMostBytes) {
                // The last line without a line end, or a line cut short.
                if (from < text.size()) p.lines.push_back(text.substr(from));
                p.more = !ended;
                return p;
            }
            const std::size_t n = reader.fill(block.data(), block.size());
            if (n == 0)
                ended = true;
            else
                text.append(block.data(), n);  // whole characters: fill() splits none
        }
        // A line end taken last may leave nothing after it.
        p.more = from < text.size() || (!ended && reader.fill(block.data(), block.size()) > 0);
    } catch (const ScriptError&) {
        // Shown as far as it could be decoded; the lines decoded in the
        // failed block are lost with it.
        p.invalid = true;
    }
    return p;
}

}  // namespace

TextPreview previewKeptOutput(const FileView& view, const std::string& path, Encoding encoding,
                              std::size_t maxLines) {
    FileView::Found found;
    if (!view.lookUp(path, found) || !found.written || found.written->fd < 0) return {};
    try {
        const InputFile file(path, &view);
        return preview(file, encoding, maxLines);
    } catch (const std::exception&) {
        return {};
    }
}

TextPreview previewFile(const std::string& path, const FileView* view,
                        std::optional<Encoding> encoding, std::size_t maxLines) {
    if (path == kStandardInputPath) return {};
    try {
        const InputFile file(path, view);
        return preview(file, encoding, maxLines);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace quondel
