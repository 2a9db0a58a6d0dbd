/*
 * Keeps a test from hanging when the code it runs opens a FIFO that has no writer: after a
 * patience, either watch opens the writing ends so that a blocked open() for reading returns, one
 * running the work on a second thread, the other guarding the calling thread until it is
 * destroyed.
 */
#include "TestFifo.h"

#include <QFile>

#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murlane {

bool makeTestFifo(const QString& path) {
    return ::mkfifo(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) == 0;
}

namespace {

void openWritingEnds(const QStringList& fifos) {
    for (const QString& fifo : fifos) {
        // Without O_NONBLOCK this open() would itself wait for a reader; with it, a FIFO nobody is
        // opening fails with ENXIO and is skipped.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
}

} // namespace

bool finishesWithoutBlockingOnFifos(const std::function<void()>& work, const QStringList& fifos,
                                    std::chrono::seconds patience) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(patience) == std::future_status::ready) {
        // get() rethrows in the test's thread whatever work threw.
        done.get();
        return true;
    }
    // Blocked: keep opening the writing ends until the reader has let go, so
    // the test fails instead of hanging.
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        openWritingEnds(fifos);
    done.get();
    return false;
}

// m_thread is declared after both flags, so they are initialised before the thread reads them.
FifoWatchdog::FifoWatchdog(QStringList fifos, std::chrono::seconds patience)
    : m_thread([this, fifos = std::move(fifos), patience] {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!m_done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (!m_done) {
            m_fired = true;
            openWritingEnds(fifos);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }) {}

FifoWatchdog::~FifoWatchdog() {
    m_done = true;
    m_thread.join();
}

} // namespace murlane
