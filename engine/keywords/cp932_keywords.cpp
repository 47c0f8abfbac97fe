#include "engine/keywords/cp932_keywords.h"

#include <memory>
#include <vector>

#include "engine/kernels/record_scan.h"
#include "engine/text/cp932_tables.h"
#include "engine/text/utf8.h"

namespace quondel {

namespace cp932text {

namespace {

// For each pair: the code iconv gives its character (0 for an invalid
// pair); and which code points more than one code reads as.
struct Codes {
    std::uint16_t preferred[65536];
    bool several[65536];
};

const Codes& codes() {
    static const std::unique_ptr<Codes> c = [] {
        const auto& t = cp932::tables();
        auto r = std::make_unique<Codes>();
        std::vector<unsigned char> seen(65536, 0);
        for (unsigned code = 0; code < 65536; ++code) {
            const std::uint16_t cp = t.pair[code];
            r->preferred[code] = cp == 0 ? 0 : t.encode[cp];
            if (cp != 0 && seen[cp] < 2) ++seen[cp];
        }
        for (unsigned cp = 0; cp < 65536; ++cp) r->several[cp] = seen[cp] > 1;
        return r;
    }();
    return *c;
}

}  // namespace

std::size_t countCharacters(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += isLeadCapable(s[i]) ? 2 : 1) ++n;
    return n;
}

SearchText::SearchText(std::string_view utf8) {
    const auto& t = cp932::tables();
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t cp = utf8::decodeAt(utf8, i);
        const std::uint16_t code = cp < 0x10000 ? t.encode[cp] : cp932::kUnmapped;
        // Only a code that reads back as the character can be in a file.
        const bool readsBack =
            code != cp932::kUnmapped && (code < 0x100 ? t.single[code] == cp : t.pair[code] == cp);
        if (!readsBack) {
            never_ = true;
            bytes_.clear();
            return;
        }
        if (code < 0x100) {
            bytes_ += static_cast<char>(code);
        } else {
            bytes_ += static_cast<char>(code >> 8);
            bytes_ += static_cast<char>(code & 0xFF);
            if (codes().several[cp]) anyCode_ = true;
        }
    }
}

// Every other code of a character is a pair too, so a form found is as long
// as the text, and its characters line up with the text's.
bool SearchText::matchesAt(std::string_view record, std::size_t at) const {
    if (record.size() - at < bytes_.size()) return false;
    const auto* r = reinterpret_cast<const unsigned char*>(record.data() + at);
    const auto* w = reinterpret_cast<const unsigned char*>(bytes_.data());
    const std::uint16_t* preferred = codes().preferred;
    for (std::size_t k = 0; k < bytes_.size();) {
        if (isLeadCapable(w[k])) {
            if (preferred[r[k] * 256u + r[k + 1]] != w[k] * 256u + w[k + 1]) return false;
            k += 2;
        } else {
            if (r[k] != w[k]) return false;
            ++k;
        }
    }
    return true;
}

std::size_t SearchText::find(std::string_view record, std::size_t from) const {
    // Also keeps the pointer arithmetic below within the record (an empty
    // record may have no data at all).
    if (from > record.size() || bytes_.size() > record.size() - from) return std::string_view::npos;
    const char* const b = record.data();
    const char* const e = b + record.size();
    if (!anyCode_) {
        for (const char* p = b + from; p + bytes_.size() <= e; ++p) {
            p = quondel::find(p, e, bytes_);
            if (p == e) break;
            if (startsCharacter(b, p)) return static_cast<std::size_t>(p - b);
        }
        return std::string_view::npos;
    }
    std::size_t i = from;
    if (i > 0 && i < record.size() && !startsCharacter(b, b + i)) ++i;
    for (; i + bytes_.size() <= record.size(); i += isLeadCapable(record[i]) ? 2 : 1)
        if (matchesAt(record, i)) return i;
    return std::string_view::npos;
}

}  // namespace cp932text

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

void writeOncePerMatch(std::string_view record, const SearchText& a, std::size_t at,
                       RecordWriter& out) {
    for (std::size_t p = at; p != std::string_view::npos; p = a.find(record, p + 1))
        out.write(record);
}

void writeEachReplacement(std::string_view record, const SearchText& a, std::string_view b,
                          std::size_t at, RecordWriter& out) {
    for (std::size_t p = at; p != std::string_view::npos; p = a.find(record, p + 1))
        out.write(record.substr(0, p), b, record.substr(p + a.size()));
}

void cutAfter(std::string_view record, const SearchText& separator, RecordWriter& out) {
    std::size_t start = 0;
    for (std::size_t p = separator.find(record, 0); p != std::string_view::npos;
         p = separator.find(record, start)) {
        const std::size_t end = p + separator.size();
        out.write(record.substr(start, end - start));
        start = end;
    }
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

void SearchKeyword::Cp932::record(std::string_view r, RecordWriter& out) const {
    if (r.empty() || a.never()) return;
    if (a.empty()) {
        for (std::size_t n = cp932text::countCharacters(r); n > 0; --n) out.write(r);
        return;
    }
    writeOncePerMatch(r, a, a.find(r, 0), out);
}

void SearchKeyword::Cp932::span(std::string_view s, RecordWriter& out) const {
    if (a.never()) return;
    if (a.empty()) {
        forEachRecord(s, [&](std::string_view r) { record(r, out); });
        return;
    }
    forEachRecordHoldingText(
        s, a, [&](std::string_view r, std::size_t at) { writeOncePerMatch(r, a, at, out); });
}

ReplaceKeyword::Cp932::Cp932(const ReplaceKeyword& k) : a(k.a) {
    char32_t bad = 0;
    if (!encodeFromUtf8(Encoding::Cp932, k.b, b, bad)) badInB = bad;
}

void ReplaceKeyword::Cp932::record(std::string_view r, RecordWriter& out) const {
    if (r.empty() || a.never()) return;
    if (badInB != 0 && !a.empty() && a.find(r, 0) != std::string_view::npos)
        out.unencodable(badInB, Encoding::Cp932, r.substr(0, a.find(r, 0)));
    if (badInB != 0 && a.empty()) out.unencodable(badInB, Encoding::Cp932);
    if (a.empty()) {
        for (std::size_t p = 0; p < r.size(); p += isLeadCapable(r[p]) ? 2 : 1)
            out.write(r.substr(0, p), b, r.substr(p));
        return;
    }
    writeEachReplacement(r, a, b, a.find(r, 0), out);
}

void ReplaceKeyword::Cp932::span(std::string_view s, RecordWriter& out) const {
    if (a.never()) return;
    if (a.empty()) {
        forEachRecord(s, [&](std::string_view r) { record(r, out); });
        return;
    }
    forEachRecordHoldingText(s, a, [&](std::string_view r, std::size_t at) {
        if (badInB != 0) out.unencodable(badInB, Encoding::Cp932, r.substr(0, at));
        writeEachReplacement(r, a, b, at, out);
    });
}

void CutAfterSeparatorsKeyword::Cp932::record(std::string_view r, RecordWriter& out) const {
    if (!oneCharacter || separator.never()) return;
    cutAfter(r, separator, out);
}

void CutAfterSeparatorsKeyword::Cp932::span(std::string_view s, RecordWriter& out) const {
    if (!oneCharacter || separator.never()) return;
    if (isLowSingleByte(separator)) return cutAfterSeparatorsInSpan(s, separator.bytes(), out);
    forEachRecordHoldingText(s, separator,
                             [&](std::string_view r, std::size_t) { cutAfter(r, separator, out); });
}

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
