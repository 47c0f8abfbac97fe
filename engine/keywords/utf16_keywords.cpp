#include "engine/keywords/utf16_keywords.h"

#include "engine/encoding/text_encoding.h"
#include "engine/kernels/simd_utf16.h"

namespace quondel {

namespace {

using SearchText = Utf16Text::Search;

// Calls f(record) for each record of a span (see
// Utf16RecordReader::nextSpan): records end at a comma, CR or LF unit, and a
// CR LF pair ends one record.
template <class F>
void forEachRecord(std::string_view span, bool big, F&& f) {
    const char* p = span.data();
    const char* const e = p + span.size();
    while (p < e) {
        const char* d = simd16::findDelimiter(p, e, big);
        f(std::string_view(p, static_cast<std::size_t>(d - p)));
        p = d + 2;
        if (simd16::unitAt(d, big) == '\r' && p < e && simd16::unitAt(p, big) == '\n') p += 2;
    }
}

}  // namespace

void AffixKeyword::Utf16::record(std::string_view r, RecordWriter& out) const {
    affixRecord(r, a, side, out);
}

void AffixKeyword::Utf16::span(std::string_view s, RecordWriter& out) const {
    if (side != "F" && side != "B") return;
    forEachRecord(s, big, [&](std::string_view r) { affixRecord(r, a, side, out); });
}

}  // namespace quondel
