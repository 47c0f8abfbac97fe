#include "preview_window.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QVBoxLayout>
#include <utility>

#include "controls.h"
#include "engine/text/display_text.h"

namespace quondel {

namespace {

enum Column {
    LineColumn,
    KeywordColumn,
    FilesColumn,
    ReadColumn,
    WrittenColumn,
    BytesColumn,
    FormColumn,
    LineEndColumn,
    ResultColumn,
    Columns
};

QString shown(const std::string& name) { return QString::fromStdString(displayText(name)); }

QString lineEndName(LineEnd le) {
    switch (le) {
        case LineEnd::CRLF: return QStringLiteral("CRLF");
        case LineEnd::CR: return QStringLiteral("CR");
        case LineEnd::LF: break;
    }
    return QStringLiteral("LF");
}

QString count(std::uint64_t n, const PassReport& r) {
    return QStringLiteral("%1 %2").arg(n).arg(r.countsLines ? QStringLiteral("行")
                                                            : QStringLiteral("レコード"));
}

// A pane for the lines of a file: read-only, in a font whose characters line
// up, and not wrapped, so that each line of the file is one line here.
QPlainTextEdit* makeLinesPane(QWidget* parent, const char* name) {
    auto* pane = named(new QPlainTextEdit(parent), name);
    pane->setReadOnly(true);
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return pane;
}

QTreeWidgetItem* recordItem(const PassReport& r, int index) {
    auto* item = new QTreeWidgetItem;
    item->setData(LineColumn, Qt::UserRole, index);
    item->setText(LineColumn, QString::number(r.scriptLine));
    item->setText(KeywordColumn, QString::fromStdString(r.keyword));
    if (r.keyword == "delete") {
        item->setText(FilesColumn, shown(r.input));
        item->setText(ResultColumn, QStringLiteral("削除 %1 個").arg(r.deleted.size()));
        for (const std::string& name : r.deleted) {
            auto* file = new QTreeWidgetItem(item);
            file->setData(LineColumn, Qt::UserRole, index);
            file->setText(FilesColumn, shown(name));
            file->setText(ResultColumn, QStringLiteral("削除"));
        }
        if (r.deleted.empty()) {
            auto* none = new QTreeWidgetItem(item);
            none->setData(LineColumn, Qt::UserRole, index);
            none->setText(FilesColumn, QStringLiteral("（該当するファイルはありません）"));
        }
        return item;
    }
    // A file of those a pattern matched: "[3/200] data/c.csv".
    QString files =
        r.fileCount > 0 ? QStringLiteral("[%1/%2] ").arg(r.file).arg(r.fileCount) : QString();
    files += shown(r.input);
    if (!r.merge.empty()) files += QStringLiteral(" + ") + shown(r.merge);
    item->setText(FilesColumn, files + QStringLiteral(" → ") + shown(r.output));
    item->setText(ReadColumn, count(r.recordsRead, r));
    item->setText(WrittenColumn, count(r.recordsWritten, r));
    item->setText(BytesColumn, QString::number(r.bytesWritten));
    item->setText(FormColumn, QString::fromLatin1(encodingName(r.encoding)) +
                                  (r.byteOrderMark ? QStringLiteral(" BOM 付き") : QString()));
    item->setText(LineEndColumn, lineEndName(r.lineEnd));
    item->setText(ResultColumn, r.replaced ? QStringLiteral("置換") : QStringLiteral("作成"));
    for (int c : {ReadColumn, WrittenColumn, BytesColumn})
        item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// "（先頭 3 行）", "（先頭 200 行、続きあり）".
QString extent(const TextPreview& p) {
    if (!p.read) return QString();
    return p.more ? QStringLiteral("（先頭 %1 行、続きあり）").arg(p.lines.size())
                  : QStringLiteral("（全 %1 行）").arg(p.lines.size());
}

}  // namespace

QString PreviewWindow::shownLines(const TextPreview& preview) {
    if (!preview.read) return QStringLiteral("（ファイルを読めません）");
    QString text;
    for (const std::string& line : preview.lines) {
        const QString decoded = QString::fromStdString(line);
        for (qsizetype i = 0; i < decoded.size(); ++i) {
            const char16_t u = decoded[i].unicode();
            if (u == '\r' && i + 1 < decoded.size() && decoded[i + 1] == '\n') {
                text += QChar(0x21B5);  // ↵
                ++i;
            } else if (u == '\n') {
                text += QChar(0x2193);  // ↓
            } else if (u == '\r') {
                text += QChar(0x2190);  // ←
            } else if ((u < 0x20 && u != '\t') || u == 0x7F) {
                text += QStringLiteral("[%1]").arg(int(u), 2, 16, QChar('0')).toUpper();
            } else {
                text += decoded[i];
            }
        }
        text += '\n';
    }
    if (preview.invalid)
        text +=
            QStringLiteral("（ここから先は文字コードに合わないバイトがあり、表示できません）\n");
    else if (preview.more)
        text += QStringLiteral("（以下省略）\n");
    else if (preview.lines.empty())
        text += QStringLiteral("（空のファイル）\n");
    text.chop(1);
    return text;
}

PreviewWindow::PreviewWindow(RunWorker::Outcome outcome, const QString& folder,
                             const QString& script, QWidget* owner)
    : QDialog(owner),
      summary(named(new QLabel(this), "summary")),
      records(named(new QTreeWidget(this), "records")),
      inputName(named(new QLabel(this), "inputName")),
      input(makeLinesPane(this, "input")),
      outputName(named(new QLabel(this), "outputName")),
      output(makeLinesPane(this, "output")),
      error(named(new QLabel(this), "error")),
      runButton(named(new QPushButton(QStringLiteral("実行"), this), "run")),
      closeButton(named(new QPushButton(QStringLiteral("閉じる"), this), "close")),
      reports_(std::move(outcome.records)) {
    setWindowTitle(QStringLiteral("試し実行の結果"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Nothing may change the folder or the script while the window stands
    // for them: 「実行」 runs what it shows.
    setWindowModality(Qt::ApplicationModal);
    resize(960, 600);

    int passes = 0, deleted = 0;
    for (const PassReport& r : reports_) {
        if (r.keyword == "delete")
            deleted += static_cast<int>(r.deleted.size());
        else
            ++passes;
    }
    summary->setText(
        QStringLiteral("試し実行のため、ファイルは何も作成・置換・削除していません"
                       "（処理 %1 件、削除 %2 個）。\n処理ディレクトリ：%3\nスクリプト：%4")
            .arg(passes)
            .arg(deleted)
            .arg(folder, script));
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

    records->setColumnCount(Columns);
    records->setHeaderLabels(
        {QStringLiteral("行"), QStringLiteral("処理"), QStringLiteral("入力 → 出力"),
         QStringLiteral("読み込み"), QStringLiteral("書き出し"), QStringLiteral("バイト"),
         QStringLiteral("文字コード"), QStringLiteral("改行"), QStringLiteral("結果")});
    records->setRootIsDecorated(true);
    records->setUniformRowHeights(true);
    records->setAllColumnsShowFocus(true);
    for (std::size_t i = 0; i < reports_.size(); ++i)
        records->addTopLevelItem(recordItem(reports_[i], static_cast<int>(i)));
    records->expandAll();
    // Each column as wide as its texts, with room to spare between them.
    for (int c = 0; c < Columns; ++c) {
        records->resizeColumnToContents(c);
        records->setColumnWidth(c, records->columnWidth(c) + 12);
    }
    records->header()->setStretchLastSection(false);
    records->header()->setSectionResizeMode(FilesColumn, QHeaderView::Stretch);

    error->setVisible(!outcome.error.isEmpty());
    error->setWordWrap(true);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error->setStyleSheet(QStringLiteral("color: #a00000;"));
    error->setText(
        QStringLiteral("エラーのため途中で止まりました。一覧はそれまでに実行した記録です。\n") +
        outcome.error);

    auto* panes = new QSplitter(Qt::Horizontal, this);
    for (auto [name, pane] : {std::pair{inputName, input}, std::pair{outputName, output}}) {
        auto* side = new QWidget(panes);
        auto* column = new QVBoxLayout(side);
        column->setContentsMargins(0, 0, 0, 0);
        name->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(name);
        column->addWidget(pane);
        panes->addWidget(side);
    }
    auto* parts = new QSplitter(Qt::Vertical, this);
    parts->addWidget(records);
    parts->addWidget(panes);
    parts->setStretchFactor(0, 1);
    parts->setStretchFactor(1, 2);
    parts->setSizes({180, 360});

    runButton->setAutoDefault(false);
    closeButton->setAutoDefault(false);
    closeButton->setDefault(true);
    auto* legend =
        named(new QLabel(QStringLiteral("改行の表示：↵ CRLF　↓ LF　← CR"), this), "legend");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(legend);
    buttons->addStretch();
    buttons->addWidget(runButton);
    buttons->addWidget(closeButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(summary);
    layout->addWidget(parts, 1);
    layout->addWidget(error);
    layout->addLayout(buttons);

    connect(records, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        showRecord(item ? item->data(LineColumn, Qt::UserRole).toInt() : -1);
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(runButton, &QPushButton::clicked, this, [this] {
        QDialog::close();
        emit runRequested();
    });

    // The first processing record, else the first record.
    QTreeWidgetItem* first = records->topLevelItem(0);
    for (int i = 0; i < records->topLevelItemCount(); ++i) {
        if (reports_[static_cast<std::size_t>(i)].keyword != "delete") {
            first = records->topLevelItem(i);
            break;
        }
    }
    if (first)
        records->setCurrentItem(first);
    else
        showRecord(-1);
    closeButton->setFocus();
}

void PreviewWindow::showRecord(int index) {
    if (index < 0 || index >= static_cast<int>(reports_.size())) {
        inputName->setText(QStringLiteral("入力"));
        outputName->setText(QStringLiteral("出力"));
        input->setPlainText(QString());
        output->setPlainText(QString());
        return;
    }
    const PassReport& r = reports_[static_cast<std::size_t>(index)];
    if (r.keyword == "delete") {
        inputName->setText(QStringLiteral("%1 行目 delete %2 で削除するファイル")
                               .arg(r.scriptLine)
                               .arg(shown(r.input)));
        QString names;
        for (const std::string& name : r.deleted) names += shown(name) + '\n';
        names.chop(1);
        input->setPlainText(names.isEmpty() ? QStringLiteral("（該当するファイルはありません）")
                                            : names);
        outputName->setText(QStringLiteral("出力"));
        output->setPlainText(QStringLiteral("（delete は何も書き出しません）"));
        return;
    }
    inputName->setText(QStringLiteral("入力：%1%2").arg(shown(r.input), extent(r.inputPreview)));
    outputName->setText(QStringLiteral("出力：%1%2").arg(shown(r.output), extent(r.outputPreview)));
    input->setPlainText(shownLines(r.inputPreview));
    output->setPlainText(shownLines(r.outputPreview));
}

}  // namespace quondel
