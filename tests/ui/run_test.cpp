// Running the loaded script from the main window: the status texts, the
// files written, errors shown without ending the program, input dropped
// during a run, the progress window of a long run, ending the program
// while a run goes on, and the dry run with its preview window.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstring>

#include "engine/script/script_loader.h"
#include "engine/text/error_texts.h"
#include "form1.h"
#include "form2.h"
#include "form4.h"
#include "preview_window.h"
#include "quit_signals.h"
#include "run_progress_window.h"
#include "run_worker.h"
#include "ui_test_support.h"

using namespace quondel;
using namespace quondel::testing;

namespace {

// The status text with the time a run took, which no test can know, as "*".
QString withoutTime(QString text) {
    static const QRegularExpression time(QStringLiteral("、[^、）]+）$"));
    return text.replace(time, QStringLiteral("、*）"));
}

// Records every text the status box shows, times as "*".
struct StatusLog {
    explicit StatusLog(QLineEdit* box) {
        QObject::connect(box, &QLineEdit::textChanged,
                         [this](const QString& t) { texts << withoutTime(t); });
    }
    QStringList texts;
};

// A run stopped by the user.
const QStringList kRunStopped{"処理中", "待機中"};
// A run of `records` processing records that went to its end.
QStringList runFinished(int records) {
    return {"処理中", QStringLiteral("完了（処理 %1 件、*）").arg(records)};
}
const QStringList kLongRunFiles{"big.txt", "out.txt", "script.txt"};

// What runAsProgram returns when the program did not end by itself.
constexpr int kStillRunning = 99;

// Runs `steps` inside the application's event loop, as the program runs;
// returns the code the program exited with, or kStillRunning when it was
// still running once the steps were over.
int runAsProgram(const std::function<void()>& steps) {
    QObject scope;  // takes the queued steps with it
    QTimer::singleShot(0, &scope, [&] {
        steps();
        QTimer::singleShot(0, &scope, [] { QCoreApplication::exit(kStillRunning); });
    });
    return QApplication::exec();
}

// Calls `act` once, as soon as a run's progress window shows.
class OnProgressWindow {
public:
    explicit OnProgressWindow(std::function<void(RunProgressWindow*)> act) : act_(std::move(act)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<RunProgressWindow*>(w);
                if (!window || !window->isVisible() || done_) continue;
                done_ = true;
                act_(window);
            }
        });
        timer_.start();
    }

private:
    std::function<void(RunProgressWindow*)> act_;
    QTimer timer_;
    bool done_ = false;
};

// Holds a run at its start, so that it is surely in progress while the test
// acts: the worker waits until its first status has been handled, and this
// keeps that status back, running the event loop meanwhile, until let go.
// Let go with `drop`, the status is never handled: the worker then waits
// until the program itself stops it.
class HoldRunAtStart : public QObject {
public:
    HoldRunAtStart() { qApp->installEventFilter(this); }
    ~HoldRunAtStart() override { qApp->removeEventFilter(this); }

    void letGo(bool drop = false) {
        drop_ = drop;
        loop_.quit();
    }
    bool held() const { return held_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (held_ || event->type() != QEvent::MetaCall || !qobject_cast<RunWorker*>(watched))
            return false;
        held_ = true;
        loop_.exec();
        return drop_;
    }

private:
    QEventLoop loop_;
    bool held_ = false;
    bool drop_ = false;
};

// The preview window that shows, if any.
PreviewWindow* shownPreview() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<PreviewWindow*>(w); p && p->isVisible()) return p;
    return nullptr;
}

// Each row of the preview's record list, and each file under a row, as its
// cells joined by "|".
QStringList previewRows(const PreviewWindow* preview) {
    auto* list = control<QTreeWidget>(preview, "records");
    QStringList rows;
    auto cells = [list](const QTreeWidgetItem* item) {
        QStringList texts;
        for (int c = 0; c < list->columnCount(); ++c) texts << item->text(c);
        return texts.join('|');
    };
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows << cells(item);
        for (int j = 0; j < item->childCount(); ++j) rows << "  " + cells(item->child(j));
    }
    return rows;
}

// Whether the process has a handler of its own for `signal`.
bool catchesSignal(qint64 pid, int signal) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:")) continue;
        bool ok = false;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (mask >> (signal - 1) & 1);
    }
    return false;
}

}  // namespace

class RunTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_.reset(new QTemporaryDir);
        QVERIFY(dir_->isValid());
        QDir::setCurrent(dir_->path());
    }

    void runWithNothingLoadedTouchesNoFile() {
        Program program;
        Form1* f = program.form1();
        f->show();
        writeFile(path("a.txt"), "keep\n");
        Text4(f)->setText(dir_->path() + "/");
        StatusLog status(Text1(f));
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(status.texts, runFinished(0));
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{"a.txt"});
    }

    // The processing directory is joined to the script's names as it stands.
    void runWritesIntoTheProcessingDirectory_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("written");
        QTest::newRow("chosen folder") << "/"
                                       << "out.txt";
        QTest::newRow("typed without separator") << "/pre-"
                                                 << "pre-out.txt";
    }
    void runWritesIntoTheProcessingDirectory() {
        QFETCH(QString, suffix);
        QFETCH(QString, written);
        Program program;
        Form1* f = program.form1();
        f->show();
        writeFile(path("pre-in.txt"), "東京都,大阪府\n東京タワー\n");
        writeFile(path("in.txt"), "東京都,大阪府\n東京タワー\n");
        writeFile(path("script.txt"), "infile in.txt\notfile out.txt\nvaluea 東京\nstrsrc\n");
        loadScript(program.module(), path("script.txt").toStdString());
        Text4(f)->setText(dir_->path() + suffix);
        // A name typed into Text8 loads nothing: the loaded script runs.
        Text8(f)->setText(path("nothing-here.txt"));

        StatusLog status(Text1(f));
        for (int run = 0; run < 2; ++run) {  // one load serves many runs
            QFile::remove(path(written));
            QTest::mouseClick(Command1(f), Qt::LeftButton);
            QCOMPARE(readFile(path(written)), QStringLiteral("東京都\n東京タワー\n").toUtf8());
        }
        QCOMPARE(status.texts, runFinished(1) + runFinished(1));
    }

    // A failed run shows the engine's report while the status still says
    // "処理中"; then "待機中", and every window works as before.
    void errorIsShownAndTheProgramGoesOn() {
        Program program;
        Form1* f = program.form1();
        f->show();
        Form4* about = program.showForm4();
        writeFile(path("script.txt"), "infile missing.txt\notfile out.txt\nvaluea r\nstrsrc\n");
        loadScript(program.module(), path("script.txt").toStdString());
        Text4(f)->setText(dir_->path() + "/");
        MessageBoxWatcher boxes([f] { return Text1(f)->text(); });
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(path("missing.txt")), qPrintable(boxes.texts[0]));
        QVERIFY2(boxes.texts[0].contains("infile missing.txt") || boxes.texts[0].contains("strsrc"),
                 qPrintable(boxes.texts[0]));
        QCOMPARE(boxes.seen, QStringList{"処理中"});
        QCOMPARE(Text1(f)->text(), QStringLiteral("待機中"));
        QVERIFY(f->isVisible() && about->isVisible());
        QVERIFY(!QFile::exists(path("out.txt")));

        // With the file in place the next run works.
        writeFile(path("missing.txt"), "r\n");
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(readFile(path("out.txt")), QByteArray("r\n"));
        QTest::mouseDClick(Text4(f), Qt::LeftButton);
        QVERIFY(program.form2() && program.form2()->isVisible());
    }

    // A run that went to its end says so, with the processing records it ran
    // and the time it took, the whole text in view; it stays until the next
    // run, or until the folder or the script changes.
    void finishedRunIsShownUntilAChange_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("after");  // the texts shown after it
        QTest::newRow("nothing") << "" << QStringList{};
        QTest::newRow("next run") << "run" << runFinished(2);
        QTest::newRow("folder typed") << "type" << QStringList{"待機中"};
        QTest::newRow("folder chosen") << "choose" << QStringList{"待機中"};
        QTest::newRow("script loaded") << "load" << QStringList{"待機中"};
    }
    void finishedRunIsShownUntilAChange() {
        QFETCH(QString, change);
        QFETCH(QStringList, after);
        Program program;
        Form1* f = program.form1();
        f->show();
        writeFile(path("in.txt"), "東京\n大阪\n");
        writeFile(path("script.txt"),
                  "infile in.txt\notfile a.txt\nvaluea 東京\nstrsrc\n"
                  "valuea x\ndelete a.txt\notfile b.txt\nlincpy\n");
        loadScript(program.module(), path("script.txt").toStdString());
        Text4(f)->setText(dir_->path() + "/");
        StatusLog status(Text1(f));
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(readFile(path("b.txt")), QByteArray("東京\n大阪\n"));
        QCOMPARE(status.texts, runFinished(2));
        const QString shown = Text1(f)->text();
        QVERIFY2(Text1(f)->fontMetrics().horizontalAdvance(shown) < Text1(f)->width() - 8,
                 qPrintable(shown));

        status.texts.clear();
        if (change == "run") QTest::mouseClick(Command1(f), Qt::LeftButton);
        if (change == "type") QTest::keyClick(Text4(f), Qt::Key_Backspace);
        if (change == "choose") {
            Form2* form2 = program.showForm2();
            QVERIFY(QDir(dir_->path()).mkdir("sub"));
            QVERIFY(Dir1(form2)->setPath(path("sub")));
            QTest::mouseClick(Command1(form2), Qt::LeftButton);
            QCOMPARE(Text4(f)->text(), path("sub") + "/");
        }
        if (change == "load") QVERIFY(f->loadScriptFile(path("script.txt").toUtf8(), f));
        QCOMPARE(status.texts, after);
        QCOMPARE(withoutTime(Text1(f)->text()),
                 after.isEmpty() ? runFinished(2).last() : after.last());
    }

    // linmrg and incode run here as in quondel-run; "-" (standard input or
    // output) has nothing behind it here and is refused with the engine's
    // error, before any file is written.
    void linmrgAndIncodeRunAndADashIsRefused() {
        Program program;
        Form1* f = program.form1();
        f->show();
        // "ﾃｽ" in CP932 (C3 BD) that detection would take for UTF-8 "ý".
        writeFile(path("a.txt"), QByteArray("\xC3\xBD\r\n"));
        writeFile(path("b.txt"), QByteArray("\x93\x8C\x8B\x9E"));  // 東京, no line end
        writeFile(
            path("script.txt"),
            "incode cp932\ninfile a.txt\nmgfile b.txt\notcode utf-8\notfile ab.txt\nlinmrg\n");
        loadScript(program.module(), path("script.txt").toStdString());
        Text4(f)->setText(dir_->path() + "/");
        MessageBoxWatcher boxes([f] { return Text1(f)->text(); });
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 0);
        QCOMPARE(readFile(path("ab.txt")), QStringLiteral("ﾃｽ\r\n東京\r\n").toUtf8());

        writeFile(path("script.txt"), "infile -\notfile out.txt\nlincpy\n");
        loadScript(program.module(), path("script.txt").toStdString());
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(QString::fromUtf8(texts::kNoStandardStreams)),
                 qPrintable(boxes.texts[0]));
        QVERIFY(!QFile::exists(path("out.txt")));
    }

    // Keys and clicks given to the windows while a run lasts are dropped:
    // a double press of the run button runs once.
    void inputDuringARunIsDropped() {
        Program program;
        Form1* f = program.form1();
        f->show();
        // Each run adds one "+" before every record of count.txt.
        writeFile(path("count.txt"), "n\n");
        writeFile(path("empty.txt"), "");
        writeFile(path("script.txt"),
                  "infile count.txt\notfile step.txt\nvaluea +\nvalueb F\nstrpls\n"
                  "infile step.txt\nmgfile empty.txt\notfile count.txt\nmrgdat\n");
        loadScript(program.module(), path("script.txt").toStdString());
        Text4(f)->setText(dir_->path() + "/");
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        const QByteArray afterOne = readFile(path("count.txt"));
        QCOMPARE(afterOne, QByteArray("+n\n"));

        // Input given while the run goes on: a second press and a key, given
        // as soon as the status box says "処理中".
        bool given = false;
        connect(Text1(f), &QLineEdit::textChanged, f, [&](const QString& text) {
            if (given || text != QStringLiteral("処理中")) return;
            given = true;
            QTest::mouseClick(Command1(f), Qt::LeftButton);
            QTest::keyClick(Text4(f), Qt::Key_Z);
        });
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCoreApplication::processEvents();
        QVERIFY(given);
        QCOMPARE(readFile(path("count.txt")), QByteArray("++n\n"));
        QCOMPARE(Text4(f)->text(), dir_->path() + "/");
        QCOMPARE(withoutTime(Text1(f)->text()), runFinished(2).last());
    }

    // A run that lasts shows the progress window; its button or Escape stops
    // the run, the output keeps what it held and the status is "待機中" again.
    void longRunShowsProgressAndStops_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("stop button") << false;
        QTest::newRow("Escape") << true;
    }
    void longRunShowsProgressAndStops() {
        QFETCH(bool, escape);
        Program program;
        Form1* f = program.form1();
        f->show();
        prepareLongRun(program);

        // The run, held at its start, is stopped as soon as the window shows.
        HoldRunAtStart hold;
        QStringList shown;
        bool overMainWindow = false;
        OnProgressWindow whenShown([&](RunProgressWindow* window) {
            shown << window->windowTitle() << control<QLabel>(window, "status")->text()
                  << control<QPushButton>(window, "stop")->text();
            overMainWindow = window->windowHandle()->transientParent() == f->windowHandle();
            if (escape)
                QTest::keyClick(window, Qt::Key_Escape);
            else
                QTest::mouseClick(control<QPushButton>(window, "stop"), Qt::LeftButton);
            hold.letGo();
        });
        MessageBoxWatcher boxes;
        StatusLog status(Text1(f));
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QVERIFY(hold.held());
        QCOMPARE(shown, (QStringList{"スクリプト実行", "処理中", "中止"}));
        QVERIFY(overMainWindow);
        QCOMPARE(status.texts, kRunStopped);
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(readFile(path("out.txt")), QByteArray("old\n"));
        QCOMPARE(filesLeft(), kLongRunFiles);
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<RunProgressWindow*>(w) || !w->isVisible());
    }

    // The main window closed during a run asks whether to stop and end; yes
    // stops the run and ends the program, no lets the run go on. Asked by
    // the session or a signal, the program stops the run and ends without
    // asking. Each is given once the progress window shows, with the run
    // held at its start; the run is let go once the program has taken the
    // request, and, when the application exits, never: the program stops it.
    void endingDuringARun_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("asked");
        QTest::newRow("close, yes") << "close yes" << 0 << true;
        QTest::newRow("close, no") << "close no" << kStillRunning << true;
        QTest::newRow("session quit") << "quit" << 0 << false;
        QTest::newRow("SIGTERM") << "sigterm" << 128 + SIGTERM << false;
        // Told to exit by other means, the run's loop ends at once; the worker
        // is stopped without waiting on a window.
        QTest::newRow("application exits") << "exit" << 7 << false;
    }
    void endingDuringARun() {
        QFETCH(QString, how);
        QFETCH(int, exitCode);
        QFETCH(bool, asked);
        Program program;
        Form1* f = program.form1();
        f->show();
        const QByteArray written = prepareLongRun(program);
        HoldRunAtStart hold;
        QuitSignals quitSignals;
        connect(&quitSignals, &QuitSignals::received, &program,
                [&program](int signal) { program.requestQuit(128 + signal); });
        connect(&quitSignals, &QuitSignals::received, &hold, [&hold] { hold.letGo(); });

        QStringList questions;
        bool mainWindowShown = false;
        bool closeRefused = false;
        OnProgressWindow whenShown([&](RunProgressWindow*) {
            // Refused whatever the answer: the window stays until the end.
            if (how.startsWith("close")) {
                closeRefused = !f->close();
                hold.letGo();
            }
            if (how == "quit") {
                // Let go after the program has had the event.
                QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
                QMetaObject::invokeMethod(
                    &hold, [&hold] { hold.letGo(); }, Qt::QueuedConnection);
            }
            if (how == "sigterm") ::kill(::getpid(), SIGTERM);
            if (how == "exit") {
                hold.letGo(true);
                QCoreApplication::exit(7);
            }
        });
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || questions.size() > 2) continue;
                questions << box->windowTitle() << box->text();
                mainWindowShown = f->isVisible();
                QAbstractButton* button =
                    box->button(how.endsWith("yes") ? QMessageBox::Yes : QMessageBox::No);
                QVERIFY(button);
                QTest::mouseClick(button, Qt::LeftButton);
            }
        });
        answer.start();
        StatusLog status(Text1(f));
        QCOMPARE(runAsProgram([&] { QTest::mouseClick(Command1(f), Qt::LeftButton); }), exitCode);
        answer.stop();
        QVERIFY(hold.held());

        const QStringList question{"確認", "実行中です。中止して終了しますか？"};
        QCOMPARE(questions, asked ? question : QStringList());
        if (asked) QVERIFY(mainWindowShown && closeRefused);
        if (exitCode == kStillRunning) {
            QVERIFY(readFile(path("out.txt")) == written);  // the whole output
            QCOMPARE(status.texts, runFinished(1));
            QVERIFY(f->isVisible());
        } else {
            QCOMPARE(readFile(path("out.txt")), QByteArray("old\n"));
        }
        QCOMPARE(filesLeft(), kLongRunFiles);
    }

    // The program itself ends on SIGTERM, with the status a shell shows for
    // a program the signal ended, instead of being killed by it. It starts
    // on a platform chosen in the environment or on the command line, with
    // no display.
    void programEndsOnSigterm_data() {
        QTest::addColumn<QString>("platformVariable");
        QTest::addColumn<QStringList>("args");
        QTest::newRow("QT_QPA_PLATFORM") << "offscreen" << QStringList{};
        QTest::newRow("-platform") << "" << QStringList{"-platform", "offscreen"};
    }
    void programEndsOnSigterm() {
        QFETCH(QString, platformVariable);
        QFETCH(QStringList, args);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        if (!platformVariable.isEmpty()) env.insert("QT_QPA_PLATFORM", platformVariable);
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(dir_->path());
        child.start(QStringLiteral(QUONDEL_PROGRAM), args);
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        // Once the program has its handler, the kernel lists the signal as caught.
        bool caught = false;
        for (int i = 0; i < 600 && !caught; ++i) {
            caught = catchesSignal(child.processId(), SIGTERM);
            if (!caught) QTest::qWait(50);
        }
        QVERIFY2(caught, "the program never installed its SIGTERM handler");
        ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 128 + SIGTERM);
    }

    // The program answers --help and --version, and refuses a wrong call
    // with a usage error, before it needs a display: here it has none. To
    // open its windows it needs one, and says so in one line.
    void commandLineWithoutDisplay_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--help") << QStringList{"--help"} << 0
                                << "使い方：quondel [--dir フォルダー]"
                                << "";
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "quondel "
                                   << "";
        QTest::newRow("unknown option")
            << QStringList{"--bogus", "a.txt"} << 2 << ""
            << "quondel: 不明なオプションです：--bogus\n使い方：quondel [--dir フォルダー]";
        QTest::newRow("control characters shown escaped")
            << QStringList{"--x\x1b[2J"} << 2 << ""
            << "quondel: 不明なオプションです：--x\\033[2J\n";
        QTest::newRow("two scripts") << QStringList{"a.txt", "b.txt"} << 2 << ""
                                     << "quondel: スクリプトは一つだけ指定してください\n";
        const QString noDisplay = QStringLiteral(
            "quondel: 画面に接続できません。環境変数 DISPLAY も WAYLAND_DISPLAY "
            "も設定されていません");
        QTest::newRow("windows without a display") << QStringList{} << 1 << "" << noDisplay;
        QTest::newRow("with a script") << QStringList{"a.txt"} << 1 << "" << noDisplay;
        QTest::newRow("X chosen") << QStringList{"-platform", "xcb"} << 1 << "" << noDisplay;
    }
    void commandLineWithoutDisplay() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
        child.setProcessEnvironment(env);
        child.start(QStringLiteral(QUONDEL_PROGRAM), args);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), exitCode);
        const QString stdoutText = QString::fromUtf8(child.readAllStandardOutput());
        const QString stderrText = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(out.isEmpty() ? stdoutText.isEmpty() : stdoutText.startsWith(out),
                 qPrintable(stdoutText));
        QVERIFY2(err.isEmpty() ? stderrText.isEmpty() : stderrText.startsWith(err),
                 qPrintable(stderrText));
        if (exitCode == 1) QCOMPARE(stderrText.count('\n'), 1);
    }

    // What the progress window tells of the pass in progress and of the
    // whole script: the whole bar counts the records before this one and
    // the part of this pass that is done; a pattern's record counts its
    // files as well.
    void progressWindowShowsThePass_data() {
        QTest::addColumn<qulonglong>("done");
        QTest::addColumn<qulonglong>("total");
        QTest::addColumn<int>("record");
        QTest::addColumn<int>("recordCount");
        QTest::addColumn<int>("file");
        QTest::addColumn<int>("fileCount");
        QTest::addColumn<QString>("recordText");
        QTest::addColumn<int>("barMaximum");
        QTest::addColumn<int>("barValue");
        QTest::addColumn<QString>("whole");
        QTest::addColumn<int>("wholeValue");
        const QString one = QStringLiteral("スクリプト 12 行目：strcng");
        QTest::newRow("half read, record 13 of 60")
            << 512ull << 1024ull << 13 << 60 << 0 << 0 << one << 1000 << 500
            << "全体：レコード 13 / 60" << 208;
        QTest::newRow("all read, last record") << 1024ull << 1024ull << 60 << 60 << 0 << 0 << one
                                               << 1000 << 1000 << "全体：レコード 60 / 60" << 1000;
        QTest::newRow("first record begins") << 0ull << 1024ull << 1 << 60 << 0 << 0 << one << 1000
                                             << 0 << "全体：レコード 1 / 60" << 0;
        QTest::newRow("size unknown") << 512ull << 0ull << 4 << 8 << 0 << 0 << one << 0 << -1
                                      << "全体：レコード 4 / 8" << 375;
        QTest::newRow("place not known")
            << 512ull << 1024ull << 0 << 0 << 0 << 0 << one << 1000 << 500 << "全体：―" << 0;
        QTest::newRow("file 3 of 200, half read, record 4 of 8")
            << 512ull << 1024ull << 4 << 8 << 3 << 200
            << QStringLiteral("スクリプト 12 行目：strcng（3 / 200 ファイル）") << 1000 << 500
            << "全体：レコード 4 / 8" << 376;
        QTest::newRow("last file read, record 1 of 2")
            << 1024ull << 1024ull << 1 << 2 << 200 << 200
            << QStringLiteral("スクリプト 12 行目：strcng（200 / 200 ファイル）") << 1000 << 1000
            << "全体：レコード 1 / 2" << 500;
    }
    void progressWindowShowsThePass() {
        QFETCH(qulonglong, done);
        QFETCH(qulonglong, total);
        QFETCH(int, record);
        QFETCH(int, recordCount);
        QFETCH(int, file);
        QFETCH(int, fileCount);
        QFETCH(QString, recordText);
        QFETCH(int, barMaximum);
        QFETCH(int, barValue);
        QFETCH(QString, whole);
        QFETCH(int, wholeValue);
        QWidget owner;
        RunProgressWindow window(&owner);
        window.show();
        RunProgress progress{12, "strcng", "/data/in.txt", done, total};
        progress.record = record;
        progress.recordCount = recordCount;
        progress.fileIndex = file;
        progress.fileCount = fileCount;
        window.showProgress(progress);
        QCOMPARE(control<QLabel>(&window, "record")->text(), recordText);
        QVERIFY2(control<QLabel>(&window, "file")->text().contains("in.txt"),
                 qPrintable(control<QLabel>(&window, "file")->text()));
        QCOMPARE(control<QLabel>(&window, "file")->toolTip(), QStringLiteral("/data/in.txt"));
        QCOMPARE(control<QProgressBar>(&window, "bar")->maximum(), barMaximum);
        if (barValue >= 0) QCOMPARE(control<QProgressBar>(&window, "bar")->value(), barValue);
        QCOMPARE(control<QLabel>(&window, "whole")->text(), whole);
        QCOMPARE(control<QProgressBar>(&window, "wholeBar")->value(), wholeValue);
    }

    // The desktop program runs a record whose InFile is a pattern: its dry
    // run previews each file on a row of its own and makes no folder; the
    // run writes every file matched into the output folder, which it makes.
    void patternRecordWritesEveryFile() {
        Program program;
        Form1* f = program.form1();
        f->show();
        QDir(dir_->path()).mkdir("data");
        writeFile(path("data/a.txt"), "a\n");
        writeFile(path("data/b.txt"), "b\n");
        writeFile(path("script.txt"), "infile data/*.txt\notfile out/\nlincpy\n");
        loadScript(program.module(), path("script.txt").toStdString());
        Text4(f)->setText(dir_->path() + "/");
        const QStringList before = folderSnapshot();
        QTest::mouseClick(Command4(f), Qt::LeftButton);
        PreviewWindow* preview = shownPreview();
        QVERIFY(preview);
        QCOMPARE(previewRows(preview),
                 (QStringList{"3|lincpy|[1/2] data/a.txt → out/a.txt|1 行|1 行|2|UTF-8|LF|作成",
                              "3|lincpy|[2/2] data/b.txt → out/b.txt|1 行|1 行|2|UTF-8|LF|作成"}));
        auto* list = control<QTreeWidget>(preview, "records");
        list->setCurrentItem(list->topLevelItem(1));
        QCOMPARE(control<QPlainTextEdit>(preview, "output")->toPlainText(), QStringLiteral("b↓"));
        QTest::mouseClick(control<QPushButton>(preview, "close"), Qt::LeftButton);
        settle();
        QCOMPARE(folderSnapshot(), before);
        QVERIFY(!QFileInfo::exists(path("out")));
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(readFile(path("out/b.txt")), QByteArray("b\n"));
        QCOMPARE(readFile(path("out/a.txt")), QByteArray("a\n"));
    }

    void shortRunShowsNoProgressWindow() {
        Program program;
        Form1* f = program.form1();
        f->show();
        writeFile(path("in.txt"), "a\n");
        writeFile(path("script.txt"), "infile in.txt\notfile out.txt\nvaluea a\nstrsrc\n");
        loadScript(program.module(), path("script.txt").toStdString());
        Text4(f)->setText(dir_->path() + "/");
        // A delay that no run of one line can outlast, however slow the machine.
        program.setProgressDelayMs(60'000);
        bool appeared = false;
        QTimer watch;
        watch.setInterval(1);
        connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<RunProgressWindow*>(w) && w->isVisible()) appeared = true;
        });
        watch.start();
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(readFile(path("out.txt")), QByteArray("a\n"));
        QVERIFY(!appeared);
    }

    // 「試し実行」 runs the script without changing a file and lists what each
    // record did, the files a delete would remove, and the first lines of
    // the selected record's input and output; 「実行」 then runs it for real,
    // 「閉じる」 changes nothing.
    void dryRunShowsAPreviewAndChangesNothing_data() {
        QTest::addColumn<bool>("runFromPreview");
        QTest::newRow("閉じる") << false;
        QTest::newRow("実行") << true;
    }
    void dryRunShowsAPreviewAndChangesNothing() {
        QFETCH(bool, runFromPreview);
        Program program;
        Form1* f = program.form1();
        f->show();
        prepareDryRun(program);
        const QStringList before = folderSnapshot();
        StatusLog status(Text1(f));
        MessageBoxWatcher boxes;

        QTest::mouseClick(Command4(f), Qt::LeftButton);
        QCOMPARE(folderSnapshot(), before);
        QCOMPARE(status.texts,
                 (QStringList{"処理中", QStringLiteral("試し実行完了（処理 2 件、*）")}));
        PreviewWindow* preview = shownPreview();
        QVERIFY(preview);
        QCOMPARE(preview->windowTitle(), QStringLiteral("試し実行の結果"));
        QCOMPARE(previewRows(preview),
                 (QStringList{
                     "4|strsrc|in.csv → mid.csv|6 レコード|2 レコード|12|CP932|CRLF|作成",
                     "8|strcng|mid.csv → out.csv|2 レコード|2 レコード|12|CP932|CRLF|置換",
                     "9|delete|*.tmp||||||削除 2 個",
                     "  ||a.tmp||||||削除",
                     "  ||b.tmp||||||削除",
                 }));
        QVERIFY(!control<QLabel>(preview, "error")->isVisible());
        QVERIFY(control<QLabel>(preview, "summary")->text().contains("処理 2 件、削除 2 個"));
        auto shows = [preview](const char* name) {
            if (std::strcmp(name, "input") == 0 || std::strcmp(name, "output") == 0)
                return control<QPlainTextEdit>(preview, name)->toPlainText();
            return control<QLabel>(preview, name)->text();
        };
        // The first record is selected; its input is read from the disk.
        QCOMPARE(shows("inputName"), QStringLiteral("入力：in.csv（全 3 行）"));
        QCOMPARE(shows("input"), QStringLiteral("東京,1↵\n大阪,2↵\n京都,3↵"));
        QCOMPARE(shows("outputName"), QStringLiteral("出力：mid.csv（全 2 行）"));
        QCOMPARE(shows("output"), QStringLiteral("東京↵\n京都↵"));
        // The second reads what the first wrote, which no file holds.
        auto* list = control<QTreeWidget>(preview, "records");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->topLevelItem(1)).center());
        QCOMPARE(shows("input"), QStringLiteral("東京↵\n京都↵"));
        QCOMPARE(shows("output"), QStringLiteral("東西↵\n西都↵"));
        QCOMPARE(shows("outputName"), QStringLiteral("出力：out.csv（全 2 行）"));
        list->setCurrentItem(list->topLevelItem(2));
        QCOMPARE(shows("input"), QStringLiteral("a.tmp\nb.tmp"));

        QTest::mouseClick(control<QPushButton>(preview, runFromPreview ? "run" : "close"),
                          Qt::LeftButton);
        settle();
        QVERIFY(!shownPreview());
        QCOMPARE(boxes.texts, QStringList());
        if (!runFromPreview) {
            QCOMPARE(folderSnapshot(), before);
            return;
        }
        QCOMPARE(status.texts.mid(2), runFinished(2));
        QCOMPARE(filesLeft(), (QStringList{"in.csv", "mid.csv", "out.csv", "script.txt"}));
        QCOMPARE(readFile(path("mid.csv")), QByteArray("\x93\x8c\x8b\x9e\r\n\x8b\x9e\x93\x73\r\n"));
        QCOMPARE(readFile(path("out.csv")), QByteArray("\x93\x8c\x90\xbc\r\n\x90\xbc\x93\x73\r\n"));
    }

    // An error in a dry run is shown as a run shows it; the preview then
    // lists what ran before it, and nothing has changed.
    void dryRunErrorIsShownAndThePreviewListsWhatRan() {
        Program program;
        Form1* f = program.form1();
        f->show();
        prepareDryRun(program, "infile missing.csv\nstrsrc\n");
        const QStringList before = folderSnapshot();
        MessageBoxWatcher boxes([f] { return Text1(f)->text(); });
        QTest::mouseClick(Command4(f), Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(path("missing.csv")), qPrintable(boxes.texts[0]));
        QVERIFY2(boxes.texts[0].contains("スクリプト 11 行目：strsrc"), qPrintable(boxes.texts[0]));
        QCOMPARE(boxes.seen, QStringList{"処理中"});
        QCOMPARE(Text1(f)->text(), QStringLiteral("待機中"));
        PreviewWindow* preview = shownPreview();
        QVERIFY(preview);
        QCOMPARE(previewRows(preview).size(), 5);
        QVERIFY(previewRows(preview)[0].startsWith("4|strsrc|"));
        auto* error = control<QLabel>(preview, "error");
        QVERIFY(error->isVisible());
        QVERIFY2(error->text().contains(path("missing.csv")), qPrintable(error->text()));
        QTest::keyClick(preview, Qt::Key_Escape);
        settle();
        QVERIFY(!shownPreview());
        QCOMPARE(folderSnapshot(), before);
    }

    // A dry run stopped from its progress window opens no preview and
    // leaves the folder as it was.
    void stoppedDryRunOpensNoPreview() {
        Program program;
        Form1* f = program.form1();
        f->show();
        prepareDryRun(program);
        program.setProgressDelayMs(0);
        const QStringList before = folderSnapshot();
        HoldRunAtStart hold;
        QString title;
        OnProgressWindow whenShown([&](RunProgressWindow* window) {
            title = window->windowTitle();
            QTest::mouseClick(control<QPushButton>(window, "stop"), Qt::LeftButton);
            hold.letGo();
        });
        StatusLog status(Text1(f));
        MessageBoxWatcher boxes;
        QTest::mouseClick(Command4(f), Qt::LeftButton);
        QVERIFY(hold.held());
        QCOMPARE(title, QStringLiteral("試し実行"));
        QCOMPARE(status.texts, kRunStopped);
        QCOMPARE(boxes.texts, QStringList());
        settle();
        QVERIFY(!shownPreview());
        QCOMPARE(folderSnapshot(), before);
    }

    // 「元に戻す」 answers to the folder's record: it asks first, then puts the
    // last run back once; a file changed since the run is an error that
    // changes nothing. 「バックアップを残す」 is remembered.
    void undoButtonPutsTheLastRunBack() {
        writeFile(path("in.txt"), "x1\ny\n");
        writeFile(path("out.txt"), "old\n");
        writeFile(path("script.txt"), "infile in.txt\notfile out.txt\nvaluea x\nstrsrc\n");
        QStringList asked;
        QList<QMessageBox::StandardButton> answers;
        QTimer answering;
        answering.setInterval(10);
        QObject::connect(&answering, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                asked << box->windowTitle() + "|" + box->text();
                const auto answer = answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
                if (QAbstractButton* b = box->button(answer))
                    b->click();
                else
                    box->accept();
            }
        });
        answering.start();
        {
            Program program;
            Form1* f = program.form1();
            f->show();
            auto* undo = f->findChild<QPushButton*>(QStringLiteral("Command5"));
            auto* backup = f->findChild<QCheckBox*>(QStringLiteral("Check1"));
            QVERIFY(undo && backup);
            Text4(f)->setText(dir_->path() + "/");
            QVERIFY(!undo->isEnabled());
            QVERIFY(f->loadScriptFile(path("script.txt").toUtf8(), f));
            backup->setChecked(true);
            QTest::mouseClick(Command1(f), Qt::LeftButton);
            QCOMPARE(readFile(path("out.txt")), QByteArray("x1\n"));
            QCOMPARE(readFile(path("out.txt~")), QByteArray("old\n"));
            QVERIFY(undo->isEnabled());

            const QString confirm =
                "確認|最後の実行を元に戻します（2 個のファイル）。よろしいですか？";
            answers = {QMessageBox::No, QMessageBox::Yes};
            QTest::mouseClick(undo, Qt::LeftButton);
            QCOMPARE(readFile(path("out.txt")), QByteArray("x1\n"));
            QTest::mouseClick(undo, Qt::LeftButton);
            QCOMPARE(asked, (QStringList{confirm, confirm}));
            QCOMPARE(filesLeft(), (QStringList{"in.txt", "out.txt", "script.txt"}));
            QCOMPARE(readFile(path("out.txt")), QByteArray("old\n"));
            QCOMPARE(Text1(f)->text(), QStringLiteral("元に戻しました（2 個のファイル）"));
            QVERIFY(!undo->isEnabled());

            QTest::mouseClick(Command1(f), Qt::LeftButton);
            writeFile(path("out.txt"), "edited\n");
            asked.clear();
            QTest::mouseClick(undo, Qt::LeftButton);
            QCOMPARE(asked, QStringList{"エラー|実行の後に変更されたため元に戻せません: " +
                                        path("out.txt")});
            QCOMPARE(readFile(path("out.txt")), QByteArray("edited\n"));
            QVERIFY(undo->isEnabled());
        }
        Program again;
        QVERIFY(again.form1()->findChild<QCheckBox*>(QStringLiteral("Check1"))->isChecked());
        again.form1()->findChild<QCheckBox*>(QStringLiteral("Check1"))->setChecked(false);
    }

