// The hand-off between the user-interface thread and the worker thread that
// runs the loaded script. The object lives on the user-interface thread:
// only that thread calls its methods and receives its signals, and the
// worker never touches a window.
//
// - Into the worker: the script table and the processing directory, fixed
//   by the constructor (nothing may change the table until the run is over),
//   and the request to stop, cancel().
// - Out of the worker, each delivered on the user-interface thread: every
//   status text by statusChanged(), the worker waiting until it has been
//   handled, so that "処理中" shows before any work begins; the latest
//   progress report, taken by takeProgress(); and the end, once, by
//   finished(), after which outcome() tells how the run ended.
// - A run ends when the script is done, at an error, or at a cancel, which
//   the runner honours at its next block; a pass that stops leaves its
//   output as it was and no temporary file.
// - Ending the program during a run: cancel(), then let the event loop run
//   until finished(). Where the loop cannot run any more, stopAndWait()
//   cancels, frees a worker that waits for its status to be handled, and
//   joins it without needing the user-interface thread; no status is
//   delivered after it, and finished() is not emitted. The destructor does
//   the same.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/host/pass_report.h"
#include "engine/host/run_host.h"
#include "engine/script/loaded_script.h"

namespace quondel {

class RunWorker : public QObject {
    Q_OBJECT

public:
    struct Outcome {
        bool cancelled = false;
        QString error;  // what to show the user; empty when none
        // For a run that went to its end: the processing records it ran and
        // how long it took.
        int processingRecords = 0;
        double seconds = 0;
        QStringList warnings;  // what the run warned of (files it could not keep for undo)
        // For a dry run: what each processing record and "delete" did, up
        // to the end or the error.
        std::vector<PassReport> records;
    };

    RunWorker(const LoadedScript& module, std::string processingDirectory);
    ~RunWorker() override;
    RunWorker(const RunWorker&) = delete;
    RunWorker& operator=(const RunWorker&) = delete;

    // Makes the run a dry run (nothing in the folders changes) that reports
    // each record with the first `previewLines` lines of its input and
    // output; call before start().
    void dryRun(std::size_t previewLines);
    // Starts the worker thread; call once.
    void start();
    // Asks the run to stop at the runner's next block.
    void cancel();
    // True from start() until finished() or stopAndWait().
    bool running() const { return started_ && !ended_; }
    // The latest progress report not yet taken.
    std::optional<RunProgress> takeProgress();
    void stopAndWait();
    // How the run ended; valid once finished() was emitted.
    const Outcome& outcome() const { return outcome_; }
    // The same, taken: outcome() is empty afterwards.
    Outcome takeOutcome() { return std::move(outcome_); }

signals:
    void statusChanged(const QString& text);
    void finished();

private:
    class Host;

    void work();
    // On the worker thread: hands the text over and waits until it has
    // been handled or the run has been abandoned.
    void postStatus(const QString& text);
    // On the user-interface thread.
    void deliverStatus(const QString& text, std::uint64_t ticket);
    void deliverEnd();

    const LoadedScript& module_;
    const std::string directory_;
    const BackupMode backup_;  // read when the run is made, on the user-interface thread
    std::size_t previewLines_ = 0;
    bool dryRun_ = false;
    std::thread thread_;
    std::atomic<bool> cancel_{false};

    std::mutex mutex_;  // guards what follows up to outcome_
    std::condition_variable handled_;
    std::optional<RunProgress> progress_;
    std::uint64_t statusPosted_ = 0;
    std::uint64_t statusHandled_ = 0;
    bool abandoned_ = false;
    Outcome workerOutcome_;  // written by the worker as its last act

    Outcome outcome_;  // the user-interface thread's copy
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace quondel
