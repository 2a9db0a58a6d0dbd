#pragma once

#include "cloud/RetryClock.h"

#include <QList>

#include <chrono>
#include <functional>

// A retry clock that never waits: time moves only when a test or a wait moves
// it, every wait is recorded, and the jitter draw is a fixed point of the
// interval (0 = its low end, 1 = its high end).
class ManualRetryClock : public murlane::RetryClock {
public:
    std::chrono::milliseconds now{1000000};
    double jitterPosition = 0.5;
    // Whether a wait moves the clock (false: an uptime that stood still, as while the machine slept).
    bool advanceOnSleep = true;
    QList<std::chrono::milliseconds> waits;
    QList<std::pair<double, double>> jitterIntervals;
    // Runs at the start of every wait (e.g. to cancel during it).
    std::function<void(int waitIndex)> onWait;

    void advance(std::chrono::milliseconds by) { now += by; }

    std::chrono::milliseconds uptime() override { return now; }

    QCoro::Task<void> sleep(std::chrono::milliseconds duration,
                            murlane::CancellationToken cancellation) override {
        if (onWait)
            onWait(int(waits.size()));
        waits.append(duration);
        if (cancellation.isCancelled())
            throw murlane::TransportError::cancelled();
        if (advanceOnSleep)
            now += duration;
        co_return;
    }

    double uniform(double low, double high) override {
        jitterIntervals.append({low, high});
        return low + jitterPosition * (high - low);
    }
};
