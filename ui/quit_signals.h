// The signals that ask the program to end (SIGTERM from the session or
// kill, SIGHUP when its terminal goes, SIGINT for Ctrl-C), turned into a Qt
// signal on the user-interface thread: the handler only writes the signal's
// number into a socket pair that the event loop watches.
#pragma once

#include <QObject>
#include <csignal>

class QSocketNotifier;

namespace quondel {

class QuitSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; one object at a time in a program.
    explicit QuitSignals(QObject* parent = nullptr);
    // Puts back the handlers that were there before.
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

signals:
    void received(int signal);

private:
    void readPending();

    int fds_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction previous_[3] = {};
};

// Keeps the quit signals away from the calling thread (a worker), so that
// they reach the user-interface thread and interrupt no call of the worker.
void blockQuitSignalsInThisThread();

}  // namespace quondel
