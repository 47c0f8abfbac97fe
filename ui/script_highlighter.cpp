#include "script_highlighter.h"

#include <QColor>
#include <QFont>

#include "engine/script/runner.h"

namespace quondel {

namespace {

constexpr int kComment = 0;

// The block state: -1 outside a quoted record at the block's end, else the
// style of the quoted record that goes on into the next block.
constexpr int kOutside = -1;

}  // namespace

ScriptHighlighter::ScriptHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    // Comments, registers, parameters, processing.
    const QColor keywordColors[4] = {QColor(0x6a, 0x73, 0x7d), QColor(0x00, 0x5c, 0xc5),
                                     QColor(0x8a, 0x3f, 0xb8), QColor(0xb3, 0x1d, 0x28)};
    const QColor argumentColors[4] = {QColor(0x6a, 0x73, 0x7d), QColor(0x03, 0x2f, 0x62),
                                      QColor(0x5a, 0x28, 0x7a), QColor(0x24, 0x29, 0x2e)};
    for (int i = 0; i < 4; ++i) {
        keyword_[i].setForeground(keywordColors[i]);
        argument_[i].setForeground(argumentColors[i]);
        if (i != kComment) keyword_[i].setFontWeight(QFont::Bold);
    }
    keyword_[kComment].setFontItalic(true);
    argument_[kComment].setFontItalic(true);
}

int ScriptHighlighter::styleOf(const QString& text, int start) {
    const QString head = text.mid(start, 6);
    if (head.size() < 6) return kComment;
    const std::optional<KeywordKind> kind = keywordKind(head.toStdString());
    if (!kind) return kComment;
    return 1 + static_cast<int>(*kind);
}

void ScriptHighlighter::formatRecord(int style, int start, int end, int keywordStart) {
    if (end <= start) return;
    if (style == kComment || keywordStart < 0) {
        setFormat(start, end - start, style == kComment ? keyword_[kComment] : argument_[style]);
        return;
    }
    const int keywordEnd = std::min(end, keywordStart + 6);
    setFormat(start, keywordEnd - start, keyword_[style]);
    if (keywordEnd < end) setFormat(keywordEnd, end - keywordEnd, argument_[style]);
}

void ScriptHighlighter::highlightBlock(const QString& text) {
    const int n = static_cast<int>(text.size());
    int i = 0;
    int carried = previousBlockState();
    setCurrentBlockState(kOutside);
    while (i <= n) {
        const int start = i;
        int style;
        int keywordStart = -1;  // none in a record that began in an earlier block
        bool quoted;
        if (carried >= 0) {
            style = carried, quoted = true;
            carried = kOutside;
        } else if (i < n && text[i] == u'"') {
            quoted = true;
            keywordStart = i + 1;
            style = styleOf(text, keywordStart);
            ++i;
        } else {
            quoted = false;
            keywordStart = i;
            style = styleOf(text, i);
        }
        if (quoted) {
            // To the closing quote; a doubled quote stands for one.
            for (;;) {
                if (i >= n) {
                    formatRecord(style, start, n, keywordStart);
                    setCurrentBlockState(style);
                    return;
                }
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        }
        // What follows, up to the comma or the line end, belongs to the record.
        while (i < n && text[i] != u',') ++i;
        formatRecord(style, start, i, keywordStart);
        if (i >= n) return;
        ++i;  // the comma: the next record begins after it
    }
}

}  // namespace quondel
