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

bool finishesWithoutBlockingOnFifos(const std::function<void()>& work, const QStringList& fifos,
                                    std::chrono::seconds patience) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(patience) == std::future_status::ready) {
        done.get();
        return true;
    }
    // Blocked: keep opening the writing ends until the reader has let go, so
    // the test fails instead of hanging.
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        for (const QString& fifo : fifos) {
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }
    done.get();
    return false;
}

} // namespace murlane
