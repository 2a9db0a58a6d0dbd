/*
 * Supplies the retry loops with real time, waiting and randomness. A wait is a single-shot timer
 * that a cancellation can cut short, and the token is checked on both sides of it.
 */
#include "cloud/RetryClock.h"

#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

#include <QCoroTimer>

namespace murlane {

namespace {

class SystemRetryClock : public RetryClock {
public:
    std::chrono::milliseconds uptime() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }

    QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken cancellation) override {
        if (cancellation.isCancelled())
            throw TransportError::cancelled();
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(duration);
        // Declared after the timer, so it is destroyed first and the callback's context is gone
        // before the timer it refers to.
        QObject context;
        // A cancellation fires the timer at once; the check below tells the two apart.
        cancellation.onCancelled(&context, [&timer] { timer.start(0); });
        co_await timer;
        if (cancellation.isCancelled())
            throw TransportError::cancelled();
    }

    double uniform(double low, double high) override {
        // For low 0.5 and high 1.5, a draw of 0.25 gives 0.75.
        return low + QRandomGenerator::global()->generateDouble() * (high - low);
    }
};

} // namespace

std::shared_ptr<RetryClock> RetryClock::system() {
    return std::make_shared<SystemRetryClock>();
}

} // namespace murlane
