// What each processing keyword does with one record, and with a run of
// records at once, written once over the text the records are kept in (see
// text_types.h).
#pragma once

#include <string>
#include <string_view>

#include "engine/encoding/text_types.h"
#include "engine/writing/record_writer.h"

namespace quondel {

// True when `s` is exactly one character (code point) long.
bool isOneCharacter(std::string_view s);

// The script's two value registers, as a record keyword is made from them.
struct KeywordValues {
    std::string_view a, b;
};

// Each record keyword's action over a text type (see text_types.h), made from
// the value registers once a pass knows what the records are kept in:
// record() for one record, span() for a run of records (see
// RecordReader::nextSpan), which does what record() would do with each of
// them, skipping without splitting them out the records that cannot give
// output. `bringsText`: the keyword writes a text of the script's that is not
// ASCII, so the pass must know the input's encoding before it writes
// anything; a character of it that the records' form cannot hold is an error
// when it is first written, as it is for a decoded file.

// "strsrc": writes the record once for every position where `a` begins in it,
// overlapping occurrences included. An empty `a` begins at every character.
template <class Text>
struct SearchAction {
    Text text;
    typename Text::Search search;
    static bool bringsText(const KeywordValues&) { return false; }
    explicit SearchAction(const KeywordValues& v, Text t = {}) : text(t), search(v.a, text) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;

private:
    void writeOncePerMatch(std::string_view r, std::size_t at, RecordWriter& out) const;
};

// "strcng": for every occurrence of `a`, writes the record with that one
// occurrence replaced by `b`. An empty `a` puts `b` in front of each
// character.
template <class Text>
struct ReplaceAction {
    Text text;
    typename Text::Search search;
    ScriptText with;
    static bool bringsText(const KeywordValues& v) { return !utf8::isAscii(v.b); }
    explicit ReplaceAction(const KeywordValues& v, Text t = {})
        : text(t), search(v.a, text), with(text.encode(v.b)) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;

private:
    void writeEachReplacement(std::string_view r, std::size_t at, RecordWriter& out) const;
};

// "endsep": writes each piece that ends with the separator, separator
// included; the text after the last separator is dropped. A separator that
// is not one character gives nothing.
template <class Text>
struct CutAfterSeparatorsAction {
    Text text;
    typename Text::Search separator;
    bool oneCharacter;
    static bool bringsText(const KeywordValues&) { return false; }
    explicit CutAfterSeparatorsAction(const KeywordValues& v, Text t = {})
        : text(t), separator(v.a, text), oneCharacter(isOneCharacter(v.a)) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;

private:
    void cutAfter(std::string_view r, RecordWriter& out) const;
};

// "chrsep": writes the text strictly between the first and the second
// separator, when there are two. A separator that is not one character
// gives nothing.
template <class Text>
struct TextBetweenSeparatorsAction {
    Text text;
    typename Text::Search separator;
    bool oneCharacter;
    static bool bringsText(const KeywordValues&) { return false; }
    explicit TextBetweenSeparatorsAction(const KeywordValues& v, Text t = {})
        : text(t), separator(v.a, text), oneCharacter(isOneCharacter(v.a)) {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;

private:
    void textBetween(std::string_view r, RecordWriter& out) const;
};

// "strpls": `a` in front of the record when ValueB is "F", behind it when
// "B"; nothing for any other ValueB.
template <class Text>
struct AffixAction {
    Text text;
    ScriptText affix;
    bool front, back;
    static bool bringsText(const KeywordValues& v) { return !utf8::isAscii(v.a); }
    explicit AffixAction(const KeywordValues& v, Text t = {})
        : text(t), affix(text.encode(v.a)), front(v.b == "F"), back(v.b == "B") {}
    void record(std::string_view r, RecordWriter& out) const;
    void span(std::string_view s, RecordWriter& out) const;
};

// A record keyword as a pass takes it (see runRecordPass): made from the
// value registers, its action on UTF-8 records, and the same on CP932 bytes
// and on UTF-16 units.
template <template <class> class Action>
struct RecordKeyword : KeywordValues, Action<Utf8Text> {
    using Cp932 = Action<Cp932Text>;
    using Utf16 = Action<Utf16Text>;
    RecordKeyword(std::string_view a, std::string_view b)
        : KeywordValues{a, b}, Action<Utf8Text>(static_cast<const KeywordValues&>(*this)) {}
};

using SearchKeyword = RecordKeyword<SearchAction>;                                // "strsrc"
using ReplaceKeyword = RecordKeyword<ReplaceAction>;                              // "strcng"
using CutAfterSeparatorsKeyword = RecordKeyword<CutAfterSeparatorsAction>;        // "endsep"
using TextBetweenSeparatorsKeyword = RecordKeyword<TextBetweenSeparatorsAction>;  // "chrsep"
using AffixKeyword = RecordKeyword<AffixAction>;                                  // "strpls"

}  // namespace quondel
