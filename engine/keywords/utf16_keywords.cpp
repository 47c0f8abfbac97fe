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

// Calls f(record, at) for each record of a span that holds `text` (not
// empty, without a delimiter), with the offset of its first occurrence; the
// others are skipped unseen.
template <class F>
void forEachRecordHolding(std::string_view span, const SearchText& text, bool big, F&& f) {
    const char* p = span.data();
    const char* const e = p + span.size();
    while (p < e) {
        const char* hit = text.find(p, e);
        if (hit == e) return;
        const char* b = simd16::lastDelimiterEnd(p, hit, big);
        const char* d = simd16::findDelimiter(hit + text.size(), e, big);
        f(std::string_view(b, static_cast<std::size_t>(d - b)), static_cast<std::size_t>(hit - b));
        p = d + 2;
    }
}

// The length of the character that begins at r[p].
inline std::size_t characterAt(std::string_view r, std::size_t p, bool big) {
    return simd16::isHighSurrogate(simd16::unitAt(r.data() + p, big)) && p + 4 <= r.size() ? 4 : 2;
}

void textBetween(std::string_view r, const SearchText& separator, RecordWriter& out) {
    const std::size_t first = separator.find(r, 0);
    if (first == std::string_view::npos) return;
    const std::size_t from = first + separator.size();
    const std::size_t second = separator.find(r, from);
    if (second == std::string_view::npos) return;
    out.write(r.substr(from, second - from));
}

}  // namespace

void TextBetweenSeparatorsKeyword::Utf16::record(std::string_view r, RecordWriter& out) const {
    if (oneCharacter) textBetween(r, separator, out);
}

void TextBetweenSeparatorsKeyword::Utf16::span(std::string_view s, RecordWriter& out) const {
    if (!oneCharacter || separator.holdsDelimiter()) return;
    forEachRecordHolding(s, separator, big,
                         [&](std::string_view r, std::size_t) { textBetween(r, separator, out); });
}

void AffixKeyword::Utf16::record(std::string_view r, RecordWriter& out) const {
    affixRecord(r, a, side, out);
}

void AffixKeyword::Utf16::span(std::string_view s, RecordWriter& out) const {
    if (side != "F" && side != "B") return;
    forEachRecord(s, big, [&](std::string_view r) { affixRecord(r, a, side, out); });
}

}  // namespace quondel
