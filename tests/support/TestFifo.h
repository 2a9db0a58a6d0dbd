#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace murlane {

// Makes a FIFO (named pipe) at path, mode 0600; false when it could not.
bool makeTestFifo(const QString& path);

// Runs work on a thread of its own and waits for it. Code that must never
// open a FIFO returns at once; when work has not returned after `patience` it
// is taken to be blocked in open() on one of `fifos`: each is opened for
// writing once, which lets a blocked open() return and the thread finish, and
// the answer is false. The patience is a hang detector, not a time limit: no
// load makes a few file look-ups take that long.
bool finishesWithoutBlockingOnFifos(const std::function<void()>& work, const QStringList& fifos,
                                    std::chrono::seconds patience = std::chrono::seconds(60));

// The same watch for work that must run on the calling thread (objects of the
// GUI thread): while the watchdog lives, a thread waits `patience` and from
// then on keeps opening the FIFOs for writing, so a blocked open() returns.
// fired() tells whether it had to.
class FifoWatchdog {
public:
    explicit FifoWatchdog(QStringList fifos, std::chrono::seconds patience = std::chrono::seconds(60));
    ~FifoWatchdog();
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    bool fired() const { return m_fired; }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

} // namespace murlane
