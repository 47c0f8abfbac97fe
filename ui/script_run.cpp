#include "script_run.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/runner.h"
#include "engine/script_error.h"
#include "form1.h"
#include "program.h"
#include "run_progress_window.h"

namespace quondel {

namespace {

// What the worker thread and the user-interface thread share.
struct Shared {
    std::mutex mutex;
    std::optional<RunProgress> progress;  // latest report, not yet shown
    std::atomic<bool> cancel{false};
};

// The runner's host on the worker thread. The processing directory is the
// text of the box when the run began: nothing can change it during a run.
class WorkerHost : public RunHost {
public:
    WorkerHost(Form1& form1, Shared& shared)
        : form1_(form1), shared_(shared), directory_(form1.processingDirectory().toStdString()) {}

    std::string processingDirectory() override { return directory_; }

    void showStatus(const std::string& text) override {
        // Waits until the box has been repainted, so that "処理中" shows
        // before any work begins.
        const QString status = QString::fromStdString(text);
        Form1* form1 = &form1_;
        QMetaObject::invokeMethod(
            form1, [form1, status] { form1->setStatus(status); }, Qt::BlockingQueuedConnection);
    }

    void progress(const RunProgress& p) override {
        const std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.progress = p;
    }

    bool cancelRequested() override { return shared_.cancel.load(); }

    RunOptions options() override { return runOptionsFromEnvironment(); }

private:
    Form1& form1_;
    Shared& shared_;
    const std::string directory_;
};

bool isUserInput(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            return event->spontaneous();  // the window manager's close button
        default:
            return false;
    }
}

}  // namespace

ScriptRun::ScriptRun(Program& program, Form1& form1) : program_(program), form1_(form1) {}

ScriptRun::~ScriptRun() { delete window_; }

bool ScriptRun::belongsToProgressWindow(QObject* watched) const {
    if (!window_) return false;
    if (watched->isWidgetType()) return static_cast<QWidget*>(watched)->window() == window_;
    if (watched->isWindowType()) return watched == window_->windowHandle();
    return false;
}

bool ScriptRun::eventFilter(QObject* watched, QEvent* event) {
    if (isUserInput(event) && !belongsToProgressWindow(watched)) return true;  // dropped
    return QObject::eventFilter(watched, event);
}

void ScriptRun::exec() {
    Shared shared;
    WorkerHost host(form1_, shared);
    window_ = new RunProgressWindow(&form1_);
    connect(window_, &RunProgressWindow::stopRequested, this, [&shared] { shared.cancel = true; });

    qApp->installEventFilter(this);
    QEventLoop loop;
    QString error;
    bool cancelled = false;
    std::thread worker([&] {
        try {
            runScript(program_.module(), host);
        } catch (const ScriptError& e) {
            error = QString::fromStdString(e.report());
        } catch (const RunCancelled&) {
            cancelled = true;
        } catch (const std::exception& e) {
            error = QStringLiteral("処理中にエラーが発生しました。\n%1").arg(e.what());
        } catch (...) {
            error = QStringLiteral("処理中に不明なエラーが発生しました。");
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });

    auto takeProgress = [&shared]() -> std::optional<RunProgress> {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        std::optional<RunProgress> p;
        p.swap(shared.progress);
        return p;
    };
    QTimer showTimer;
    showTimer.setSingleShot(true);
    connect(&showTimer, &QTimer::timeout, this, [&] {
        if (auto p = takeProgress()) window_->showProgress(*p);
        window_->show();
        window_->raise();
        window_->activateWindow();
    });
    showTimer.start(program_.progressDelayMs());
    QTimer pollTimer;
    connect(&pollTimer, &QTimer::timeout, this, [&] {
        if (auto p = takeProgress(); p && window_->isVisible()) window_->showProgress(*p);
    });
    pollTimer.start(100);

    loop.exec();
    worker.join();
    showTimer.stop();
    pollTimer.stop();
    window_->hide();
    // Input that reached the program during the run is dropped, not replayed.
    QCoreApplication::processEvents();
    qApp->removeEventFilter(this);

    if (!error.isEmpty()) {
        QMessageBox::critical(&form1_, QStringLiteral("エラー"), error);
    }
    if (!error.isEmpty() || cancelled) form1_.setStatus(QString::fromUtf8(kStatusWaiting));
}

}  // namespace quondel
