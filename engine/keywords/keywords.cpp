#include "engine/keywords/keywords.h"

#include "engine/kernels/record_scan.h"
#include "engine/text/utf8.h"

namespace quondel {

namespace {

// Calls onSeparator(at) for each byte `sep` and onEnd(at) for each comma, CR
// or LF of a span, in order, in one scan.
template <class OnSeparator, class OnEnd>
inline void scanSeparators(std::string_view span, char sep, OnSeparator&& onSeparator,
                           OnEnd&& onEnd) {
    simd::forEachDelimiterOr(span.data(), span.data() + span.size(), sep, [&](const char* at) {
        if (*at == sep)
            onSeparator(at);
        else
            onEnd(at);
    });
}

// "chrsep" for a span and a separator of one byte that is never part of
// another character: one scan for it and the delimiters. A function of its
// own, so that the writer is inlined into its loop.
__attribute__((noinline)) void writeBetweenBytes(std::string_view span, char sep,
                                                 RecordWriter& out) {
    int seen = 0;  // separators in the record so far (2: done with it)
    const char* from = span.data();
    scanSeparators(
        span, sep,
        [&](const char* at) {
            if (seen == 0) {
                from = at + 1;
                seen = 1;
            } else if (seen == 1) {
                out.write(std::string_view(from, static_cast<std::size_t>(at - from)));
                seen = 2;
            }
        },
        [&](const char*) { seen = 0; });
}

// "endsep" likewise: each piece of a span that ends with the separator byte.
__attribute__((noinline)) void writeCutAfterBytes(std::string_view span, char sep,
                                                  RecordWriter& out) {
    const char* start = span.data();  // of the next piece
    scanSeparators(
        span, sep,
        [&](const char* at) {
            out.write(std::string_view(start, static_cast<std::size_t>(at + 1 - start)));
            start = at + 1;
        },
        [&](const char* at) { start = at + 1; });
}

}  // namespace

bool isOneCharacter(std::string_view s) {
    return !s.empty() && utf8::sequenceLength(static_cast<unsigned char>(s[0])) == s.size();
}

// For a record in which the search text (not empty) first begins at `at`.
template <class Text>
__attribute__((always_inline)) inline void SearchAction<Text>::writeOncePerMatch(
    std::string_view r, std::size_t at, RecordWriter& out) const {
    for (std::size_t p = at; p != std::string_view::npos; p = search.find(r, p + Text::kUnit))
        out.write(r);
}

template <class Text>
void SearchAction<Text>::record(std::string_view r, RecordWriter& out) const {
    if (r.empty() || search.never()) return;
    if (search.empty()) {
        for (std::size_t n = text.countCharacters(r); n > 0; --n) out.write(r);
        return;
    }
    writeOncePerMatch(r, search.find(r, 0), out);
}

// A record that gives output holds the search text; one without a comma, CR
// or LF in it cannot hold a text that has one.
template <class Text>
void SearchAction<Text>::span(std::string_view s, RecordWriter& out) const {
    if (search.never()) return;
    if (search.empty()) {
        text.forEachRecord(s, [&](std::string_view r) { record(r, out); });
        return;
    }
    search.forEachRecordHolding(
        s, [&](std::string_view r, std::size_t at) { writeOncePerMatch(r, at, out); });
}

// For a record in which the search text (not empty) first begins at `at`.
template <class Text>
__attribute__((always_inline)) inline void ReplaceAction<Text>::writeEachReplacement(
    std::string_view r, std::size_t at, RecordWriter& out) const {
    // Held here: the writer cannot change them, but the compiler cannot know.
    const std::string_view b = with.bytes;
    const std::size_t n = search.size();
    for (std::size_t p = at; p != std::string_view::npos; p = search.find(r, p + Text::kUnit))
        out.write(r.substr(0, p), b, r.substr(p + n));
}

// A character of `b` that the records' form cannot hold is an error at the
// first replacement, after the text in front of it.
template <class Text>
void ReplaceAction<Text>::record(std::string_view r, RecordWriter& out) const {
    if (r.empty() || search.never()) return;
    if (search.empty()) {
        if (with.bad != 0) out.unencodable(with.bad, text.encoding());
        for (std::size_t p = 0; p < r.size(); p += text.characterAt(r, p))
            out.write(r.substr(0, p), with.bytes, r.substr(p));
        return;
    }
    const std::size_t at = search.find(r, 0);
    if (with.bad != 0 && at != std::string_view::npos)
        out.unencodable(with.bad, text.encoding(), r.substr(0, at));
    writeEachReplacement(r, at, out);
}

template <class Text>
void ReplaceAction<Text>::span(std::string_view s, RecordWriter& out) const {
    if (search.never()) return;
    if (search.empty()) {
        text.forEachRecord(s, [&](std::string_view r) { record(r, out); });
        return;
    }
    search.forEachRecordHolding(s, [&](std::string_view r, std::size_t at) {
        if (with.bad != 0) out.unencodable(with.bad, text.encoding(), r.substr(0, at));
        writeEachReplacement(r, at, out);
    });
}

template <class Text>
void CutAfterSeparatorsAction<Text>::cutAfter(std::string_view r, RecordWriter& out) const {
    std::size_t start = 0;
    for (std::size_t p = separator.find(r, 0); p != std::string_view::npos;
         p = separator.find(r, start)) {
        const std::size_t end = p + separator.size();
        out.write(r.substr(start, end - start));
        start = end;
    }
}

template <class Text>
void CutAfterSeparatorsAction<Text>::record(std::string_view r, RecordWriter& out) const {
    if (!oneCharacter || separator.never()) return;
    cutAfter(r, out);
}

template <class Text>
void CutAfterSeparatorsAction<Text>::span(std::string_view s, RecordWriter& out) const {
    if (!oneCharacter || separator.never() || separator.holdsDelimiter()) return;
    if (separator.isOneByte()) return writeCutAfterBytes(s, separator.bytes()[0], out);
    separator.forEachRecordHolding(s, [&](std::string_view r, std::size_t) { cutAfter(r, out); });
}

template <class Text>
void TextBetweenSeparatorsAction<Text>::textBetween(std::string_view r, RecordWriter& out) const {
    const std::size_t first = separator.find(r, 0);
    if (first == std::string_view::npos) return;
    const std::size_t from = first + separator.size();
    const std::size_t second = separator.find(r, from);
    if (second == std::string_view::npos) return;
    out.write(r.substr(from, second - from));
}

template <class Text>
void TextBetweenSeparatorsAction<Text>::record(std::string_view r, RecordWriter& out) const {
    if (!oneCharacter || separator.never()) return;
    textBetween(r, out);
}

template <class Text>
void TextBetweenSeparatorsAction<Text>::span(std::string_view s, RecordWriter& out) const {
    if (!oneCharacter || separator.never() || separator.holdsDelimiter()) return;
    if (separator.isOneByte()) return writeBetweenBytes(s, separator.bytes()[0], out);
    separator.forEachRecordHolding(s,
                                   [&](std::string_view r, std::size_t) { textBetween(r, out); });
}

// A character of `a` that the records' form cannot hold is an error before
// anything is written.
template <class Text>
void AffixAction<Text>::record(std::string_view r, RecordWriter& out) const {
    if (!front && !back) return;
    if (affix.bad != 0) out.unencodable(affix.bad, text.encoding());
    if (front)
        out.write(affix.bytes, r);
    else
        out.write(r, affix.bytes);
}

template <class Text>
void AffixAction<Text>::span(std::string_view s, RecordWriter& out) const {
    if (!front && !back) return;
    if (affix.bad != 0) out.unencodable(affix.bad, text.encoding());
    if (front)
        text.forEachRecord(s, [&](std::string_view r) { out.write(affix.bytes, r); });
    else
        text.forEachRecord(s, [&](std::string_view r) { out.write(r, affix.bytes); });
}

template struct SearchAction<Utf8Text>;
template struct SearchAction<Cp932Text>;
template struct SearchAction<Utf16Text>;
template struct ReplaceAction<Utf8Text>;
template struct ReplaceAction<Cp932Text>;
template struct ReplaceAction<Utf16Text>;
template struct CutAfterSeparatorsAction<Utf8Text>;
template struct CutAfterSeparatorsAction<Cp932Text>;
template struct CutAfterSeparatorsAction<Utf16Text>;
template struct TextBetweenSeparatorsAction<Utf8Text>;
template struct TextBetweenSeparatorsAction<Cp932Text>;
template struct TextBetweenSeparatorsAction<Utf16Text>;
template struct AffixAction<Utf8Text>;
template struct AffixAction<Cp932Text>;
template struct AffixAction<Utf16Text>;

}  // namespace quondel
