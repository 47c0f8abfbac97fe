// The processing-directory and script-file dialogs: their lists, the way
// the first steers the second, and what Apply and Cancel write and load.
#include <sys/stat.h>

#include <QTemporaryDir>

#include "engine/script/script_loader.h"
#include "form1.h"
#include "form2.h"
#include "form3.h"
#include "name_box.h"
#include "ui_test_support.h"

using namespace quondel;
using namespace quondel::testing;

namespace {

QStringList itemsOf(const QListWidget* list) {
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->item(i)->text();
    return names;
}

// The directory list's rows from top to bottom, each indented by its depth.
QStringList rowsOf(QTreeWidget* tree) {
    QStringList rows;
    std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
        rows << QString(depth, ' ') + item->text(0);
        for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) walk(tree->topLevelItem(i), 0);
    return rows;
}

QTreeWidgetItem* rowNamed(QTreeWidget* tree, const QString& name) {
    const auto found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

void doubleClickRow(DirListBox* dir, const QString& name) {
    QTreeWidgetItem* item = rowNamed(dir, name);
    QVERIFY2(item, qPrintable(name));
    dir->scrollToItem(item);
    const QPoint at = dir->visualItemRect(item).center();
    QTest::mouseClick(dir->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(dir->viewport(), Qt::LeftButton, {}, at);
}

void selectFile(FileListBox* list, const QString& name) {
    const auto found = list->findItems(name, Qt::MatchExactly);
    QVERIFY2(!found.isEmpty(), qPrintable(name));
    list->scrollToItem(found.first());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(found.first()).center());
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(work_.isValid() && other_.isValid());
        // The working folder: files of every kind, a hidden file and folder,
        // and two subfolders.
        QDir w(work_.path());
        writeFile(w.filePath("script.txt"), "infile a.txt\notfile b.txt\nvaluea x\n");
        writeFile(w.filePath("data.bin"), QByteArray("\x00\x01", 2));
        writeFile(w.filePath("Notes.md"), "n\n");
        writeFile(w.filePath(".hidden"), "h\n");
        QVERIFY(w.mkdir("sub") && w.mkdir("Another") && w.mkdir(".secret"));
        writeFile(w.filePath("sub/inner.txt"), "i\n");
        writeFile(w.filePath("too-long.txt"), QByteArray("x\n").repeated(501));
        writeFile(QDir(other_.path()).filePath("on-other-drive.txt"), "o\n");
        QVERIFY(QDir(other_.path()).mkdir("with blank"));

        // A mount table with the root, a second drive and what is no drive.
        const QString blank = other_.path() + "/with blank";
        writeFile(w.filePath(".mounts"), ("/dev/vda / ext4 rw 0 0\n"
                                          "proc /proc proc rw 0 0\n"
                                          "sysfs /sys sysfs rw 0 0\n"
                                          "tmpfs /dev/shm tmpfs rw 0 0\n"
                                          "tmpfs /scratch tmpfs rw 0 0\n"
                                          "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
                                          "/dev/vdb " +
                                          other_.path() +
                                          " ext4 rw 0 0\n"
                                          "/dev/vdb " +
                                          other_.path() +
                                          " ext4 rw 0 0\n"
                                          "/dev/vdc " +
                                          QString(blank).replace(" ", "\\040") +
                                          " xfs rw 0 0\n"
                                          "/dev/vda " +
                                          w.filePath("script.txt") +
                                          " ext4 rw 0 0\n"
                                          "/dev/vdd /nowhere/at/all ext4 rw 0 0\n")
                                             .toUtf8());
        DriveListBox::setMountTable(w.filePath(".mounts"));
        QDir::setCurrent(work_.path());

        // Names made on another system: Shift_JIS (CP932) names, one with a
        // backslash byte inside its kanji, and a name valid in neither.
        QVERIFY(names_.isValid());
        const QByteArray n = QFile::encodeName(names_.path()) + '/';
        writeNativeFile(n + "\x93\x8c\x8b\x9e.txt", "valuea 1\n");    // 東京.txt
        writeNativeFile(n + "\x95\x5c.txt", "valuea 1\nvaluea 2\n");  // 表.txt
        writeNativeFile(n + "bad\xff\xfe.txt", "valuea 1\nvaluea 2\nvaluea 3\n");
        writeNativeFile(n + "plain.txt", "valuea 1\nvaluea 2\nvaluea 3\nvaluea 4\n");
        QCOMPARE(::mkdir(n + "\x83\x66\x81\x5b\x83\x5e", 0755), 0);                  // データ
        writeNativeFile(n + "\x83\x66\x81\x5b\x83\x5e/\x88\xea.txt", "valuea 1\n");  // 一.txt
    }

    void cleanupTestCase() { removeTree(names_.path()); }

    void driveListOffersRootFirstAndRealFileSystemsOnly() {
        QCOMPARE(DriveListBox::drives(),
                 (QStringList{"/", other_.path(), other_.path() + "/with blank"}));
        QCOMPARE(DriveListBox::currentFolderOf("/"), QDir::currentPath());
        QCOMPARE(DriveListBox::currentFolderOf(other_.path()), other_.path());
    }

    // Both dialogs open at the working folder, whatever the boxes hold.
    void dialogsOpenAtTheWorkingFolder() {
        Program program;
        Text4(program.form1())->setText("/usr/");
        Text8(program.form1())->setText("/usr/share/x");
        for (ChooserDialog* d : {static_cast<ChooserDialog*>(program.showForm2()),
                                 static_cast<ChooserDialog*>(program.showForm3())}) {
            QCOMPARE(Drive1(d)->drive(), QStringLiteral("/"));
            QCOMPARE(Dir1(d)->path(), work_.path());
            QCOMPARE(File1(d)->path(), work_.path());
            QCOMPARE(itemsOf(File1(d)),
                     (QStringList{"data.bin", "Notes.md", "script.txt", "too-long.txt"}));
            QCOMPARE(File1(d)->fileName(), QString());
            QCOMPARE(d->focusWidget(), Drive1(d));
            // Active, the dialog draws the focus frame at once, before any Tab.
            QApplication::setActiveWindow(d);
            QVERIFY(d->testAttribute(Qt::WA_KeyboardFocusChange));
        }
        QCOMPARE(program.form2()->size(), QSize(347, 248));
        QCOMPARE(program.form3()->size(), QSize(347, 143));
        // In the script-file dialog the file list covers the other two lists.
        Form3* f3 = program.form3();
        QVERIFY(File1(f3)->geometry().contains(Drive1(f3)->geometry()));
        QVERIFY(File1(f3)->geometry().contains(Dir1(f3)->geometry()));
        QCOMPARE(f3->childAt(Drive1(f3)->geometry().center()), File1(f3)->viewport());
    }

    // A dialog opens centred over the main window, at its own size. Made
    // larger, its lists grow with it and its buttons keep to its corner; it
    // cannot be made smaller.
    void dialogsOpenOverTheMainWindowAndGrow_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("processing directory") << 2;
        QTest::newRow("script file") << 3;
    }
    void dialogsOpenOverTheMainWindowAndGrow() {
        QFETCH(int, kind);
        Program program;
        Form1* f1 = program.form1();
        f1->move(180, 150);
        f1->show();
        ChooserDialog* d = kind == 2 ? static_cast<ChooserDialog*>(program.showForm2())
                                     : static_cast<ChooserDialog*>(program.showForm3());
        const QSize own = kind == 2 ? QSize(347, 248) : QSize(347, 143);
        QCOMPARE(d->size(), own);
        const QPoint off = d->frameGeometry().center() - f1->frameGeometry().center();
        QVERIFY2(off.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1, %2").arg(off.x()).arg(off.y())));

        const QRect dir = Dir1(d)->geometry(), file = File1(d)->geometry();
        const QRect cancel = Command2(d)->geometry();
        d->resize(own + QSize(200, 300));
        QTRY_COMPARE(d->size(), own + QSize(200, 300));
        QCOMPARE(File1(d)->width(), file.width() + 200);
        QCOMPARE(d->height() - File1(d)->geometry().bottom(), own.height() - file.bottom());
        if (kind == 2) {
            QVERIFY2(Dir1(d)->height() >= dir.height() + 100,
                     qPrintable(QString::number(Dir1(d)->height())));
            QCOMPARE(Dir1(d)->width(), dir.width() + 200);
            QVERIFY(Dir1(d)->geometry().bottom() < File1(d)->y());
        }
        QCOMPARE(Command2(d)->geometry(), cancel.translated(200, 300));
        QVERIFY(File1(d)->geometry().right() < Command1(d)->x());

        d->resize(own - QSize(100, 100));
        QTRY_COMPARE(d->size(), own);
    }

    void directoryListShowsTheChainThenSubfolders() {
        Program program;
        Form2* f = program.showForm2();
        QStringList expected{"/"};
        const QStringList parts = work_.path().split('/', Qt::SkipEmptyParts);
        for (int i = 0; i < parts.size(); ++i) expected << QString(i + 1, ' ') + parts[i];
        expected << QString(parts.size() + 1, ' ') + "Another"
                 << QString(parts.size() + 1, ' ') + "sub";
        QCOMPARE(rowsOf(Dir1(f)), expected);

        // A single click only highlights; a double-click opens.
        QTreeWidgetItem* sub = rowNamed(Dir1(f), "sub");
        QCOMPARE(Dir1(f)->toolTip(), work_.path());
        QTest::mouseClick(Dir1(f)->viewport(), Qt::LeftButton, {},
                          Dir1(f)->visualItemRect(sub).center());
        QCOMPARE(Dir1(f)->path(), work_.path());
        QCOMPARE(File1(f)->path(), work_.path());
        QCOMPARE(Dir1(f)->toolTip(), work_.path() + "/sub");  // the highlighted folder
        doubleClickRow(Dir1(f), "sub");
        QCOMPARE(Dir1(f)->path(), work_.path() + "/sub");
        QCOMPARE(itemsOf(File1(f)), QStringList{"inner.txt"});
        // Going up the chain, and into the root.
        doubleClickRow(Dir1(f), "/");
        QCOMPARE(Dir1(f)->path(), QStringLiteral("/"));
        QCOMPARE(File1(f)->path(), QStringLiteral("/"));
    }

    // A folder opened in the processing-directory dialog is set in the
    // script-file dialog too, which is made hidden when it does not exist.
    void directoryDialogSteersTheScriptDialog() {
        Program program;
        Form2* f2 = program.showForm2();
        QCOMPARE(program.form3(), nullptr);
        doubleClickRow(Dir1(f2), "sub");
        Form3* f3 = program.form3();
        QVERIFY(f3);
        QVERIFY(!f3->isVisible());
        QCOMPARE(File1(f3)->path(), work_.path() + "/sub");
        QCOMPARE(Dir1(f3)->path(), work_.path());  // keeps its own folder

        // Cancel leaves Text4 alone; the script dialog keeps the folder and
        // shows it when it is opened.
        Text4(program.form1())->setText("kept");
        QTest::mouseClick(Command2(f2), Qt::LeftButton);
        settle();
        QCOMPARE(program.form2(), nullptr);
        QCOMPARE(Text4(program.form1())->text(), QStringLiteral("kept"));
        QTest::mouseDClick(Text8(program.form1()), Qt::LeftButton);
        QCOMPARE(program.form3(), f3);
        QVERIFY(f3->isVisible());
        QCOMPARE(itemsOf(File1(f3)), QStringList{"inner.txt"});

        // With both open, the script dialog's list follows at once.
        f2 = program.showForm2();
        doubleClickRow(Dir1(f2), "Another");
        QCOMPARE(File1(f3)->path(), work_.path() + "/Another");
        QCOMPARE(File1(f3)->count(), 0);

        // The script dialog never acts on the other one.
        doubleClickRow(Dir1(f3), "sub");
        QCOMPARE(File1(f3)->path(), work_.path() + "/sub");
        QCOMPARE(File1(f2)->path(), work_.path() + "/Another");

        // Closed, the script dialog opens afresh at the working folder.
        f3->close();
        settle();
        QCOMPARE(File1(program.showForm3())->path(), work_.path());
    }

    void driveChosenInTheDirectoryDialog() {
        Program program;
        Form2* f2 = program.showForm2();
        Drive1(f2)->setCurrentIndex(Drive1(f2)->findText(other_.path()));
        Form3* f3 = program.form3();
        QVERIFY(f3 && !f3->isVisible());
        QCOMPARE(Dir1(f2)->path(), other_.path());  // the drive's root
        QCOMPARE(itemsOf(File1(f2)), QStringList{"on-other-drive.txt"});
        QCOMPARE(Dir1(f3)->path(), other_.path());
        QCOMPARE(File1(f3)->path(), other_.path());
        QCOMPARE(Drive1(f3)->drive(), QStringLiteral("/"));  // keeps its drive

        // Back on the drive that holds the working folder: the working folder.
        Drive1(f2)->setCurrentIndex(0);
        QCOMPARE(Dir1(f2)->path(), work_.path());
        QCOMPARE(File1(f3)->path(), work_.path());
    }

    void driveChangedInTheScriptDialogByKeyboard() {
        Program program;
        Form2* f2 = program.showForm2();
        Form3* f3 = program.showForm3();
        QApplication::setActiveWindow(f3);
        QCOMPARE(f3->focusWidget(), Drive1(f3));  // covered, yet it has the focus
        QTest::keyClick(Drive1(f3), Qt::Key_Down);
        QCOMPARE(Drive1(f3)->drive(), other_.path());
        QCOMPARE(Dir1(f3)->path(), other_.path());
        QCOMPARE(File1(f3)->path(), other_.path());
        QCOMPARE(Dir1(f2)->path(), work_.path());
        QCOMPARE(File1(f2)->path(), work_.path());
    }

    // A drive that cannot be opened is reported; the lists stay where they
    // were and the program goes on.
    void driveThatCannotBeOpened() {
        auto gone = std::make_unique<QTemporaryDir>();
        const QString mounts = work_.filePath(".mounts-gone");
        writeFile(mounts,
                  ("/dev/vda / ext4 rw 0 0\n/dev/vde " + gone->path() + " ext4 rw 0 0\n").toUtf8());
        DriveListBox::setMountTable(mounts);
        Program program;
        Form2* f2 = program.showForm2();
        const QString lost = gone->path();
        gone.reset();  // the drive goes away after it was listed
        MessageBoxWatcher boxes;
        Drive1(f2)->setCurrentIndex(Drive1(f2)->findText(lost));
        DriveListBox::setMountTable(work_.filePath(".mounts"));
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(lost), qPrintable(boxes.texts[0]));
        QCOMPARE(Drive1(f2)->drive(), QStringLiteral("/"));
        QCOMPARE(Dir1(f2)->path(), work_.path());
        QCOMPARE(File1(f2)->path(), work_.path());
        QCOMPARE(program.form3(), nullptr);
        QVERIFY(f2->isVisible());
    }

    // Apply writes the folder whose files the list shows, and one "/".
    void directoryApply_data() {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QString>("expected");
        QTest::newRow("working folder") << QString() << work_.path() + "/";
        QTest::newRow("subfolder") << "sub" << work_.path() + "/sub/";
        QTest::newRow("root") << "/"
                              << "//";
    }
    void directoryApply() {
        QFETCH(QString, open);
        QFETCH(QString, expected);
        Program program;
        Form2* f = program.showForm2();
        if (!open.isEmpty()) doubleClickRow(Dir1(f), open);
        // A highlighted folder and a selected file play no part.
        if (QTreeWidgetItem* item = Dir1(f)->topLevelItem(0)) Dir1(f)->setCurrentItem(item);
        if (File1(f)->count() > 0) File1(f)->item(0)->setSelected(true);
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(Text4(program.form1())->text(), expected);
        settle();
        QCOMPARE(program.form2(), nullptr);
    }

    void scriptApplyLoadsTheScript() {
        Program program;
        Form3* f = program.showForm3();
        selectFile(File1(f), "script.txt");
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(Text8(program.form1())->text(), work_.path() + "/script.txt");
        QCOMPARE(program.module().ScriptCount, 3);
        QCOMPARE(QString::fromStdString(program.module().ScriptLine[2]),
                 QStringLiteral("otfile b.txt"));
        settle();
        QCOMPARE(program.form3(), nullptr);
    }

    // A failed load, or Apply with no file selected, is shown; Text8 gets
    // its earlier text back, the table stays, and the dialog stays open for
    // another choice.
    void scriptApplyFailure_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("shownInText8");
        QTest::addColumn<QString>("reportNames");
        QTest::newRow("no file selected") << QString() << "earlier.txt"
                                          << "ファイルが選択されていません";
        QTest::newRow("501 records") << "too-long.txt" << work_.path() + "/too-long.txt"
                                     << "too-long.txt";
        QTest::newRow("no file at the root") << "/"
                                             << "earlier.txt"
                                             << "ファイルが選択されていません";
    }
    void scriptApplyFailure() {
        QFETCH(QString, file);
        QFETCH(QString, shownInText8);
        QFETCH(QString, reportNames);
        Program program;
        Form1* f1 = program.form1();
        loadScript(program.module(), (work_.path() + "/script.txt").toStdString());
        Text8(f1)->setText("earlier.txt");
        Form3* f = program.showForm3();
        if (file == "/") {
            Dir1(f)->setPath("/");
        } else if (!file.isEmpty()) {
            selectFile(File1(f), file);
        }
        MessageBoxWatcher boxes([f1] { return Text8(f1)->text(); });
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].contains(reportNames), qPrintable(boxes.texts[0]));
        QCOMPARE(boxes.seen[0], shownInText8);
        QCOMPARE(Text8(f1)->text(), QStringLiteral("earlier.txt"));
        QCOMPARE(program.module().ScriptCount, 3);
        QCOMPARE(QString::fromStdString(program.module().ScriptLine[1]),
                 QStringLiteral("infile a.txt"));
        settle();
        QCOMPARE(program.form3(), f);
        QVERIFY(f->isVisible());

        // Another file can then be chosen and loads.
        Dir1(f)->setPath(work_.path());
        selectFile(File1(f), "script.txt");
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(Text8(f1)->text(), work_.path() + "/script.txt");
        QCOMPARE(boxes.texts.size(), 1);
    }

    // Every file is listed, whatever its name's bytes: decoded as CP932
    // where that is valid, else with the bytes escaped; Apply loads the
    // file by its own bytes and the box shows the name as listed.
    void namesThatAreNotUtf8_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("records");
        QTest::newRow("CP932") << "東京.txt" << 1;
        QTest::newRow("CP932 with a backslash byte") << "表.txt" << 2;
        QTest::newRow("neither UTF-8 nor CP932") << "bad\\377\\376.txt" << 3;
        QTest::newRow("UTF-8 beside them") << "plain.txt" << 4;
    }
    void namesThatAreNotUtf8() {
        QFETCH(QString, shown);
        QFETCH(int, records);
        Program program;
        Form3* f = program.showForm3();
        File1(f)->setPath(names_.path());
        QStringList listed = itemsOf(File1(f));
        listed.sort();
        QStringList all{"東京.txt", "表.txt", "bad\\377\\376.txt", "plain.txt"};
        all.sort();
        QCOMPARE(listed, all);
        selectFile(File1(f), shown);
        MessageBoxWatcher boxes;
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        QCOMPARE(boxes.texts, QStringList());
        QCOMPARE(program.module().ScriptCount, records);
        QCOMPARE(Text8(program.form1())->text(), names_.path() + "/" + shown);
    }

    // A folder with a CP932 name is listed and opened; Apply gives the main
    // window its bytes, which the run uses until the user edits the box.
    void folderThatIsNotUtf8() {
        Program program;
        Form2* f = program.showForm2();
        Dir1(f)->setPath(names_.path());
        doubleClickRow(Dir1(f), "データ");
        QCOMPARE(Dir1(f)->path(), names_.path() + "/データ");
        QCOMPARE(itemsOf(File1(f)), QStringList{"一.txt"});
        Form3* f3 = program.form3();
        QCOMPARE(itemsOf(File1(f3)), QStringList{"一.txt"});
        QTest::mouseClick(Command1(f), Qt::LeftButton);
        Form1* f1 = program.form1();
        QCOMPARE(Text4(f1)->text(), names_.path() + "/データ/");
        const std::string bytes =
            (QFile::encodeName(names_.path()) + "/\x83\x66\x81\x5b\x83\x5e/").toStdString();
        QCOMPARE(f1->processingDirectory(), bytes);

        // Chosen in the script dialog, the file inside loads too.
        selectFile(File1(f3), "一.txt");
        program.showForm3();
        QTest::mouseClick(Command1(f3), Qt::LeftButton);
        QCOMPARE(program.module().ScriptCount, 1);

        // Typed over, the box holds what the user wrote.
        Text4(f1)->setFocus();
        QTest::keyClick(Text4(f1), Qt::Key_End);
        QTest::keyClick(Text4(f1), Qt::Key_X);
        QTest::keyClick(Text4(f1), Qt::Key_Backspace);
        QCOMPARE(Text4(f1)->text(), names_.path() + "/データ/");
        QCOMPARE(f1->processingDirectory(), (names_.path() + "/データ/").toStdString());
    }

    void scriptCancelLoadsNothing() {
        Program program;
        Text8(program.form1())->setText("as it was");
        Form3* f = program.showForm3();
        selectFile(File1(f), "script.txt");
        QTest::mouseClick(Command2(f), Qt::LeftButton);
        QCOMPARE(Text8(program.form1())->text(), QStringLiteral("as it was"));
        QCOMPARE(program.module().ScriptCount, 0);
        settle();
        QCOMPARE(program.form3(), nullptr);
    }

private:
    QTemporaryDir work_;
    QTemporaryDir other_;
    QTemporaryDir names_;
};

QUONDEL_UI_TEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
