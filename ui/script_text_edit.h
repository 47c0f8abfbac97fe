// The text box of the script editor: a plain-text box with the line numbers
// beside it (the lines with findings marked), the findings' texts as each
// line's tooltip, and the keywords offered as the start of a record is typed.
#pragma once

#include <QMap>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <optional>

class QCompleter;

namespace quondel {

class ScriptTextEdit : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit ScriptTextEdit(QWidget* parent = nullptr);

    // The findings by line (0-based block number): their texts, and
    // whether any of them is a problem rather than a notice.
    struct LineFindings {
        QStringList texts;
        bool problem = false;
    };
    void setFindings(const QMap<int, LineFindings>& findings);
    const QMap<int, LineFindings>& findings() const { return findings_; }

    QCompleter* completer() const { return completer_; }

    // Paints the line-number area, called by it.
    void paintLineNumbers(QPaintEvent* event);
    int lineNumberWidth() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateMargin();
    void updateLineNumbers(const QRect& rect, int dy);
    void markFindings();
    // The letters typed from the start of the record up to the cursor; none
    // when the cursor is not in the first word of a record.
    std::optional<QString> recordPrefix() const;
    void insertCompletion(const QString& keyword);

    QWidget* const lineNumbers_;
    QCompleter* const completer_;
    QMap<int, LineFindings> findings_;
};

}  // namespace quondel
