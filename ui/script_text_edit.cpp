#include "script_text_edit.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFontDatabase>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QTextBlock>
#include <QToolTip>

#include "engine/script/runner.h"

namespace quondel {

namespace {

class LineNumberArea : public QWidget {
public:
    explicit LineNumberArea(ScriptTextEdit* edit) : QWidget(edit), edit_(edit) {}
    QSize sizeHint() const override { return {edit_->lineNumberWidth(), 0}; }

protected:
    void paintEvent(QPaintEvent* event) override { edit_->paintLineNumbers(event); }

private:
    ScriptTextEdit* edit_;
};

const QColor kProblemLine(0xff, 0xeb, 0xe9);
const QColor kProblemMark(0xcf, 0x22, 0x2e);
const QColor kNoticeLine(0xdd, 0xf4, 0xff);
const QColor kNoticeMark(0x09, 0x69, 0xda);

}  // namespace

ScriptTextEdit::ScriptTextEdit(QWidget* parent)
    : QPlainTextEdit(parent),
      lineNumbers_(new LineNumberArea(this)),
      completer_(new QCompleter(this)) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(std::max(font.pointSize(), 11));
    setFont(font);

    QStringList names;
    for (std::string_view name : scriptKeywords())
        names << QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    names.sort();
    completer_->setModel(new QStringListModel(names, completer_));
    completer_->setModelSorting(QCompleter::CaseSensitivelySortedModel);
    completer_->setCaseSensitivity(Qt::CaseInsensitive);
    completer_->setCompletionMode(QCompleter::PopupCompletion);
    completer_->setWidget(this);
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this,
            &ScriptTextEdit::insertCompletion);

    connect(this, &QPlainTextEdit::blockCountChanged, this, &ScriptTextEdit::updateMargin);
    connect(this, &QPlainTextEdit::updateRequest, this, &ScriptTextEdit::updateLineNumbers);
    updateMargin();
}

int ScriptTextEdit::lineNumberWidth() const {
    int digits = 1;
    for (int max = std::max(1, blockCount()); max >= 10; max /= 10) ++digits;
    return 12 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 3);
}

void ScriptTextEdit::updateMargin() { setViewportMargins(lineNumberWidth(), 0, 0, 0); }

void ScriptTextEdit::updateLineNumbers(const QRect& rect, int dy) {
    if (dy)
        lineNumbers_->scroll(0, dy);
    else
        lineNumbers_->update(0, rect.y(), lineNumbers_->width(), rect.height());
    if (rect.contains(viewport()->rect())) updateMargin();
}

void ScriptTextEdit::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    const QRect r = contentsRect();
    lineNumbers_->setGeometry(QRect(r.left(), r.top(), lineNumberWidth(), r.height()));
}

void ScriptTextEdit::paintLineNumbers(QPaintEvent* event) {
    QPainter painter(lineNumbers_);
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    QTextBlock block = firstVisibleBlock();
    int number = block.blockNumber();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    const int width = lineNumbers_->width();
    while (block.isValid() && top <= event->rect().bottom()) {
        if (block.isVisible() && bottom >= event->rect().top()) {
            const auto found = findings_.constFind(number);
            QFont font = painter.font();
            font.setBold(found != findings_.constEnd());
            painter.setFont(font);
            if (found != findings_.constEnd()) {
                const QColor mark = found->problem ? kProblemMark : kNoticeMark;
                painter.fillRect(0, top, width, bottom - top,
                                 found->problem ? kProblemLine : kNoticeLine);
                painter.fillRect(0, top, 3, bottom - top, mark);
                painter.setPen(mark);
            } else {
                painter.setPen(palette().color(QPalette::PlaceholderText));
            }
            painter.drawText(0, top, width - 6, fontMetrics().height(), Qt::AlignRight,
                             QString::number(number + 1));
        }
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
        ++number;
    }
}

void ScriptTextEdit::setFindings(const QMap<int, LineFindings>& findings) {
    findings_ = findings;
    markFindings();
    lineNumbers_->update();
}

void ScriptTextEdit::markFindings() {
    QList<QTextEdit::ExtraSelection> marks;
    for (auto it = findings_.constBegin(); it != findings_.constEnd(); ++it) {
        const QTextBlock block = document()->findBlockByNumber(it.key());
        if (!block.isValid()) continue;
        QTextEdit::ExtraSelection line;
        line.cursor = QTextCursor(block);
        line.format.setBackground(it->problem ? kProblemLine : kNoticeLine);
        line.format.setProperty(QTextFormat::FullWidthSelection, true);
        marks << line;
        if (block.length() > 1) {
            QTextEdit::ExtraSelection text;
            text.cursor = QTextCursor(block);
            text.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            text.format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
            text.format.setUnderlineColor(it->problem ? kProblemMark : kNoticeMark);
            marks << text;
        }
    }
    setExtraSelections(marks);
}

bool ScriptTextEdit::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int line = cursorForPosition(help->pos()).blockNumber();
        const auto found = findings_.constFind(line);
        if (found != findings_.constEnd())
            QToolTip::showText(help->globalPos(), found->texts.join(QLatin1Char('\n')), viewport());
        else
            QToolTip::hideText();
        return true;
    }
    return QPlainTextEdit::viewportEvent(event);
}

std::optional<QString> ScriptTextEdit::recordPrefix() const {
    const QTextCursor cursor = textCursor();
    const QString before = cursor.block().text().left(cursor.positionInBlock());
    int start = static_cast<int>(before.size());
    while (start > 0 && before[start - 1].isLetter() && before[start - 1].unicode() < 0x80) --start;
    if (start > 0 && before[start - 1] != u',') return std::nullopt;
    return before.mid(start);
}

void ScriptTextEdit::insertCompletion(const QString& keyword) {
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor,
                        static_cast<int>(recordPrefix().value_or(QString()).size()));
    cursor.insertText(keyword);
    setTextCursor(cursor);
}

void ScriptTextEdit::keyPressEvent(QKeyEvent* event) {
    QAbstractItemView* popup = completer_->popup();
    if (popup->isVisible()) {
        switch (event->key()) {
            case Qt::Key_Enter:
            case Qt::Key_Return:
            case Qt::Key_Escape:
            case Qt::Key_Tab:
            case Qt::Key_Backtab: event->ignore(); return;  // the completer takes them
            default: break;
        }
    }
    const bool asked = event->key() == Qt::Key_Space && (event->modifiers() & Qt::ControlModifier);
    if (!asked) QPlainTextEdit::keyPressEvent(event);

    const std::optional<QString> prefix = recordPrefix();
    const bool typing = !event->text().isEmpty() && event->text()[0].isLetter();
    if (!prefix || (!asked && (!typing || prefix->isEmpty()))) {
        popup->hide();
        return;
    }
    completer_->setCompletionPrefix(*prefix);
    // A keyword written out in full needs nothing more.
    if (completer_->completionCount() == 0 ||
        (completer_->completionCount() == 1 && completer_->currentCompletion() == *prefix)) {
        popup->hide();
        return;
    }
    popup->setCurrentIndex(completer_->completionModel()->index(0, 0));
    QRect where = cursorRect();
    where.translate(viewportMargins().left(), 0);
    where.setWidth(popup->sizeHintForColumn(0) + popup->verticalScrollBar()->sizeHint().width() +
                   8);
    completer_->complete(where);
}

}  // namespace quondel
