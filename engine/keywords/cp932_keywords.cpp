/*
 * Encodes the affix text to CP932 once, at construction, then joins it to records through
 * affixRecord and affixSpan without converting the records.
 */
#include "engine/keywords/cp932_keywords.h"

#include <memory>
#include <vector>

#include "engine/kernels/record_scan.h"
#include "engine/text/cp932_tables.h"
#include "engine/text/utf8.h"

namespace quondel {

AffixKeyword::Cp932::Cp932(const AffixKeyword& k) : side(k.side) {
    char32_t bad = 0;
    if (!encodeFromUtf8(Encoding::Cp932, k.a, a, bad)) badInA = bad;
}

void AffixKeyword::Cp932::record(std::string_view r, RecordWriter& out) const {
    // The side is tested too, because another side writes nothing and so must not report the
    // character.
    if (badInA != 0 && (side == "F" || side == "B")) out.unencodable(badInA, Encoding::Cp932);
    affixRecord(r, a, side, out);
}

void AffixKeyword::Cp932::span(std::string_view s, RecordWriter& out) const {
    if (badInA != 0 && (side == "F" || side == "B")) out.unencodable(badInA, Encoding::Cp932);
    affixSpan(s, a, side, out);
}

}  // namespace quondel
