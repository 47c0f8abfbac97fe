// The script editor: opened from the script-file dialog, the check's findings
// shown on their lines as the text changes, keywords coloured by kind and
// offered as they are typed, and saving in the file's own encoding and line
// end, refusing what the encoding cannot hold.
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

#include "engine/script/runner.h"
#include "form1.h"
#include "form3.h"
#include "script_editor.h"
#include "script_text_edit.h"
#include "ui_test_support.h"

using namespace quondel;
using namespace quondel::testing;

namespace {

ScriptEditor* openEditor() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<ScriptEditor*>(w); e && e->isVisible()) return e;
    return nullptr;
}

ScriptTextEdit* textOf(ScriptEditor* editor) { return control<ScriptTextEdit>(editor, "Text1"); }

QStringList findingsShown(ScriptEditor* editor) {
    auto* list = control<QListWidget>(editor, "List1");
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// The tooltip that resting the mouse on the line (1-based) shows.
QString toolTipOnLine(ScriptEditor* editor, int line) {
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); })) return "<still shown>";
    ScriptTextEdit* edit = textOf(editor);
    const QTextBlock block = edit->document()->findBlockByNumber(line - 1);
    QTextCursor cursor(block);
    const QPoint at = edit->cursorRect(cursor).center() + QPoint(4, 0);
    QHelpEvent help(QEvent::ToolTip, at, edit->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(edit->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Types `text` as keys, Japanese and other characters beyond ASCII too.
void typeAtEnd(ScriptEditor* editor, const QString& text) {
    ScriptTextEdit* edit = textOf(editor);
    edit->moveCursor(QTextCursor::End);
    for (char32_t c : text.toUcs4()) {
        if (c == '\n') {
            QTest::keyClick(edit, Qt::Key_Return);
        } else if (c < 0x80) {
            QTest::keyClick(edit, char(c));
        } else {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUcs4(&c, 1));
            QCoreApplication::sendEvent(edit, &press);
        }
    }
}

void pressSave(ScriptEditor* editor) {
    QApplication::setActiveWindow(editor);
    QTest::keyClick(textOf(editor), Qt::Key_S, Qt::ControlModifier);
}

QByteArray utf16le(const QString& s) {
    QByteArray out;
    for (QChar c : s) out.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    return out;
}

}  // namespace

class EditorTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(work_.isValid());
        QDir::setCurrent(work_.path());
    }

    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* e = qobject_cast<ScriptEditor*>(w)) {
                textOf(e)->document()->setModified(false);
                e->close();
            }
        settle();
    }

    // 編集 opens the selected script, or with none selected a new one; a
    // file that cannot be read is said so and opens nothing.
    void editOpensFromTheScriptDialog() {
        writeFile(path("open.txt"), "# 住所\r\ninfile a.txt\r\n");
        writeFile(path("broken.txt"), "valuea \xff\xff\n");
        Program program;
        Form3* f = program.showForm3();
        auto* edit = control<QPushButton>(f, "Command3");
        QCOMPARE(edit->text(), QStringLiteral("編集"));
        QVERIFY(f->rect().contains(edit->geometry()));

        QTest::mouseClick(edit, Qt::LeftButton);
        ScriptEditor* fresh = openEditor();
        QVERIFY(fresh);
        QCOMPARE(fresh->windowTitle(), QStringLiteral("スクリプトの編集 - 新しいスクリプト[*]"));
        QCOMPARE(textOf(fresh)->toPlainText(), QString());
        QCOMPARE(control<QLabel>(fresh, "Label2")->text(), QStringLiteral("UTF-8・LF"));
        fresh->close();
        settle();

        const auto found = File1(f)->findItems("open.txt", Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        File1(f)->setCurrentItem(found.first());
        QTest::mouseClick(edit, Qt::LeftButton);
        ScriptEditor* e = openEditor();
        QVERIFY(e);
        QCOMPARE(textOf(e)->toPlainText(), QStringLiteral("# 住所\ninfile a.txt\n"));
        QCOMPARE(e->windowTitle(), QStringLiteral("スクリプトの編集 - open.txt[*]"));
        QCOMPARE(control<QLabel>(e, "Label2")->text(), QStringLiteral("UTF-8・CRLF"));
        QVERIFY(!e->isWindowModified());
        typeAtEnd(e, "x");
        QVERIFY(e->isWindowModified());
        textOf(e)->document()->setModified(false);
        e->close();
        settle();

        MessageBoxWatcher boxes;
        const auto broken = File1(f)->findItems("broken.txt", Qt::MatchExactly);
        QVERIFY(!broken.isEmpty());
        File1(f)->setCurrentItem(broken.first());
        QTest::mouseClick(edit, Qt::LeftButton);
        QCOMPARE(openEditor(), nullptr);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains("broken.txt"), qPrintable(boxes.texts[0]));
    }

    // A look-alike keyword typed is found on its line, with its text in the
    // list and the line's tooltip, a moment later; mended, it goes.
    void findingsFollowTheText() {
        writeFile(path("in.txt"), "a\n");
        writeFile(path("typo.txt"), "infile in.txt\notfile out.txt\nvaluea x\nstrsrc\n");
        Program program;
        program.form1()->setProcessingDirectory(QFile::encodeName(work_.path()) + '/');
        ScriptEditor* e = program.openScriptEditor(QFile::encodeName(path("typo.txt")),
                                                   QByteArray(), program.form1());
        QVERIFY(e);
        QCOMPARE(findingsShown(e), QStringList{"問題は見つかりません"});
        QCOMPARE(toolTipOnLine(e, 5), QString());

        typeAtEnd(e, "lincp");
        const QString finding =
            QStringLiteral("「lincp」はキーワードではありません。「lincpy」ですか？");
        QTRY_VERIFY(findingsShown(e).contains(QStringLiteral("5 行目") + finding));
        QCOMPARE(toolTipOnLine(e, 5), finding);
        QCOMPARE(toolTipOnLine(e, 1), QString());

        typeAtEnd(e, "y");
        QTRY_COMPARE(findingsShown(e), QStringList{"問題は見つかりません"});
        QCOMPARE(toolTipOnLine(e, 5), QString());

        // An unknown value, checked directly rather than after the pause.
        typeAtEnd(e, "\notcode sjis9");
        e->checkNow();
        QVERIFY(findingsShown(e).join('\n').contains(
            QStringLiteral("6 行目 otcode の値「sjis9」は使えません")));
    }

    // Each record is coloured by its keyword's kind; a record after a comma
    // by its own.
    void highlightingFollowsTheKind() {
        writeFile(path("kinds.txt"), "infile a.txt\notcode utf-8\nstrsrc\n# メモ\nvaluea x,lincpy");
        Program program;
        ScriptEditor* e = program.openScriptEditor(QFile::encodeName(path("kinds.txt")),
                                                   QByteArray(), program.form1());
        QVERIFY(e);
        auto formatAt = [&](int line, int pos) {
            const QTextBlock block = textOf(e)->document()->findBlockByNumber(line);
            for (const QTextLayout::FormatRange& r : block.layout()->formats())
                if (r.start <= pos && pos < r.start + r.length) return r.format;
            return QTextCharFormat();
        };
        const QTextCharFormat reg = formatAt(0, 0), param = formatAt(1, 0), proc = formatAt(2, 0),
                              comment = formatAt(3, 0);
        const QList<QColor> colours{reg.foreground().color(), param.foreground().color(),
                                    proc.foreground().color(), comment.foreground().color()};
        for (int i = 0; i < colours.size(); ++i)
            for (int j = i + 1; j < colours.size(); ++j)
                QVERIFY2(colours[i] != colours[j], qPrintable(QString("%1 %2").arg(i).arg(j)));
        QVERIFY(comment.fontItalic());
        QVERIFY(!reg.fontItalic());
        QCOMPARE(reg.fontWeight(), int(QFont::Bold));
        QVERIFY(formatAt(0, 8).fontWeight() != int(QFont::Bold));  // the argument
        QCOMPARE(formatAt(4, 0).foreground().color(), reg.foreground().color());
        QCOMPARE(formatAt(4, 10).foreground().color(), proc.foreground().color());
    }

    // Typing the start of a record offers the keywords that begin so; in
    // an argument, nothing.
    void keywordsAreOffered() {
        Program program;
        ScriptEditor* e = program.openScriptEditor(QByteArray(), QByteArray(), program.form1());
        QVERIFY(e);
        ScriptTextEdit* edit = textOf(e);
        QTest::keyClicks(edit, "lin");
        QCompleter* c = edit->completer();
        QVERIFY(c->popup()->isVisible());
        QStringList offered;
        for (int i = 0; i < c->completionModel()->rowCount(); ++i)
            offered << c->completionModel()->index(i, 0).data().toString();
        // Every keyword the runner knows that begins so, and no other.
        QStringList known;
        for (std::string_view k : scriptKeywords())
            if (k.substr(0, 3) == "lin")
                known << QString::fromLatin1(k.data(), qsizetype(k.size()));
        known.sort();
        QVERIFY(known.contains("linsrc"));
        QCOMPARE(offered, known);
        c->popup()->setCurrentIndex(c->completionModel()->index(offered.indexOf("linsrc"), 0));
        QTest::keyClick(c->popup(), Qt::Key_Return);
        QCOMPARE(edit->toPlainText(), QStringLiteral("linsrc"));
        QVERIFY(!c->popup()->isVisible());

        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, "valuea lin");
        QVERIFY(!c->popup()->isVisible());
    }

    // Saved text keeps the file's encoding, mark, line end and mode, and
    // replaces the file at its name; a link to it stays a link.
    void savingKeepsTheFilesForm_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("CP932 CRLF") << QByteArray("# \x93\x8c\x8b\x9e\r\ninfile a.txt\r\n")
                                    << QStringLiteral("valuea 大阪\n")
                                    << QByteArray(
                                           "# \x93\x8c\x8b\x9e\r\ninfile a.txt\r\n"
                                           "valuea \x91\xe5\x8d\xe3\r\n")
                                    << QStringLiteral("CP932・CRLF") << false;
        QTest::newRow("UTF-16LE with mark")
            << QByteArray("\xff\xfe") + utf16le("valuea 東京\n") << QStringLiteral("infile x")
            << QByteArray("\xff\xfe") + utf16le("valuea 東京\ninfile x")
            << QStringLiteral("UTF-16LE（BOM 付き）・LF") << false;
        QTest::newRow("UTF-16BE with mark, CR")
            << QByteArray("\xfe\xff\x00v\x00\r", 6) << QStringLiteral("x\n")
            << QByteArray("\xfe\xff\x00v\x00\r\x00x\x00\r", 10)
            << QStringLiteral("UTF-16BE（BOM 付き）・CR") << false;
        QTest::newRow("UTF-8 with mark, through a link")
            << QByteArray("\xef\xbb\xbfvaluea \xe2\x80\x83\n") << QStringLiteral("strsrc\n")
            << QByteArray("\xef\xbb\xbfvaluea \xe2\x80\x83\nstrsrc\n")
            << QStringLiteral("UTF-8（BOM 付き）・LF") << true;
    }
    void savingKeepsTheFilesForm() {
        QFETCH(QByteArray, before);
        QFETCH(QString, typed);
        QFETCH(QByteArray, after);
        QFETCH(QString, shown);
        QFETCH(bool, throughLink);
        const QString file = path("kept.txt"), link = path("kept-link.txt");
        writeFile(file, before);
        QCOMPARE(::chmod(QFile::encodeName(file), 0640), 0);
        QFile::remove(link);
        QVERIFY(QFile::link(file, link));
        Program program;
        ScriptEditor* e = program.openScriptEditor(QFile::encodeName(throughLink ? link : file),
                                                   QByteArray(), program.form1());
        QVERIFY(e);
        QCOMPARE(control<QLabel>(e, "Label2")->text(), shown);
        typeAtEnd(e, typed);
        QVERIFY(e->isWindowModified());
        pressSave(e);
        QCOMPARE(readFile(file), after);
        QVERIFY(!e->isWindowModified());
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(file), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(
            QDir(work_.path()).entryList(QStringList{".*quondel-tmp*"}, QDir::Hidden | QDir::Files),
            QStringList());
    }

    // 保存 saves the text and 閉じる closes the editor.
    void buttonsSaveAndClose() {
        writeFile(path("buttons.txt"), "infile a.txt\n");
        Program program;
        QPointer<ScriptEditor> e = program.openScriptEditor(QFile::encodeName(path("buttons.txt")),
                                                            QByteArray(), program.form1());
        QVERIFY(e);
        auto* save = control<QPushButton>(e, "Command1");
        auto* close = control<QPushButton>(e, "Command2");
        QCOMPARE(save->text(), QStringLiteral("保存"));
        QCOMPARE(close->text(), QStringLiteral("閉じる"));
        typeAtEnd(e, "# x");
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(readFile(path("buttons.txt")), QByteArray("infile a.txt\n# x"));
        QVERIFY(!e->isWindowModified());
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!e || !e->isVisible());
    }

    // A new script is saved as UTF-8 with LF, into the file chosen.
    void newScriptIsSavedAsUtf8WithLf() {
        const QString file = path("new-script.txt");
        QFile::remove(file);
        Program program;
        ScriptEditor* e = program.openScriptEditor(QByteArray(), QFile::encodeName(work_.path()),
                                                   program.form1());
        QVERIFY(e);
        typeAtEnd(e, QStringLiteral("valuea 東京\ninfile a.txt\n"));
        QString dialogFolder;
        QTimer chooser;
        chooser.setInterval(10);
        connect(&chooser, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
                    dialogFolder = d->directory().path();
                    // The name is typed into the name box: selectFile() leaves
                    // the box as it is once it has the focus, and the dialog
                    // then never accepts.
                    if (auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                        name->setText(QFileInfo(file).fileName());
                    QMetaObject::invokeMethod(d, "accept");
                }
        });
        chooser.start();
        pressSave(e);
        chooser.stop();
        QCOMPARE(dialogFolder, work_.path());
        QCOMPARE(readFile(file), QByteArray("valuea \xe6\x9d\xb1\xe4\xba\xac\ninfile a.txt\n"));
        QCOMPARE(e->windowTitle(), QStringLiteral("スクリプトの編集 - new-script.txt[*]"));
        QVERIFY(!e->isWindowModified());
    }

    // A character the file's encoding has no form for is refused, saying
    // which and where; the file is left as it was.
    void unencodableCharacterIsRefused() {
        const QByteArray before("valuea \x93\x8c\x8b\x9e\r\n");  // CP932
        writeFile(path("sushi.txt"), before);
        Program program;
        ScriptEditor* e = program.openScriptEditor(QFile::encodeName(path("sushi.txt")),
                                                   QByteArray(), program.form1());
        QVERIFY(e);
        typeAtEnd(e, QStringLiteral("valuea 🍣"));
        MessageBoxWatcher boxes;
        pressSave(e);
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(
            boxes.texts[0].startsWith(QStringLiteral("「🍣」は CP932 で書けない文字です（2 行目）")),
            qPrintable(boxes.texts[0]));
        QCOMPARE(readFile(path("sushi.txt")), before);
        QVERIFY(e->isWindowModified());
    }

    // A file changed by another program since it was read, or replaced by a
    // link to another file, is not replaced unasked: the question is asked,
    // and without a yes both files stay as they are.
    void aFileChangedSinceItWasReadIsNotReplacedUnasked_data() {
        QTest::addColumn<bool>("byLink");
        QTest::newRow("rewritten") << false;
        QTest::newRow("replaced by a link") << true;
    }
    void aFileChangedSinceItWasReadIsNotReplacedUnasked() {
        QFETCH(bool, byLink);
        const QString file = path("shared.txt"), other = path("other.txt");
        QFile::remove(file);
        writeFile(file, "valuea mine\n");
        writeFile(other, "someone else's\n");
        Program program;
        ScriptEditor* e =
            program.openScriptEditor(QFile::encodeName(file), QByteArray(), program.form1());
        QVERIFY(e);
        typeAtEnd(e, "strsrc");
        const QByteArray theirs =
            byLink ? QByteArray("someone else's\n") : "valuea theirs, longer\n";
        if (byLink) {
            QVERIFY(QFile::remove(file));
            QVERIFY(QFile::link(other, file));
        } else {
            writeFile(file, theirs);
        }
        MessageBoxWatcher boxes;
        pressSave(e);
        QTRY_COMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(QStringLiteral("ほかで変更されています")),
                 qPrintable(boxes.texts[0]));
        QCOMPARE(readFile(file), theirs);
        QCOMPARE(readFile(other), QByteArray("someone else's\n"));
        QVERIFY(e->isWindowModified());
    }

    // Saving the script the main window has loaded loads it again, so
    // that the next run has the saved text.
    void savingReloadsTheLoadedScript() {
        writeFile(path("loaded.txt"), "valuea old\n");
        Program program;
        QVERIFY(program.form1()->loadScriptFile(QFile::encodeName(path("loaded.txt")),
                                                program.form1()));
        // Opened by another name for the same file.
        ScriptEditor* e = program.openScriptEditor(
            QFile::encodeName(work_.path() + "/./loaded.txt"), QByteArray(), program.form1());
        QVERIFY(e);
        typeAtEnd(e, "valuea new");
        pressSave(e);
        QCOMPARE(program.module().ScriptCount, 2);
        QCOMPARE(QString::fromStdString(program.module().ScriptLine[2]),
                 QStringLiteral("valuea new"));
    }

private:
    QString path(const QString& name) const { return work_.path() + '/' + name; }

    QTemporaryDir work_;
};

QUONDEL_UI_TEST_MAIN(EditorTest)
#include "editor_test.moc"
