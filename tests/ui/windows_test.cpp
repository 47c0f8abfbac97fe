// The main window and the About window: start state, the start arguments,
// drag and drop, focus, one window of each kind, the About window's content
// and the rules for ending the program.
#include <sys/stat.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "form4.h"
#include "start_arguments.h"
#include "ui_test_support.h"

using namespace quondel;
using namespace quondel::testing;

namespace {

// Runs the event loop, with whatever steps were queued, until the program
// ends by itself (true) or the loop has gone round many times with nothing
// more to do and the program still runs (false). The rounds are counted, not
// timed: a slow machine takes longer for them and comes to the same answer.
bool runsToEnd() {
    bool settled = false;
    int rounds = 0;
    QTimer idle;  // times out whenever the loop has handled what was pending
    idle.setInterval(0);
    QObject::connect(&idle, &QTimer::timeout, [&] {
        if (++rounds < 50) return;
        settled = true;
        QCoreApplication::quit();
    });
    idle.start();
    QApplication::exec();
    return !settled;
}

}  // namespace

class WindowsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        QDir::setCurrent(dir_.path());
    }
    void cleanupTestCase() { removeTree(dir_.path()); }

    // What the program is started with; Qt's own options are passed over.
    void startArgumentsAreRead_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("error");
        using A = StartArguments::Action;
        const int open = int(A::Open), usage = int(A::UsageError);
        QTest::newRow("nothing") << QStringList{} << open << ""
                                 << ""
                                 << "";
        QTest::newRow("script") << QStringList{"a.txt"} << open << ""
                                << "a.txt"
                                << "";
        QTest::newRow("folder and script")
            << QStringList{"--dir", "/data", "/s/a.txt"} << open << "/data/"
            << "/s/a.txt"
            << "";
        QTest::newRow("--dir= ending in /") << QStringList{"--dir=/data/"} << open << "/data/"
                                            << ""
                                            << "";
        QTest::newRow("Qt options")
            << QStringList{"-platform", "offscreen", "-style=Fusion", "--reverse", "a.txt",
                           "-display",  ":1"}
            << open << ""
            << "a.txt"
            << "";
        QTest::newRow("after --") << QStringList{"--", "-x.txt"} << open << ""
                                  << "-x.txt"
                                  << "";
        QTest::newRow("help wins") << QStringList{"a.txt", "--help"} << int(A::Help) << ""
                                   << ""
                                   << "";
        QTest::newRow("version") << QStringList{"--version"} << int(A::Version) << ""
                                 << ""
                                 << "";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << usage << ""
                                        << ""
                                        << "不明なオプションです：--bogus";
        QTest::newRow("flag with a value") << QStringList{"-reverse=1"} << usage << ""
                                           << ""
                                           << "不明なオプションです：-reverse=1";
        QTest::newRow("--dir without folder") << QStringList{"--dir"} << usage << ""
                                              << ""
                                              << "--dir にはフォルダーを指定してください";
        QTest::newRow("empty --dir") << QStringList{"--dir="} << usage << ""
                                     << ""
                                     << "--dir にはフォルダーを指定してください";
        QTest::newRow("Qt option without value") << QStringList{"-platform"} << usage << ""
                                                 << ""
                                                 << "-platform には値を指定してください";
        QTest::newRow("two scripts") << QStringList{"a.txt", "b.txt"} << usage << ""
                                     << ""
                                     << "スクリプトは一つだけ指定してください";
    }
    void startArgumentsAreRead() {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(QString, folder);
        QFETCH(QString, script);
        QFETCH(QString, error);
        std::vector<QByteArray> bytes;
        for (const QString& a : args) bytes.push_back(a.toUtf8());
        std::vector<const char*> argv;
        for (const QByteArray& b : bytes) argv.push_back(b.constData());
        const StartArguments start = readStartArguments(int(argv.size()), argv.data());
        QCOMPARE(int(start.action), action);
        QCOMPARE(QString::fromUtf8(start.folder), folder);
        QCOMPARE(QString::fromUtf8(start.script), script);
        QCOMPARE(QString::fromStdString(start.error), error);
    }

    // Whether the program, before it starts Qt, tells that it has no display:
    // only for a platform that needs one, with nothing naming one.
    void displayMissing_data() {
        QTest::addColumn<QStringList>("environment");  // NAME=VALUE
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("missing");
        QTest::newRow("nothing set") << QStringList{} << QStringList{} << true;
        QTest::newRow("DISPLAY") << QStringList{"DISPLAY=:0"} << QStringList{} << false;
        QTest::newRow("WAYLAND_DISPLAY")
            << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QStringList{} << false;
        QTest::newRow("empty DISPLAY") << QStringList{"DISPLAY="} << QStringList{} << true;
        QTest::newRow("offscreen")
            << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{} << false;
        QTest::newRow("xcb") << QStringList{"QT_QPA_PLATFORM=xcb"} << QStringList{} << true;
        QTest::newRow("wayland, then xcb")
            << QStringList{"QT_QPA_PLATFORM=wayland;xcb"} << QStringList{} << true;
        QTest::newRow("wayland, then offscreen")
            << QStringList{"QT_QPA_PLATFORM=wayland-egl;offscreen"} << QStringList{} << false;
        QTest::newRow("-platform offscreen")
            << QStringList{} << QStringList{"a.txt", "-platform", "offscreen"} << false;
        QTest::newRow("--platform=vnc") << QStringList{} << QStringList{"--platform=vnc"} << false;
        QTest::newRow("-platform xcb over offscreen")
            << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{"-platform", "xcb"} << true;
        QTest::newRow("-display") << QStringList{} << QStringList{"-display", ":1"} << false;
        QTest::newRow("after --") << QStringList{} << QStringList{"--", "-platform", "offscreen"}
                                  << true;
    }
    void displayMissing() {
        QFETCH(QStringList, environment);
        QFETCH(QStringList, args);
        QFETCH(bool, missing);
        std::map<std::string, std::string> variables;
        for (const QString& v : environment)
            variables[v.section('=', 0, 0).toStdString()] = v.section('=', 1).toStdString();
        std::vector<QByteArray> bytes;
        for (const QString& a : args) bytes.push_back(a.toUtf8());
        std::vector<const char*> argv;
        for (const QByteArray& b : bytes) argv.push_back(b.constData());
        const bool found =
            quondel::displayMissing(int(argv.size()), argv.data(), [&](const char* name) {
                const auto it = variables.find(name);
                return it == variables.end() ? nullptr : it->second.c_str();
            });
        QCOMPARE(found, missing);
    }

    // Started with a folder and a script, the main window opens with both
    // chosen, the script loaded as the script-file dialog loads it; what
    // fails is shown and leaves its box empty.
    void startsWithFolderAndScript_data() {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("text4");
        QTest::addColumn<QString>("text8");
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("shown");
        QTest::newRow("both") << QByteArray("sub/") << QByteArray("script.txt") << "sub/"
                              << "{dir}/script.txt" << 2 << "";
        QTest::newRow("absolute script, folder only")
            << QByteArray("{dir}/") << QByteArray() << "{dir}/"
            << "" << 0 << "";
        QTest::newRow("CP932 name") << QByteArray() << QByteArray("./\x93\x8c\x8b\x9e.txt") << ""
                                    << "{dir}/東京.txt" << 1 << "";
        QTest::newRow("missing script")
            << QByteArray() << QByteArray("none.txt") << ""
            << "" << 0 << "ファイルが見つかりません\nファイル：{dir}/none.txt";
        QTest::newRow("script is a folder") << QByteArray() << QByteArray("sub") << ""
                                            << "" << 0 << "ファイルではなくフォルダーです";
        QTest::newRow("missing folder")
            << QByteArray("gone/") << QByteArray("script.txt") << ""
            << "{dir}/script.txt" << 2 << "フォルダーが見つかりません\nフォルダー：gone/";
    }
    void startsWithFolderAndScript() {
        QFETCH(QByteArray, folder);
        QFETCH(QByteArray, script);
        QFETCH(QString, text4);
        QFETCH(QString, text8);
        QFETCH(int, records);
        QFETCH(QString, shown);
        const QByteArray dir = QFile::encodeName(dir_.path());
        QDir(dir_.path()).mkdir("sub");
        writeFile(dir_.filePath("script.txt"), "valuea 1\nvaluea 2\n");
        writeNativeFile(dir + "/\x93\x8c\x8b\x9e.txt", "valuea 1\n");
        StartArguments start;
        start.folder = folder.replace("{dir}", dir);
        start.script = script;
        Program program;
        Form1* f = program.form1();
        f->show();
        MessageBoxWatcher boxes;
        program.openAtStart(start);
        QCOMPARE(Text4(f)->text(), text4.replace("{dir}", dir_.path()));
        QCOMPARE(Text8(f)->text(), text8.replace("{dir}", dir_.path()));
        QCOMPARE(program.module().ScriptCount, records);
        QCOMPARE(boxes.texts.size(), shown.isEmpty() ? 0 : 1);
        if (!shown.isEmpty())
            QVERIFY2(boxes.texts[0].startsWith(shown.replace("{dir}", dir_.path())),
                     qPrintable(boxes.texts[0]));
        QCOMPARE(program.form3(), nullptr);
    }

    // A folder dropped on the processing-directory box becomes the
    // processing directory; a file dropped on the script box is loaded.
    // Anything else is refused and changes nothing.
    void dragAndDrop_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QStringList>("urls");  // none: a plain text drag
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("text4");
        QTest::addColumn<QString>("text8");
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("boxes");
        const QString d = QStringLiteral("file://{dir}");
        QTest::newRow("folder on Text4")
            << "Text4" << QStringList{d + "/sub"} << true << "{dir}/sub/"
            << "" << 0 << 0;
        QTest::newRow("folder ending in /")
            << "Text4" << QStringList{d + "/sub/"} << true << "{dir}/sub/"
            << "" << 0 << 0;
        QTest::newRow("CP932 folder")
            << "Text4" << QStringList{d + "/%83%66%81%5B%83%5E"} << true << "{dir}/データ/"
            << "" << 0 << 0;
        QTest::newRow("file on Text4") << "Text4" << QStringList{d + "/script.txt"} << false << ""
                                       << "" << 0 << 0;
        QTest::newRow("script on Text8") << "Text8" << QStringList{d + "/script.txt"} << true << ""
                                         << "{dir}/script.txt" << 2 << 0;
        QTest::newRow("CP932 script")
            << "Text8" << QStringList{d + "/%93%8C%8B%9E.txt"} << true << ""
            << "{dir}/東京.txt" << 1 << 0;
        QTest::newRow("script that fails to load")
            << "Text8" << QStringList{d + "/too-long.txt"} << true << ""
            << "" << 0 << 1;
        QTest::newRow("folder on Text8") << "Text8" << QStringList{d + "/sub"} << false << ""
                                         << "" << 0 << 0;
        QTest::newRow("two files")
            << "Text8" << QStringList{d + "/script.txt", d + "/too-long.txt"} << false << ""
            << "" << 0 << 0;
        QTest::newRow("missing file") << "Text8" << QStringList{d + "/none.txt"} << false << ""
                                      << "" << 0 << 0;
        // A pipe would hold the loader up for ever; a NUL would cut the name.
        QTest::newRow("pipe") << "Text8" << QStringList{d + "/pipe"} << false << ""
                              << "" << 0 << 0;
        QTest::newRow("NUL in the address")
            << "Text8" << QStringList{d + "/script.txt%00.x"} << false << ""
            << "" << 0 << 0;
        QTest::newRow("web address")
            << "Text8" << QStringList{"https://example.org/script.txt"} << false << ""
            << "" << 0 << 0;
        QTest::newRow("other host")
            << "Text8" << QStringList{"file://elsewhere{dir}/script.txt"} << false << ""
            << "" << 0 << 0;
        QTest::newRow("text on Text4") << "Text4" << QStringList{} << false << ""
                                       << "" << 0 << 0;
        QTest::newRow("text on Text8") << "Text8" << QStringList{} << false << ""
                                       << "" << 0 << 0;
    }
    void dragAndDrop() {
        QFETCH(QString, box);
        QFETCH(QStringList, urls);
        QFETCH(bool, accepted);
        QFETCH(QString, text4);
        QFETCH(QString, text8);
        QFETCH(int, records);
        QFETCH(int, boxes);
        const QByteArray dir = QFile::encodeName(dir_.path());
        QDir(dir_.path()).mkdir("sub");
        writeFile(dir_.filePath("script.txt"), "valuea 1\nvaluea 2\n");
        writeFile(dir_.filePath("too-long.txt"), QByteArray("x\n").repeated(501));
        writeNativeFile(dir + "/\x93\x8c\x8b\x9e.txt", "valuea 1\n");
        ::mkdir(dir + "/\x83\x66\x81\x5b\x83\x5e", 0755);
        ::mkfifo(dir + "/pipe", 0644);

        Program program;
        Form1* f = program.form1();
        f->show();
        QLineEdit* target = box == "Text4" ? Text4(f) : Text8(f);
        QMimeData data;
        if (urls.isEmpty()) {
            data.setText(dir_.path());
        } else {
            QList<QUrl> list;
            for (QString u : urls)
                list << QUrl::fromEncoded(u.replace("{dir}", dir_.path()).toUtf8());
            data.setUrls(list);
        }
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                              Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        MessageBoxWatcher shown;
        QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                        Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        QCOMPARE(Text4(f)->text(), text4.replace("{dir}", dir_.path()));
        QCOMPARE(Text8(f)->text(), text8.replace("{dir}", dir_.path()));
        QCOMPARE(program.module().ScriptCount, records);
        QCOMPARE(shown.texts.size(), boxes);
    }

    void qtsOwnTextsAreJapanese() {
        Program program;
        std::unique_ptr<QMenu> menu(Text4(program.form1())->createStandardContextMenu());
        QStringList texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) texts << a->text();
        QVERIFY2(!texts.isEmpty(), "no context menu");
        for (const QString& t : texts)
            QVERIFY2(!t.contains(QStringLiteral("Undo")) && !t.contains(QStringLiteral("Copy")) &&
                         !t.contains(QStringLiteral("Paste")),
                     qPrintable(texts.join(QStringLiteral(", "))));
    }

    void startsWithTheMainWindowOnly() {
        Program program;
        Form1* f = program.form1();
        f->show();
        QCOMPARE(f->windowTitle(), QStringLiteral("Ｑｕｏｎｄｅｌ  ファイル変換抽出ツール"));
        // A row below the buttons holds 「バックアップを残す」 and 「元に戻す」.
        QCOMPARE(f->size(), QSize(471, 194));
        QCOMPARE(Text4(f)->toolTip(),
                 QStringLiteral("ダブルクリックで処理するフォルダーを選べます"));
        QCOMPARE(Text8(f)->toolTip(),
                 QStringLiteral("ダブルクリックでスクリプトファイルを選べます"));
        QCOMPARE(Text4(f)->text(), QString());
        QCOMPARE(Text8(f)->text(), QString());
        QCOMPARE(Text1(f)->text(), QStringLiteral("待機中"));
        QCOMPARE(f->focusWidget(), Text4(f));
        QCOMPARE(program.form2(), nullptr);
        QCOMPARE(program.form3(), nullptr);
        QCOMPARE(program.form4(), nullptr);
        QCOMPARE(program.module().ScriptCount, 0);

        // Tab runs through the boxes and buttons in their order; frames take
        // no focus.
        QWidget* backup = f->findChild<QWidget*>(QStringLiteral("Check1"));
        QWidget* undo = f->findChild<QWidget*>(QStringLiteral("Command5"));
        QVERIFY(backup && undo);
        const QList<QWidget*> order{Text8(f), Command1(f), Command4(f), Command3(f), Command2(f),
                                    backup,   undo,        Text1(f),    Text4(f)};
        QWidget* w = Text4(f);
        for (QWidget* expected : order) {
            w = w->nextInFocusChain();
            while (w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
            QCOMPARE(w, expected);
        }
        QCOMPARE(Frame3(f)->focusPolicy(), Qt::NoFocus);
    }

    void enterAndEscapePressNothing() {
        Program program;
        Form1* f = program.form1();
        f->show();
        QSignalSpy statusChanges(Text1(f), &QLineEdit::textChanged);
        for (QWidget* target :
             {static_cast<QWidget*>(Text4(f)), static_cast<QWidget*>(Command1(f))}) {
            QTest::keyClick(target, Qt::Key_Return);
            QTest::keyClick(target, Qt::Key_Escape);
        }
        QCOMPARE(statusChanges.count(), 0);
        QVERIFY(f->isVisible());

        Form2* form2 = program.showForm2();
        QTest::keyClick(Drive1(form2), Qt::Key_Escape);
        QTest::keyClick(Command2(form2), Qt::Key_Return);
        QVERIFY(form2->isVisible());
    }

    // Double-clicking the boxes and pressing the About button show their
    // window; doing so again brings the same window forward.
    void oneWindowOfEachKind_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("Text4") << 2 << QStringLiteral("処理ディレクトリ");
        QTest::newRow("Text8") << 3 << QStringLiteral("スクリプトファイル");
        QTest::newRow("about") << 4 << QStringLiteral("このプログラムについて");
    }
    void oneWindowOfEachKind() {
        QFETCH(int, kind);
        QFETCH(QString, title);
        Program program;
        Form1* f = program.form1();
        f->show();
        auto open = [&] {
            if (kind == 2) QTest::mouseDClick(Text4(f), Qt::LeftButton);
            if (kind == 3) QTest::mouseDClick(Text8(f), Qt::LeftButton);
            if (kind == 4) QTest::mouseClick(Command2(f), Qt::LeftButton);
        };
        auto current = [&]() -> QWidget* {
            if (kind == 2) return program.form2();
            if (kind == 3) return program.form3();
            return program.form4();
        };
        open();
        QWidget* first = current();
        QVERIFY(first && first->isVisible());
        QVERIFY(f->isVisible());  // modeless: the main window stays
        QVERIFY(!first->isModal());
        QCOMPARE(first->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
        QVERIFY(!first->windowIcon().isNull());
        first->showMinimized();
        open();
        QCOMPARE(current(), first);
        QVERIFY(!first->isMinimized());
        QCOMPARE(visibleWindowsTitled(title), 1);

        // Closed, it is discarded; the next showing makes it anew.
        QPointer<QWidget> closed = first;
        first->close();
        settle();
        QVERIFY(closed.isNull());
        open();
        QVERIFY(current() && current()->isVisible());
        QCOMPARE(visibleWindowsTitled(title), 1);
    }

    void aboutWindowShowsNameVersionAndNotice() {
        Program program;
        Form4* about = program.showForm4();
        QCOMPARE(about->windowTitle(), QStringLiteral("このプログラムについて"));
        QCOMPARE(about->size(), QSize(247, 200));
        QCOMPARE(Frame1(about)->title(), QStringLiteral("このプログラムの情報"));
        QCOMPARE(Frame2(about)->title(), QStringLiteral("注意です。"));
        QCOMPARE(Label1(about)->text(), QStringLiteral("プログラム名　：　Ｑｕｏｎｄｅｌ"));
        QCOMPARE(Label2(about)->text(), QStringLiteral("バージョン　　 ：　１．０"));
        for (QLabel* label : {Label3(about), Label4(about), Label5(about)})
            QVERIFY(!label->text().isEmpty());
        QVERIFY(Label5(about)->wordWrap());
        QVERIFY(Label3(about)->alignment() & Qt::AlignHCenter);

        // Every label shows its whole text inside its frame, and the text
        // ends well before the frame's right edge.
        for (QLabel* label : {Label1(about), Label2(about), Label3(about), Label4(about)}) {
            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
            QVERIFY(label->geometry().right() < label->parentWidget()->width());
            const int textEnd = label->x() + label->fontMetrics().horizontalAdvance(label->text());
            QVERIFY2(label->parentWidget()->width() - textEnd >= 12,
                     qPrintable(QStringLiteral("%1: %2 of %3")
                                    .arg(label->text())
                                    .arg(textEnd)
                                    .arg(label->parentWidget()->width())));
        }

        // The notice breaks between phrases: each of its lines fits the
        // label, so that none is broken again inside a word.
        const QStringList lines = Label5(about)->text().split('\n');
        QVERIFY(lines.size() > 1);
        for (const QString& line : lines)
            QVERIFY2(Label5(about)->fontMetrics().horizontalAdvance(line) <=
                         Label5(about)->contentsRect().width(),
                     qPrintable(line));
        QVERIFY(lines.size() * Label5(about)->fontMetrics().lineSpacing() <=
                Label5(about)->height());

        // Silver behind the upper frame, the default face colour behind the
        // lower one, and the label colours given to the text.
        const QImage image = about->grab().toImage();
        QCOMPARE(image.pixelColor(Frame1(about)->geometry().center() + QPoint(80, 30)),
                 QColor(192, 192, 192));
        QCOMPARE(image.pixelColor(Frame2(about)->geometry().bottomLeft() + QPoint(20, -6)),
                 QApplication::palette().color(QPalette::Button));
        QCOMPARE(Label1(about)->palette().color(QPalette::WindowText), QColor(0, 0, 128));
        QCOMPARE(Label3(about)->palette().color(QPalette::WindowText), QColor(0, 0, 192));
        QCOMPARE(Label5(about)->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        QCOMPARE(about->focusWidget(), nullptr);
    }

    // The program ends when the main window is closed and no other window is
    // open; a hidden window never keeps it running.
    void programEnd_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("ends");
        QTest::newRow("main window alone") << "close1" << true;
        QTest::newRow("exit button") << "exit" << true;
        QTest::newRow("about still open") << "show4 close1" << false;
        QTest::newRow("about closed last") << "show4 close1 close4" << true;
        QTest::newRow("dialog still open") << "show3 close1" << false;
        QTest::newRow("hidden script dialog") << "show2 open2 close2 close1" << true;
        QTest::newRow("minimised about") << "show4 minimise4 close1" << false;
    }
    void programEnd() {
        QFETCH(QString, steps);
        QFETCH(bool, ends);
        QDir(dir_.path()).mkdir("sub");
        Program program;
        program.form1()->show();
        QTimer::singleShot(0, [&] {
            for (const QString& step : steps.split(' ')) {
                if (step == "close1") program.form1()->close();
                if (step == "exit") QTest::mouseClick(Command3(program.form1()), Qt::LeftButton);
                if (step == "show2") program.showForm2();
                if (step == "show3") program.showForm3();
                if (step == "show4") program.showForm4();
                if (step == "minimise4") program.form4()->showMinimized();
                if (step == "open2") Dir1(program.form2())->setPath(dir_.filePath("sub"));
                if (step == "close2") program.form2()->cancel();
                if (step == "close4") program.form4()->close();
            }
        });
        QCOMPARE(runsToEnd(), ends);
        if (steps.contains("open2")) QVERIFY(program.form3() && !program.form3()->isVisible());
    }

    // A dialog that outlives the main window still writes into its box.
    void dialogOutlivesMainWindow() {
        Program program;
        program.form1()->show();
        Form2* form2 = program.showForm2();
        QTimer::singleShot(0, [&] {
            program.form1()->close();
            QTest::mouseClick(Command1(form2), Qt::LeftButton);
        });
        QVERIFY(runsToEnd());
        QCOMPARE(Text4(program.form1())->text(), QDir::currentPath() + "/");
    }

private:
    QTemporaryDir dir_;
};

QUONDEL_UI_TEST_MAIN(WindowsTest)
#include "windows_test.moc"
