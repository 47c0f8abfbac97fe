#include "engine/keywords/line_keywords.h"

#include "engine/kernels/line_scan.h"
#include "engine/kernels/record_scan.h"

namespace quondel {

namespace {

// True when the span's last line has no line end (the last of the file).
inline bool endsWithoutLineEnd(std::string_view s) { return !lines::isLineEnd(s.back()); }

// Writes text [p, e) of whole lines or pieces of lines, each line end in it
// turned into the output's. `same`: the span's line ends are the output's
// already, so the text goes out as it is.
inline void copyText(const char* p, const char* e, bool same, RecordWriter& out) {
    if (same) {
        if (p < e) out.writeText(std::string_view(p, static_cast<std::size_t>(e - p)));
        return;
    }
    while (p < e) {
        const char* d = lines::findLineEnd(p, e);
        if (d > p) out.writeText(std::string_view(p, static_cast<std::size_t>(d - p)));
        if (d == e) return;
        out.endLine();
        p = lines::pastLineEnd(d, e);
    }
}

// Every line of a span as it is.
inline void copyLines(std::string_view s, RecordWriter& out) {
    copyText(s.data(), s.data() + s.size(), lines::lineEndsAre(s, out.lineEnd()), out);
    if (endsWithoutLineEnd(s)) out.endLine();
}

// Calls f(line) for each line of the span [p, e) that holds `needle` (not
// empty, without CR or LF) at a place where `accept(hit)` holds; the other
// lines are skipped unseen. `lineFrom` is where the line of the next hit can
// begin at the earliest.
template <class Accept, class F>
inline void forEachLineHolding(std::string_view span, std::string_view needle, Accept&& accept,
                               F&& f) {
    const char* const e = span.data() + span.size();
    const char* lineFrom = span.data();
    const char* p = lineFrom;
    while (p < e) {
        const char* hit = find(p, e, needle);
        if (hit == e) return;
        if (!accept(hit)) {
            p = hit + 1;
            continue;
        }
        const char* b = lines::lastLineEndEnd(lineFrom, hit);
        const char* d = lines::findLineEnd(hit + needle.size(), e);
        f(std::string_view(b, static_cast<std::size_t>(d - b)));
        if (d == e) return;
        lineFrom = p = d + 1;
    }
}

// Every line of a span with each `a` that `accept(hit)` takes replaced by
// `b`, left to right; the search goes on after the text replaced. `b.bad`:
// the character of `b` that the output (in `e`) cannot hold, an error at the
// first replacement (after the text before it, so the error names its line).
template <class Accept>
inline void replaceInSpan(std::string_view s, std::string_view a, const ScriptText& b, Encoding e,
                          Accept&& accept, RecordWriter& out) {
    const bool same = lines::lineEndsAre(s, out.lineEnd());
    const char* const end = s.data() + s.size();
    const char* copied = s.data();  // the text before it is written
    const char* p = copied;
    for (;;) {
        const char* hit = find(p, end, a);
        if (hit == end) break;
        if (!accept(hit)) {
            p = hit + 1;
            continue;
        }
        copyText(copied, hit, same, out);
        if (b.bad != 0) out.unencodable(b.bad, e);
        out.writeText(b.bytes);
        copied = p = hit + a.size();
    }
    copyText(copied, end, same, out);
    if (endsWithoutLineEnd(s)) out.endLine();
}

// The same for a search text with several codes: line by line, each line
// searched with the text's own find().
template <class Search>
inline void replaceEachLine(std::string_view s, const Search& a, const ScriptText& b, Encoding e,
                            RecordWriter& out) {
    lines::forEachLine(s, [&](std::string_view line) {
        std::size_t from = 0;
        for (std::size_t at = a.find(line, 0); at != std::string_view::npos;
             at = a.find(line, from)) {
            out.writeText(line.substr(from, at - from));
            if (b.bad != 0) out.unencodable(b.bad, e);
            out.writeText(b.bytes);
            from = at + a.size();
        }
        out.writeText(line.substr(from));
        out.endLine();
    });
}

// Every line of a span with the width passes applied. What a pass writes in
// place of a character is never a line end, so one pass (the usual) goes
// over the span at once; several go line by line, each over what the one
// before made. A character the output cannot hold is an error before the
// text of its line is written.
void widenSpan(std::string_view s, const width::Forms& forms, RecordWriter& out) {
    auto check = [&out](const width::Out& o) {
        if (o.n == width::kUnencodable) [[unlikely]]
            out.unencodable(o.bad, Encoding::Cp932);
    };
    const auto& passes = forms.passes();
    if (passes.size() == 1) {
        const bool same = lines::lineEndsAre(s, out.lineEnd());
        passes[0].run(
            s.data(), s.data() + s.size(),
            [&](const char* b, const char* e) { copyText(b, e, same, out); },
            [&](const width::Out& o) {
                check(o);
                out.writeText(std::string_view(o.b, o.n));
            });
        if (endsWithoutLineEnd(s)) out.endLine();
        return;
    }
    std::string a, b;
    lines::forEachLine(s, [&](std::string_view line) {
        a.assign(line);
        for (const width::Pass& pass : passes) {
            b.clear();
            pass.run(
                a.data(), a.data() + a.size(),
                [&b](const char* p, const char* e) { b.append(p, e); },
                [&](const width::Out& o) {
                    check(o);
                    b.append(o.b, o.n);
                });
            a.swap(b);
        }
        out.writeText(a);
        out.endLine();
    });
}

}  // namespace

// An empty `a` never reaches a pass (see kSearches); the checks keep find()
// from an empty needle all the same.

template <class Text>
void LineSearchAction<Text>::span(std::string_view s, RecordWriter& out) const {
    if (search.never() || search.empty() || lines::holdsLineEnd(search.bytes())) return;
    if (search.anyCode()) {
        lines::forEachLine(s, [&](std::string_view line) {
            if (search.find(line, 0) != std::string_view::npos) out.write(line);
        });
        return;
    }
    // A line begins where a character begins: the span does, and CR and LF
    // are never part of another character.
    forEachLineHolding(
        s, search.bytes(), [&](const char* hit) { return text.startsCharacter(s.data(), hit); },
        [&out](std::string_view line) { out.write(line); });
}

template <class Text>
void LineReplaceAction<Text>::span(std::string_view s, RecordWriter& out) const {
    if (search.never() || search.empty() || lines::holdsLineEnd(search.bytes()))
        return copyLines(s, out);
    if (search.anyCode()) return replaceEachLine(s, search, with, text.encoding(), out);
    replaceInSpan(
        s, search.bytes(), with, text.encoding(),
        [&](const char* hit) { return text.startsCharacter(s.data(), hit); }, out);
}

template <class Text>
void LineCopyAction<Text>::span(std::string_view s, RecordWriter& out) const {
    copyLines(s, out);
}

template struct LineSearchAction<Utf8Text>;
template struct LineSearchAction<Cp932Text>;
template struct LineReplaceAction<Utf8Text>;
template struct LineReplaceAction<Cp932Text>;
template struct LineCopyAction<Utf8Text>;
template struct LineCopyAction<Cp932Text>;

void LineWidthKeyword::span(std::string_view s, RecordWriter& out) const {
    widenSpan(s, passes, out);
}

void LineWidthKeyword::Cp932::span(std::string_view s, RecordWriter& out) const {
    widenSpan(s, passes, out);
}

}  // namespace quondel
