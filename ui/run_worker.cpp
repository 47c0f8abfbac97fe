/*
 * Runs a script on a thread of its own and brings what happens there back to the thread that owns
 * the object. The runner calls the Host, which keeps the newest progress report in one slot under
 * mutex_ and passes status texts as queued calls, each with a numbered ticket the worker waits on.
 * The outcome is parked in workerOutcome_ until the thread is joined. Both deliverEnd() and
 * stopAndWait() join it, and the later one finds nothing to join and returns.
 */
#include "run_worker.h"

#include <QMetaObject>
#include <chrono>
#include <exception>
#include <utility>

#include "engine/script/runner.h"
#include "engine/text/script_error.h"
#include "form1.h"
#include "quit_signals.h"

namespace quondel {

// The runner's host on the worker thread.
class RunWorker::Host : public RunHost {
public:
    explicit Host(RunWorker& worker) : worker_(worker) {}

    // The text of the box when the run began: input to the windows is
    // dropped during a run, so nothing could change it meanwhile.
    std::string processingDirectory() override { return worker_.directory_; }

    void showStatus(const std::string& text) override {
        worker_.postStatus(QString::fromStdString(text));
    }

    // Overwrites a report not yet taken, so a fast run neither piles up reports nor waits for the
    // owner.
    void progress(const RunProgress& p) override {
        const std::lock_guard<std::mutex> lock(worker_.mutex_);
        worker_.progress_ = p;
    }

    bool cancelRequested() override { return worker_.cancel_.load(std::memory_order_relaxed); }

    RunOptions options() override {
        // The environment's options come first, so that the settings below win over them.
        RunOptions o = runOptionsFromEnvironment();
        o.keepUndo = true;
        o.backup = worker_.backup_;
        if (worker_.dryRun_) {
            o.dryRun = true;
            o.reportRecords = true;
            o.previewLines = worker_.previewLines_;
        }
        return o;
    }

    void warning(const std::string& text) override { warnings << QString::fromStdString(text); }

    void recordDone(const PassReport& report) override { records.push_back(report); }

    QStringList warnings;             // on the worker thread until the run ends
    std::vector<PassReport> records;  // only the worker thread touches them

private:
    RunWorker& worker_;
};

RunWorker::RunWorker(const LoadedScript& module, std::string processingDirectory)
    : module_(module), directory_(std::move(processingDirectory)), backup_(backupSetting()) {}

RunWorker::~RunWorker() { stopAndWait(); }

void RunWorker::dryRun(std::size_t previewLines) {
    // These members need no lock: they are written before start() creates the thread, which makes
    // them visible to it.
    dryRun_ = true;
    previewLines_ = previewLines;
}

void RunWorker::start() {
    started_ = true;
    thread_ = std::thread([this] { work(); });
}

void RunWorker::cancel() { cancel_ = true; }

std::optional<RunProgress> RunWorker::takeProgress() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::optional<RunProgress> p;
    p.swap(progress_);
    return p;
}

void RunWorker::stopAndWait() {
    if (!thread_.joinable()) return;
    cancel_ = true;
    {
        // Set under the mutex, so that a worker that has just tested its wait condition cannot
        // miss the notify and sleep on while join() waits for it.
        const std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
    }
    handled_.notify_all();
    thread_.join();
    ended_ = true;
    outcome_ = std::move(workerOutcome_);
}

void RunWorker::work() {
    // Signals that ask the program to end go to the user-interface thread.
    blockQuitSignalsInThisThread();
    Outcome result;
    Host host(*this);
    const auto begun = std::chrono::steady_clock::now();
    // An exception that left the thread function would end the program, so each kind is turned
    // into part of the outcome.
    try {
        result.processingRecords = runScript(module_, host).processingRecords;
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    } catch (const ScriptError& e) {
        result.error = QString::fromStdString(e.report());
    } catch (const RunCancelled&) {
        result.cancelled = true;
    } catch (const std::exception& e) {
        result.error = QStringLiteral("処理中にエラーが発生しました（%1）").arg(e.what());
    } catch (...) {
        result.error = QStringLiteral("処理中に不明なエラーが発生しました");
    }
    result.warnings = host.warnings;
    // Taken after the handlers, so a run that failed or was cancelled still hands over the records
    // it finished.
    result.records = std::move(host.records);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        workerOutcome_ = std::move(result);
    }
    // Dropped unread if this object is deleted first; the destructor joins
    // the thread before that can happen.
    QMetaObject::invokeMethod(
        this, [this] { deliverEnd(); }, Qt::QueuedConnection);
}

void RunWorker::postStatus(const QString& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (abandoned_) return;
    const std::uint64_t ticket = ++statusPosted_;
    QMetaObject::invokeMethod(
        this, [this, text, ticket] { deliverStatus(text, ticket); }, Qt::QueuedConnection);
    // The wait lets go of the mutex, which deliverStatus() needs. The first text gets ticket 1 and
    // sleeps until statusHandled_ reaches 1.
    handled_.wait(lock, [&] { return statusHandled_ >= ticket || abandoned_; });
}

void RunWorker::deliverStatus(const QString& text, std::uint64_t ticket) {
    bool deliver;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        deliver = !abandoned_;
    }
    // Emitted without the mutex held: a directly connected slot that calls takeProgress() or
    // stopAndWait() locks it again and would hang.
    if (deliver) emit statusChanged(text);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (ticket > statusHandled_) statusHandled_ = ticket;
    }
    handled_.notify_all();
}

void RunWorker::deliverEnd() {
    if (!thread_.joinable()) return;  // stopAndWait() came first
    thread_.join();
    ended_ = true;
    outcome_ = std::move(workerOutcome_);
    emit finished();
}

}  // namespace quondel
