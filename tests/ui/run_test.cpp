// Running the loaded script from the main window: the status texts, the
// files written, errors shown without ending the program, input dropped
// during a run, and the progress window of a long run.
#include <QSignalSpy>
#include <QTemporaryDir>

#include "engine/script_loader.h"
#include "form1.h"
#include "form2.h"
#include "form4.h"
#include "run_progress_window.h"
#include "ui_test_support.h"

using namespace quondel;
using namespace quondel::testing;

namespace {

// Records every text the status box shows.
struct StatusLog {
    explicit StatusLog(QLineEdit* box) {
        QObject::connect(box, &QLineEdit::textChanged, [this](const QString& t) { texts << t; });
    }
    QStringList texts;
};

const QStringList kRunOnce{"処理中", "待機中"};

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
        QCOMPARE(status.texts, kRunOnce);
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
        QCOMPARE(status.texts, kRunOnce + kRunOnce);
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
        QCOMPARE(Text1(f)->text(), QStringLiteral("待機中"));
    }

    // A run that lasts shows the progress window; its button stops the run,
    // the output keeps what it held and the status is "待機中" again.
    void longRunShowsProgressAndStops() {
        Program program;
        program.setProgressDelayMs(50);
        Form1* f = program.form1();
        f->show();
        QByteArray big;
        const QByteArray line = "東京都千代田区,0123456789abcdefghij\n";
        while (big.size() < 96 * 1024 * 1024) big += line.repeated(4096);
        writeFile(path("big.txt"), big);
        writeFile(path("out.txt"), "old\n");
        writeFile(path("script.txt"), "infile big.txt\notfile out.txt\nvaluea 千代田\nstrsrc\n");
        loadScript(program.module(), path("script.txt").toStdString());
        Text4(f)->setText(dir_->path() + "/");

        // The stop button is pressed as soon as the window shows; the input is
        // far too large for its pass to be over by then.
        QStringList shown;
        bool modal = false;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<RunProgressWindow*>(w);
                if (!window || !window->isVisible() ||
                    !control<QPushButton>(window, "stop")->isEnabled())
                    continue;
                shown << window->windowTitle() << control<QLabel>(window, "status")->text()
                      << control<QPushButton>(window, "stop")->text();
                modal = window->windowModality() == Qt::ApplicationModal;
                QTest::mouseClick(control<QPushButton>(window, "stop"), Qt::LeftButton);
            }
        });
        watch.start();
        MessageBoxWatcher boxes;
        StatusLog status(Text1(f));
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        watch.stop();
        QCOMPARE(shown, (QStringList{"スクリプト実行", "処理中", "中止"}));
        QVERIFY(modal);
        QCOMPARE(status.texts, kRunOnce);
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(readFile(path("out.txt")), QByteArray("old\n"));
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<RunProgressWindow*>(w) || !w->isVisible());
    }

    // What the progress window tells of the pass in progress.
    void progressWindowShowsThePass_data() {
        QTest::addColumn<qulonglong>("done");
        QTest::addColumn<qulonglong>("total");
        QTest::addColumn<int>("barMaximum");
        QTest::addColumn<int>("barValue");
        QTest::newRow("half read") << 512ull << 1024ull << 1000 << 500;
        QTest::newRow("all read") << 1024ull << 1024ull << 1000 << 1000;
        QTest::newRow("size unknown") << 512ull << 0ull << 0 << -1;
    }
    void progressWindowShowsThePass() {
        QFETCH(qulonglong, done);
        QFETCH(qulonglong, total);
        QFETCH(int, barMaximum);
        QFETCH(int, barValue);
        QWidget owner;
        RunProgressWindow window(&owner);
        window.show();
        window.showProgress(RunProgress{12, "strcng", "/data/in.txt", done, total});
        QCOMPARE(control<QLabel>(&window, "record")->text(),
                 QStringLiteral("スクリプト 12 行目：strcng"));
        QVERIFY2(control<QLabel>(&window, "file")->text().contains("in.txt"),
                 qPrintable(control<QLabel>(&window, "file")->text()));
        QCOMPARE(control<QLabel>(&window, "file")->toolTip(), QStringLiteral("/data/in.txt"));
        QCOMPARE(control<QProgressBar>(&window, "bar")->maximum(), barMaximum);
        if (barValue >= 0) QCOMPARE(control<QProgressBar>(&window, "bar")->value(), barValue);
    }

    void shortRunShowsNoProgressWindow() {
        Program program;
        Form1* f = program.form1();
        f->show();
        writeFile(path("in.txt"), "a\n");
        writeFile(path("script.txt"), "infile in.txt\notfile out.txt\nvaluea a\nstrsrc\n");
        loadScript(program.module(), path("script.txt").toStdString());
        Text4(f)->setText(dir_->path() + "/");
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

private:
    QString path(const QString& name) const { return dir_->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir_;
};

QUONDEL_UI_TEST_MAIN(RunTest)
#include "run_test.moc"
