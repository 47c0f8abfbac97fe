// What each whole-line keyword does with a run of whole lines (see
// LineReader::next): "linsrc", "lincng", "lincpy" and "linwid", in UTF-8 and
// on CP932 text kept in its own bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/encoding/text_types.h"
#include "engine/encoding/width_forms.h"
#include "engine/keywords/keywords.h"
#include "engine/writing/record_writer.h"

namespace quondel {

// Each whole-line keyword's action over a text type (see text_types.h),
// made from the value registers once a pass knows what the lines are kept
// in: span() writes what the keyword gives for every line of a span, each
// line followed by the output's line end. `bringsText` as for the record
// keywords (see keywords.h).

// "linsrc": each line that holds `a`, once.
template <class Text>
struct LineSearchAction {
    Text text;
    typename Text::Search search;
    static bool bringsText(const KeywordValues&) { return false; }
    explicit LineSearchAction(const KeywordValues& v, Text t = {}) : text(t), search(v.a, text) {}
    void span(std::string_view s, RecordWriter& out) const;
};

// "lincng": every line, each `a` replaced by `b`.
template <class Text>
struct LineReplaceAction {
    Text text;
    typename Text::Search search;
    ScriptText with;
    static bool bringsText(const KeywordValues& v) { return !utf8::isAscii(v.b); }
    explicit LineReplaceAction(const KeywordValues& v, Text t = {})
        : text(t), search(v.a, text), with(text.encode(v.b)) {}
    void span(std::string_view s, RecordWriter& out) const;
};

// "lincpy": every line as it is.
template <class Text>
struct LineCopyAction {
    static bool bringsText(const KeywordValues&) { return false; }
    explicit LineCopyAction(const KeywordValues&, Text = {}) {}
    void span(std::string_view s, RecordWriter& out) const;
};

// A whole-line keyword as a pass takes it (see runLinePass): made from the
// value registers, its action on UTF-8 lines and the same on CP932 bytes.
// `kSearches`: an empty ValueA is an error, reached before any file is
// opened. `kWritesValueB`: the keyword writes ValueB, which the output's
// encoding must then hold.
template <template <class> class Action, bool Searches, bool WritesValueB>
struct LineKeyword : KeywordValues, Action<Utf8Text> {
    using Cp932 = Action<Cp932Text>;
    static constexpr bool kSearches = Searches;
    static constexpr bool kWritesValueB = WritesValueB;
    LineKeyword(std::string_view a, std::string_view b)
        : KeywordValues{a, b}, Action<Utf8Text>(static_cast<const KeywordValues&>(*this)) {}
};

using LineSearchKeyword = LineKeyword<LineSearchAction, true, false>;   // "linsrc"
using LineReplaceKeyword = LineKeyword<LineReplaceAction, true, true>;  // "lincng"
using LineCopyKeyword = LineKeyword<LineCopyAction, false, false>;      // "lincpy"

struct LineWidthKeyword {  // "linwid": every line with the width forms of ValueA applied
    struct Cp932;
    static constexpr bool kSearches = false;
    static constexpr bool kWritesValueB = false;
    std::vector<width::Form> forms;  // read from ValueA (see width::parseForms)
    width::Forms passes;
    explicit LineWidthKeyword(const std::vector<width::Form>& forms)
        : forms(forms), passes(forms, width::Pass::Text::Utf8) {}
    void span(std::string_view s, RecordWriter& out) const;
};

// A character the forms do not change keeps its code, of the several CP932
// may have for it.
struct LineWidthKeyword::Cp932 {
    width::Forms passes;
    static bool bringsText(const LineWidthKeyword& k) { return width::widensAscii(k.forms); }
    explicit Cp932(const LineWidthKeyword& k) : passes(k.forms, width::Pass::Text::Cp932) {}
    void span(std::string_view s, RecordWriter& out) const;
};

}  // namespace quondel
