// What each whole-line keyword does with a run of whole lines (see
// LineReader::next): "linsrc", "lincng", "lincpy" and "linwid", in UTF-8 and
// on CP932 text kept in its own bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/encoding/text_types.h"
#include "engine/encoding/width_forms.h"
#include "engine/writing/record_writer.h"

namespace quondel {

// Each whole-line keyword as one type, made from the two value registers:
// span() writes what the keyword gives for every line of a span, each line
// followed by the output's line end. `kSearches`: an empty ValueA is an
// error, reached before any file is opened. `kWritesValueB`: the keyword
// writes ValueB, which the output's encoding must then hold.

struct LineSearchKeyword {  // "linsrc": each line that holds `a`, once
    struct Cp932;
    static constexpr bool kSearches = true;
    static constexpr bool kWritesValueB = false;
    std::string_view a;
    LineSearchKeyword(std::string_view a, std::string_view /*b*/) : a(a) {}
    void span(std::string_view s, RecordWriter& out) const;
};

struct LineReplaceKeyword {  // "lincng": every line, each `a` replaced by `b`
    struct Cp932;
    static constexpr bool kSearches = true;
    static constexpr bool kWritesValueB = true;
    std::string_view a, b;
    LineReplaceKeyword(std::string_view a, std::string_view b) : a(a), b(b) {}
    void span(std::string_view s, RecordWriter& out) const;
};

struct LineCopyKeyword {  // "lincpy": every line as it is
    struct Cp932;
    static constexpr bool kSearches = false;
    static constexpr bool kWritesValueB = false;
    LineCopyKeyword(std::string_view /*a*/, std::string_view /*b*/) {}
    void span(std::string_view s, RecordWriter& out) const;
};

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

// The CP932 forms (see text_types.h): search texts found where a
// character begins, in every code of their characters; the file's bytes
// written as they are.

struct LineSearchKeyword::Cp932 {
    cp932text::SearchText a;
    static bool bringsText(const LineSearchKeyword&) { return false; }
    explicit Cp932(const LineSearchKeyword& k) : a(k.a) {}
    void span(std::string_view s, RecordWriter& out) const;
};

struct LineReplaceKeyword::Cp932 {
    cp932text::SearchText a;
    std::string b;
    char32_t badInB = 0;  // a character of b without a CP932 form
    static bool bringsText(const LineReplaceKeyword& k) { return !utf8::isAscii(k.b); }
    explicit Cp932(const LineReplaceKeyword& k);
    void span(std::string_view s, RecordWriter& out) const;
};

struct LineCopyKeyword::Cp932 {
    static bool bringsText(const LineCopyKeyword&) { return false; }
    explicit Cp932(const LineCopyKeyword&) {}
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
