// Colours a script as the runner reads it: each record (a comma or a line end
// ends one; a quoted record runs to its closing quote, over lines too) in the
// style of its keyword's kind, and records that are no keyword as comments.
#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace quondel {

class ScriptHighlighter : public QSyntaxHighlighter {
    Q_OBJECT

public:
    explicit ScriptHighlighter(QTextDocument* document);

protected:
    void highlightBlock(const QString& text) override;

private:
    // A record's style: 0 a comment, then the keyword kinds in their order.
    static int styleOf(const QString& text, int start);
    void formatRecord(int style, int start, int end, int keywordStart);

    QTextCharFormat keyword_[4];
    QTextCharFormat argument_[4];
};

}  // namespace quondel
