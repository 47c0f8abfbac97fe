#include "engine/keywords/cp932_keywords.h"

#include <memory>
#include <vector>

#include "engine/kernels/record_scan.h"
#include "engine/text/cp932_tables.h"
#include "engine/text/utf8.h"

namespace quondel {

namespace {

using cp932text::isLeadCapable;
using cp932text::SearchText;
using cp932text::startsCharacter;

// Calls f(record, at) for each record of a span that holds `needle` where a
// character begins (see forEachRecordHolding), with the first such offset.
template <class F>
inline void forEachRecordHoldingAtCharacter(std::string_view span, std::string_view needle, F&& f) {
    const char* const e = span.data() + span.size();
    const char* recordStart = span.data();
    const char* p = recordStart;
    while (p < e) {
        const char* hit = find(p, e, needle);
        if (hit == e) return;
        // The delimiters cannot be lead bytes: the count stops at them.
        if (!startsCharacter(span.data(), hit)) {
            p = hit + 1;
            continue;
        }
        const char* b = simd::lastDelimiterEnd(recordStart, hit);
        const char* d = simd::findDelimiter(hit + needle.size(), e);
        f(std::string_view(b, static_cast<std::size_t>(d - b)), static_cast<std::size_t>(hit - b));
        recordStart = p = d + 1;
    }
}

// Calls f(record, at) for each record of a span that holds `text`, where
// `text` is not empty and can be found.
template <class F>
inline void forEachRecordHoldingText(std::string_view span, const SearchText& text, F&& f) {
    if (holdsDelimiter(text.bytes())) return;  // only a quoted record can hold it
    if (!text.anyCode()) return forEachRecordHoldingAtCharacter(span, text.bytes(), f);
    forEachRecord(span, [&](std::string_view record) {
        const std::size_t at = text.find(record, 0);
        if (at != std::string_view::npos) f(record, at);
    });
}

void textBetween(std::string_view record, const SearchText& separator, RecordWriter& out) {
    const std::size_t first = separator.find(record, 0);
    if (first == std::string_view::npos) return;
    const std::size_t from = first + separator.size();
    const std::size_t second = separator.find(record, from);
    if (second == std::string_view::npos) return;
    out.write(record.substr(from, second - from));
}

// A separator below 0x40 is never the second byte of a pair: the byte scan
// of UTF-8 text serves.
bool isLowSingleByte(const SearchText& s) {
    return s.size() == 1 && static_cast<unsigned char>(s.bytes()[0]) < 0x40;
}

}  // namespace

void TextBetweenSeparatorsKeyword::Cp932::record(std::string_view r, RecordWriter& out) const {
    if (!oneCharacter || separator.never()) return;
    textBetween(r, separator, out);
}

void TextBetweenSeparatorsKeyword::Cp932::span(std::string_view s, RecordWriter& out) const {
    if (!oneCharacter || separator.never()) return;
    if (isLowSingleByte(separator)) return textBetweenSeparatorsInSpan(s, separator.bytes(), out);
    forEachRecordHoldingText(
        s, separator, [&](std::string_view r, std::size_t) { textBetween(r, separator, out); });
}

AffixKeyword::Cp932::Cp932(const AffixKeyword& k) : side(k.side) {
    char32_t bad = 0;
    if (!encodeFromUtf8(Encoding::Cp932, k.a, a, bad)) badInA = bad;
}

void AffixKeyword::Cp932::record(std::string_view r, RecordWriter& out) const {
    if (badInA != 0 && (side == "F" || side == "B")) out.unencodable(badInA, Encoding::Cp932);
    affixRecord(r, a, side, out);
}

void AffixKeyword::Cp932::span(std::string_view s, RecordWriter& out) const {
    if (badInA != 0 && (side == "F" || side == "B")) out.unencodable(badInA, Encoding::Cp932);
    affixSpan(s, a, side, out);
}

}  // namespace quondel
