#pragma once

#include "ManualClock.h"
#include "WaitForTask.h"

#include "cloud/streaming/RetryTiming.h"

#include <QList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <utility>

// The retry loops' timing on a ManualClock: their waits end when the test's
// run() advances the clock to the next deadline (no real waiting), every wait
// is recorded, and the jitter draw is a fixed point of its interval (0 = the
// low end, 1 = the high end).
class ManualRetryTiming {
public:
    murlane::ManualClock clock;
    double jitterPosition = 0.5;
    QList<std::pair<double, double>> jitterIntervals;
    // An uptime that stands still during the waits, as while the machine slept.
    bool uptimeStandsStill = false;
    // Called once when the n-th wait (from 0) has begun, instead of advancing
    // the clock for it when it returns true (e.g. after cancelling a token).
    std::function<bool(int waitIndex)> interceptWait;

    murlane::RetryTiming timing() {
        murlane::RetryTiming timing;
        timing.uptime = [this] {
            return uptimeStandsStill ? std::chrono::nanoseconds(0) : clock.elapsed();
        };
        timing.sleeper = clock.sleeper();
        timing.jitter = [this](double low, double high) {
            jitterIntervals.append({low, high});
            return low + jitterPosition * (high - low);
        };
        return timing;
    }

    QList<std::chrono::milliseconds> waits() const {
        QList<std::chrono::milliseconds> result;
        for (const auto wait : clock.requestedSleeps())
            result.append(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
        return result;
    }

    // Runs the task to its end (or rethrows its error), advancing the clock
    // whenever something sleeps on it.
    template <typename T> T run(QCoro::Task<T> task) {
        QTimer ticker;
        ticker.setInterval(1);
        int handled = -1;
        QObject::connect(&ticker, &QTimer::timeout, [this, &handled] {
            if (clock.pendingSleeps() == 0)
                return;
            const int index = int(clock.requestedSleeps().size()) - 1;
            if (index != handled) {
                handled = index;
                if (interceptWait && interceptWait(index))
                    return;
            }
            clock.advanceToNextDeadline();
        });
        ticker.start();
        return murlane::waitForTask(std::move(task));
    }
};
