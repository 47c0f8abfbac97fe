/*
 * Edits one script file: openFile() decodes it to lines separated by LF, and save() encodes those
 * lines back with the encoding, mark and line end remembered from reading. Each change restarts a
 * timer whose end runs checkNow(), which fills the findings list and marks the lines. A stamp of
 * the file, taken on reading and after each save, tells save() whether something else has changed
 * it meanwhile. An empty path_ stands for a script without a file, and save() then asks for a
 * name. After a save the main window reloads the script if it has the same file loaded.
 */
#include "script_editor.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cstdint>
#include <exception>

#include "controls.h"
#include "engine/files/atomic_output.h"
#include "engine/files/input_file.h"
#include "engine/reading/decoding_reader.h"
#include "engine/text/script_error.h"
#include "file_names.h"
#include "form1.h"
#include "program.h"
#include "script_highlighter.h"

namespace quondel {

namespace {

// Counted from the latest change, since each change starts the timer again; steady typing
// therefore puts the check off.
constexpr int kCheckDelayMs = 300;
// A script is a few hundred records; a file much larger is no script to edit.
constexpr std::uint64_t kMaxEditedBytes = std::uint64_t{16} << 20;

QString lineEndName(LineEnd le) {
    switch (le) {
        case LineEnd::LF: return QStringLiteral("LF");
        case LineEnd::CRLF: return QStringLiteral("CRLF");
        case LineEnd::CR: return QStringLiteral("CR");
    }
    // Reached for a value outside the enumeration; the label then shows no line end.
    return {};
}

// Whether two names are the same file on disk now.
bool sameFile(const QByteArray& a, const QByteArray& b) {
    // Device and inode are compared rather than names, so a link and its target count as one file.
    // If either name cannot be looked up, the answer is false.
    struct stat sa, sb;
    return ::stat(a.constData(), &sa) == 0 && ::stat(b.constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

ScriptEditor::ScriptEditor(Program& program, const QByteArray& folder)
    : program_(program),
      scriptEdit(named(new ScriptTextEdit(this), "Text1")),
      findingsHeading(named(new QLabel(QStringLiteral("確認の結果"), this), "Label1")),
      findingsList(named(new QListWidget(this), "List1")),
      encodingLabel(named(new QLabel(this), "Label2")),
      saveButton(named(makeButton(QStringLiteral("保存"), this), "Command1")),
      closeButton(named(makeButton(QStringLiteral("閉じる"), this), "Command2")),
      highlighter_(new ScriptHighlighter(scriptEdit->document())),
      folder_(folder) {
    resize(720, 560);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scriptEdit, 1);
    layout->addWidget(findingsHeading);
    // Room for about five rows, so that a long list scrolls instead of taking height from the
    // text.
    findingsList->setMaximumHeight(findingsList->fontMetrics().height() * 5 + 12);
    layout->addWidget(findingsList);
    auto* row = new QHBoxLayout;
    row->addWidget(encodingLabel, 1);
    saveButton->setMinimumWidth(96);
    closeButton->setMinimumWidth(96);
    row->addWidget(saveButton);
    row->addWidget(closeButton);
    layout->addLayout(row);

    checkTimer_.setSingleShot(true);
    checkTimer_.setInterval(kCheckDelayMs);
    connect(&checkTimer_, &QTimer::timeout, this, &ScriptEditor::checkNow);
    connect(scriptEdit->document(), &QTextDocument::contentsChanged, this,
            [this] { checkTimer_.start(); });
    connect(scriptEdit->document(), &QTextDocument::modificationChanged, this,
            &ScriptEditor::setWindowModified);
    connect(findingsList, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        const int line = item->data(Qt::UserRole).toInt();
        if (line <= 0) return;
        QTextCursor cursor(scriptEdit->document()->findBlockByNumber(line - 1));
        scriptEdit->setTextCursor(cursor);
        scriptEdit->setFocus();
    });
    connect(saveButton, &QPushButton::clicked, this, &ScriptEditor::save);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    auto* saveKey = new QShortcut(QKeySequence::Save, this);
    connect(saveKey, &QShortcut::activated, this, &ScriptEditor::save);

    updateTitle();
    checkNow();
    scriptEdit->setFocus();
}

bool ScriptEditor::openFile(const QByteArray& path, QString& error) {
    // Everything is read into locals first, and the members change after the last point that can
    // fail. That is what keeps the old text, path and encoding together on an error.
    std::string text;
    Encoding encoding;
    bool mark;
    LineEnd lineEnd;
    try {
        InputFile file(path.toStdString());
        if (file.size() > kMaxEditedBytes) {
            error = QStringLiteral("ファイルが大きすぎて編集できません（%1 MB まで）\nファイル：%2")
                        .arg(kMaxEditedBytes >> 20)
                        .arg(shownPath(path));
            return false;
        }
        DecodingReader reader(file, blockSizeFor(file, kDefaultBlockBytes));
        std::string block(64 * 1024, '\0');
        // A count of 0 is the end of the file; a shorter block than asked for is simply appended.
        while (const std::size_t n = reader.fill(block.data(), block.size()))
            text.append(block, 0, n);
        encoding = reader.encoding();
        mark = reader.hasByteOrderMark();
        lineEnd = reader.lineEnd();
    } catch (const ScriptError& e) {
        error = QString::fromStdString(e.report());
        return false;
    } catch (const std::exception& e) {
        error = QStringLiteral("スクリプトを読み込めません（%1）").arg(e.what());
        return false;
    }
    // The editor holds lines; the file's own line end is put back on saving.
    QString shown = QString::fromUtf8(text);
    // The pair must go first: "a\r\nb" becomes "a\nb", while replacing the lone CR first would
    // give "a\n\nb", a line too many.
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    path_ = path;
    stamp_ = stampOf(path);
    encoding_ = encoding;
    mark_ = mark;
    lineEnd_ = lineEnd;
    scriptEdit->setPlainText(shown);
    scriptEdit->document()->setModified(false);
    // Set directly as well, because modificationChanged is emitted only when the state really
    // changes.
    setWindowModified(false);
    updateTitle();
    // Shows the findings at once and stops the timer that setting the text has just started.
    checkNow();
    return true;
}

void ScriptEditor::updateTitle() {
    // Without a slash lastIndexOf() gives -1, and mid(0) keeps the whole name.
    const QString name = path_.isEmpty() ? QStringLiteral("新しいスクリプト")
                                         : shownName(path_.mid(path_.lastIndexOf('/') + 1));
    // Qt shows an asterisk in place of [*] while the window is marked as modified.
    setWindowTitle(QStringLiteral("スクリプトの編集 - %1[*]").arg(name));
    encodingLabel->setText(QStringLiteral("%1%2・%3")
                               .arg(QString::fromUtf8(encodingName(encoding_)),
                                    mark_ ? QStringLiteral("（BOM 付き）") : QString(),
                                    lineEndName(lineEnd_)));
}

void ScriptEditor::checkNow() {
    // A check that was still pending would only repeat this one.
    checkTimer_.stop();
    std::vector<Finding> findings;
    QString failure;
    try {
        const std::string text = scriptEdit->toPlainText().toStdString();
        // The check also takes the processing directory from the main window, so the same text can
        // give other findings once that has changed.
        findings = checkScript(scriptForCheckOfText(text), program_.form1()->processingDirectory())
                       .findings;
    } catch (const ScriptError& e) {
        failure = QString::fromStdString(e.message());
    } catch (const std::exception& e) {
        failure = QStringLiteral("確認できません（%1）").arg(e.what());
    }
    // After an exception the findings are still empty, so the list shows the failure alone.
    showFindings(findings, failure);
}

void ScriptEditor::showFindings(const std::vector<Finding>& findings, const QString& failure) {
    QMap<int, ScriptTextEdit::LineFindings> byLine;
    findingsList->clear();
    for (const Finding& f : findings) {
        auto* item = new QListWidgetItem(QString::fromStdString(f.shown()), findingsList);
        item->setData(Qt::UserRole, static_cast<int>(f.line));
        item->setForeground(f.problem ? QColor(0xcf, 0x22, 0x2e) : QColor(0x09, 0x69, 0xda));
        // A finding that belongs to no line stays in the list but marks nothing in the text.
        if (f.line <= 0) continue;
        auto& line = byLine[static_cast<int>(f.line) - 1];
        line.texts << QString::fromStdString(f.text);
        line.problem = line.problem || f.problem;
    }
    if (!failure.isEmpty()) {
        auto* item = new QListWidgetItem(failure, findingsList);
        item->setForeground(QColor(0xcf, 0x22, 0x2e));
    }
    if (findingsList->count() == 0) {
        auto* item = new QListWidgetItem(QStringLiteral("問題は見つかりません"), findingsList);
        item->setForeground(palette().color(QPalette::PlaceholderText));
    }
    scriptEdit->setFindings(byLine);
}

bool ScriptEditor::encoded(std::string& bytes, QString& error) const {
    const std::string_view end = lineEndText(lineEnd_);
    std::string text;
    for (QTextBlock block = scriptEdit->document()->begin(); block.isValid();
         block = block.next()) {
        // The line end goes between blocks, not after each. A text that ends in a line end has an
        // empty last block, so "a", "b" and "" give "a\r\nb\r\n" with CRLF and the final line end
        // survives.
        if (block != scriptEdit->document()->begin()) text.append(end);
        text += block.text().toStdString();
    }
    bytes.assign(mark_ ? byteOrderMark(encoding_) : std::string_view());
    // Sized for the longest possible result; written then tells how much of it to keep.
    std::string body(maxEncodedSize(text.size()), '\0');
    std::size_t written = 0;
    char32_t bad = 0;
    std::size_t badAt = 0;
    if (!encodeFromUtf8(encoding_, text, body.data(), written, bad, &badAt)) {
        long line = 1;
        for (std::size_t i = 0; i < badAt; ++i)
            if (text.compare(i, end.size(), end) == 0) ++line, i += end.size() - 1;
        error = QStringLiteral(
                    "「%1」は %2 で書けない文字です（%3 行目）。\n"
                    "この文字を除いてから保存してください。ファイルは変更していません。")
                    .arg(QString::fromUcs4(&bad, 1), QString::fromUtf8(encodingName(encoding_)))
                    .arg(line);
        return false;
    }
    bytes.append(body, 0, written);
    return true;
}

bool ScriptEditor::chooseNewFile() {
    QFileDialog dialog(this, QStringLiteral("スクリプトの保存"), QFile::decodeName(folder_),
                       QStringLiteral("スクリプト (*.txt);;すべてのファイル (*)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("保存"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("キャンセル"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("ファイル名"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("種類"));
    // Leaves before any member changes, so a cancelled dialog keeps the script without a file.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path_ = QFile::encodeName(dialog.selectedFiles().first());
    // These are the values a script without a file already has. They must agree, because save()
    // encodes the text before it asks for the name.
    encoding_ = Encoding::Utf8;
    mark_ = false;
    lineEnd_ = LineEnd::LF;
    return true;
}

bool ScriptEditor::save() {
    std::string bytes;
    QString error;
    // Encoding comes first, so a character that cannot be written is reported before the user is
    // asked for a name or about replacing.
    if (!encoded(bytes, error)) {
        QMessageBox::critical(this, QStringLiteral("エラー"), error);
        return false;
    }
    const QByteArray before = path_;
    // A new script skips mayReplace(), having no stamp to compare; the save dialog itself asks
    // before an existing file is chosen.
    if (path_.isEmpty() ? !chooseNewFile() : !mayReplace()) return false;
    try {
        AtomicOutput out(path_.toStdString(), FileIdentity{}, true);
        out.write(bytes.data(), bytes.size());
        out.commit();
    } catch (const ScriptError& e) {
        // Forgets the name just chosen, so that the next save asks again instead of taking the
        // script for one already on disk.
        if (before.isEmpty()) path_.clear();
        QMessageBox::critical(
            this, QStringLiteral("エラー"),
            QStringLiteral("保存できません\n%1").arg(QString::fromStdString(e.report())));
        return false;
    } catch (const std::exception& e) {
        if (before.isEmpty()) path_.clear();
        QMessageBox::critical(this, QStringLiteral("エラー"),
                              QStringLiteral("保存できません（%1）").arg(e.what()));
        return false;
    }
    // Without a new stamp, the next save would take this one for a change made elsewhere.
    stamp_ = stampOf(path_);
    scriptEdit->document()->setModified(false);
    updateTitle();
    reloadInMainWindow();
    return true;
}

ScriptEditor::Stamp ScriptEditor::stampOf(const QByteArray& path) {
    Stamp stamp;
    struct stat st;
    // For a file that cannot be looked up, exists stays false and the rest zero, so two such
    // stamps compare equal.
    if (::stat(path.constData(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    return stamp;
}

bool ScriptEditor::mayReplace() {
    const Stamp now = stampOf(path_);
    // A file deleted since it was read differs in exists and leads to the question too. The
    // nanoseconds tell apart changes made within one second.
    if (now.exists == stamp_.exists && now.device == stamp_.device && now.inode == stamp_.inode &&
        now.size == stamp_.size && now.modified.tv_sec == stamp_.modified.tv_sec &&
        now.modified.tv_nsec == stamp_.modified.tv_nsec)
        return true;
    const auto answer =
        QMessageBox::question(this, QStringLiteral("確認"),
                              QStringLiteral("ファイルは開いた後にほかで変更されています。\n"
                                             "この内容で置き換えますか？\nファイル：%1")
                                  .arg(shownPath(path_)),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void ScriptEditor::reloadInMainWindow() {
    Form1* main = program_.form1();
    const QByteArray loaded = main->loadedScriptFile();
    // Must follow the commit, since the main window reads the file again from disk.
    if (!loaded.isEmpty() && sameFile(loaded, path_)) main->loadScriptFile(loaded, this);
}

void ScriptEditor::closeEvent(QCloseEvent* event) {
    if (scriptEdit->document()->isModified()) {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("スクリプトの編集"),
                        QStringLiteral("変更が保存されていません。保存しますか？"),
                        QMessageBox::NoButton, this);
        QPushButton* saving = ask.addButton(QStringLiteral("保存する"), QMessageBox::AcceptRole);
        QPushButton* dropping =
            ask.addButton(QStringLiteral("保存しない"), QMessageBox::DestructiveRole);
        ask.addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
        ask.setDefaultButton(saving);
        ask.exec();
        const bool dropped = ask.clickedButton() == dropping;
        // The window stays open on cancel, and also when saving was chosen but did not happen, for
        // example because the file dialog was cancelled; otherwise the text would be lost.
        if (!dropped && (ask.clickedButton() != saving || !save())) {
            event->ignore();
            return;
        }
    }
    event->accept();
}

}  // namespace quondel
