#include "script_run.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include "engine/host/run_host.h"
#include "form1.h"
#include "program.h"
#include "run_progress_window.h"
#include "run_worker.h"

namespace quondel {

namespace {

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
        case QEvent::Drop: return true;
        case QEvent::Close: return event->spontaneous();  // the window manager's close button
        default: return false;
    }
}

// "0.4 秒", "2 分 5 秒", "1 時間 2 分".
QString durationText(double seconds) {
    if (seconds < 59.95) return QStringLiteral("%1 秒").arg(seconds, 0, 'f', 1);
    const long long whole = qRound64(seconds);
    if (whole < 3600) return QStringLiteral("%1 分 %2 秒").arg(whole / 60).arg(whole % 60);
    return QStringLiteral("%1 時間 %2 分").arg(whole / 3600).arg(whole % 3600 / 60);
}

bool belongsTo(QObject* watched, const QWidget* window) {
    if (!window) return false;
    if (watched->isWidgetType()) return static_cast<QWidget*>(watched)->window() == window;
    if (watched->isWindowType()) return watched == window->windowHandle();
    return false;
}

}  // namespace

ScriptRun::ScriptRun(Program& program, Form1& form1, Mode mode)
    : program_(program), form1_(form1), mode_(mode) {}

ScriptRun::~ScriptRun() = default;

bool ScriptRun::takesInputDuringRun(QObject* watched) const {
    return belongsTo(watched, window_.get()) || belongsTo(watched, question_);
}

bool ScriptRun::isMainWindow(QObject* watched) const {
    return watched == &form1_ || watched == form1_.windowHandle();
}

bool ScriptRun::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == qApp) {
        // The session or the system asks the program to end.
        endProgram(0);
        return true;
    }
    if (event->type() == QEvent::Close && isMainWindow(watched)) {
        // Refused, so that whoever asked knows the window stays; it stays
        // until the program ends.
        event->ignore();
        askToEnd();
        return true;
    }
    if (isUserInput(event) && !takesInputDuringRun(watched)) {
        if (event->type() == QEvent::Close) event->ignore();  // refused, as above
        return true;                                          // dropped
    }
    return QObject::eventFilter(watched, event);
}

void ScriptRun::askToEnd() {
    if (question_ || exitCode_ || !worker_ || !worker_->running()) return;
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"),
                    QStringLiteral("実行中です。中止して終了しますか？"),
                    QMessageBox::Yes | QMessageBox::No, &form1_);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    question_ = &box;
    const int answer = box.exec();  // the run goes on meanwhile
    question_ = nullptr;
    if (answer == QMessageBox::Yes) endProgram(0);
}

void ScriptRun::endProgram(int exitCode) {
    if (!exitCode_) exitCode_ = exitCode;
    if (worker_) worker_->cancel();
    if (question_) question_->reject();
}

void ScriptRun::showProgressWindow() {
    if (auto p = worker_->takeProgress()) window_->showProgress(*p);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void ScriptRun::exec() {
    RunWorker worker(program_.module(), form1_.processingDirectory());
    if (mode_ == Mode::DryRun) worker.dryRun(kPreviewLines);
    worker_ = &worker;
    // The runner's closing "待機中" is not shown: how the run ended is, once
    // it is over.
    connect(&worker, &RunWorker::statusChanged, &form1_, [this](const QString& text) {
        if (text != QString::fromUtf8(kStatusWaiting)) form1_.setStatus(text);
    });
    window_ = std::make_unique<RunProgressWindow>(&form1_);
    if (mode_ == Mode::DryRun) window_->setWindowTitle(QStringLiteral("試し実行"));
    connect(window_.get(), &RunProgressWindow::stopRequested, &worker, &RunWorker::cancel);

    QEventLoop loop;
    connect(&worker, &RunWorker::finished, &loop, &QEventLoop::quit);
    QTimer showTimer;
    showTimer.setSingleShot(true);
    connect(&showTimer, &QTimer::timeout, this, [&] {
        // Not over the close question: it shows once that is answered.
        if (question_) {
            showTimer.start(100);
        } else if (!exitCode_) {
            showProgressWindow();
        }
    });
    QTimer pollTimer;
    connect(&pollTimer, &QTimer::timeout, this, [&] {
        if (!window_->isVisible()) return;
        if (auto p = worker.takeProgress()) window_->showProgress(*p);
    });

    program_.setCurrentRun(this);
    qApp->installEventFilter(this);
    worker.start();
    showTimer.start(program_.progressDelayMs());
    pollTimer.start(100);
    loop.exec();
    // The loop also ends when the application is told to exit by other
    // means; the worker is then stopped without the event loop's help.
    const bool applicationExiting = worker.running();
    if (applicationExiting) worker.stopAndWait();
    showTimer.stop();
    pollTimer.stop();
    window_->hide();
    // Input that reached the program during the run is dropped, not replayed.
    if (!applicationExiting) QCoreApplication::processEvents();
    qApp->removeEventFilter(this);
    program_.setCurrentRun(nullptr);
    worker_ = nullptr;

    if (exitCode_) {
        QCoreApplication::exit(*exitCode_);
        return;
    }
    if (applicationExiting) return;
    const RunWorker::Outcome& outcome = worker.outcome();
    if (!outcome.warnings.isEmpty())
        QMessageBox::warning(&form1_, QStringLiteral("警告"), outcome.warnings.join('\n'));
    if (!outcome.error.isEmpty()) {
        QMessageBox::critical(&form1_, QStringLiteral("エラー"), outcome.error);
    }
    if (!outcome.error.isEmpty() || outcome.cancelled) {
        form1_.setStatus(QString::fromUtf8(kStatusWaiting));
    } else {
        form1_.showRunFinished(QStringLiteral("%1（処理 %2 件、%3）")
                                   .arg(mode_ == Mode::DryRun ? QStringLiteral("試し実行完了")
                                                              : QStringLiteral("完了"))
                                   .arg(outcome.processingRecords)
                                   .arg(durationText(outcome.seconds)));
    }
    if (!outcome.cancelled) outcome_ = worker.takeOutcome();
}

}  // namespace quondel
