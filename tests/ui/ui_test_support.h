// Shared by the window tests: a test main that runs without a display, a
// watcher that answers the program's message boxes, and small file helpers.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>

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

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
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
