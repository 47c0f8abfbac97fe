// Shared by the window tests: a test main that runs without a display, a
// watcher that answers the program's message boxes, and small file helpers.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <system_error>

#include "dir_list_box.h"
#include "drive_list_box.h"
#include "file_list_box.h"
#include "program.h"

// Without a display and without QT_QPA_PLATFORM a Qt program aborts; the
// tests default to the offscreen platform.
#define QUONDEL_UI_TEST_MAIN(TestClass)                     \
    int main(int argc, char** argv) {                       \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) \
            qputenv("QT_QPA_PLATFORM", "offscreen");        \
        QApplication app(argc, argv);                       \
        quondel::initApplication();                         \
        TestClass test;                                     \
        return QTest::qExec(&test, argc, argv);             \
    }

namespace quondel::testing {

// Answers every message box the program shows while it lives: records the
// box's text (and whatever `onShown` reports at that moment) and presses OK.
class MessageBoxWatcher {
public:
    explicit MessageBoxWatcher(std::function<QString()> onShown = {})
        : onShown_(std::move(onShown)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible()) continue;
                texts << box->text();
                if (onShown_) seen << onShown_();
                box->accept();
            }
        });
        timer_.start();
    }

    QStringList texts;  // the text of each box shown
    QStringList seen;   // what onShown reported while each box showed

private:
    std::function<QString()> onShown_;
    QTimer timer_;
};

// A window's control, found by the name the window gives it; the test stops
// when there is none.
template <class Control>
Control* control(const QWidget* window, const char* name) {
    auto* found = window->findChild<Control*>(QLatin1String(name));
    if (!found) qFatal("no control %s in %s", name, qPrintable(window->windowTitle()));
    return found;
}

// The controls of the program's windows by their names.
#define QUONDEL_CONTROL(Type, name) \
    inline Type* name(const QWidget* window) { return control<Type>(window, #name); }
QUONDEL_CONTROL(QGroupBox, Frame1)
QUONDEL_CONTROL(QGroupBox, Frame2)
QUONDEL_CONTROL(QGroupBox, Frame3)
QUONDEL_CONTROL(QLineEdit, Text1)
QUONDEL_CONTROL(QLineEdit, Text4)
QUONDEL_CONTROL(QLineEdit, Text8)
QUONDEL_CONTROL(QPushButton, Command1)
QUONDEL_CONTROL(QPushButton, Command2)
QUONDEL_CONTROL(QPushButton, Command3)
QUONDEL_CONTROL(QPushButton, Command4)
QUONDEL_CONTROL(DriveListBox, Drive1)
QUONDEL_CONTROL(DirListBox, Dir1)
QUONDEL_CONTROL(FileListBox, File1)
QUONDEL_CONTROL(QLabel, Label1)
QUONDEL_CONTROL(QLabel, Label2)
QUONDEL_CONTROL(QLabel, Label3)
QUONDEL_CONTROL(QLabel, Label4)
QUONDEL_CONTROL(QLabel, Label5)
#undef QUONDEL_CONTROL

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

// A file whose name is given as bytes, which need not be UTF-8.
inline void writeNativeFile(const QByteArray& path, const QByteArray& bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0, path.constData());
    QVERIFY(::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size());
    ::close(fd);
}

// Removes a folder and everything in it, names that are not UTF-8 too,
// which QTemporaryDir passes over.
inline void removeTree(const QString& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(QFile::encodeName(folder).toStdString(), ignored);
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return file.readAll();
}

// Lets closed windows be discarded (Qt deletes them from the event loop).
inline void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// The visible top-level windows with this caption.
inline int visibleWindowsTitled(const QString& title) {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) ++n;
    return n;
}

}  // namespace quondel::testing