private:
    QString path(const QString& name) const { return dir_->filePath(name); }

    // A script that searches a CP932 input with CR LF into mid.csv, replaces
    // in mid.csv over an out.csv that exists, and deletes the *.tmp files,
    // then runs `more`; loaded, with the folder in the box.
    void prepareDryRun(Program& program, const QByteArray& more = {}) {
        // "東京,1", "大阪,2", "京都,3".
        writeFile(path("in.csv"),
                  "\x93\x8c\x8b\x9e,1\r\n\x91\xe5\x8d\xe3,2\r\n\x8b\x9e\x93\x73,3\r\n");
        writeFile(path("out.csv"), "old\r\n");
        writeFile(path("a.tmp"), "a\n");
        writeFile(path("b.tmp"), "b\n");
        writeFile(path("script.txt"),
                  "infile in.csv\notfile mid.csv\nvaluea 京\nstrsrc\n"
                  "infile mid.csv\notfile out.csv\nvalueb 西\nstrcng\n"
                  "delete *.tmp\n" +
                      more);
        loadScript(program.module(), path("script.txt").toStdString());
        Text4(program.form1())->setText(dir_->path() + "/");
    }

    // Each name in the folder with its content and modification time.
    QStringList folderSnapshot() const {
        QStringList entries;
        for (const QString& name : filesLeft()) {
            struct stat st {};
            ::lstat(QFile::encodeName(path(name)).constData(), &st);
            entries << QStringLiteral("%1 %2.%3 %4")
                           .arg(name)
                           .arg(st.st_mtim.tv_sec)
                           .arg(st.st_mtim.tv_nsec)
                           .arg(QString::fromLatin1(readFile(path(name)).toHex()));
        }
        return entries;
    }

    // Every file in the folder, hidden ones included.
    QStringList filesLeft() const {
        return QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // A script whose one pass reads big.txt over an out.txt that holds "old";
    // loaded, with the folder in the box. Returns what the whole pass writes.
    QByteArray prepareLongRun(Program& program) {
        program.setProgressDelayMs(50);
        const QByteArray line = "東京都千代田区,0123456789abcdefghij\n";
        const QByteArray big = line.repeated(4096);
        writeFile(path("big.txt"), big);
        writeFile(path("out.txt"), "old\n");
        writeFile(path("script.txt"), "infile big.txt\notfile out.txt\nvaluea 千代田\nstrsrc\n");
        loadScript(program.module(), path("script.txt").toStdString());
        Text4(program.form1())->setText(dir_->path() + "/");
        return QByteArray("東京都千代田区\n").repeated(big.size() / line.size());
    }

    std::unique_ptr<QTemporaryDir> dir_;
};

QUONDEL_UI_TEST_MAIN(RunTest)
#include "run_test.moc"
