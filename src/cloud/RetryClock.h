#pragma once

#include "model/HttpClient.h"

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace murlane {

// What the retry loops of the storage backends need of time and chance: a
// monotonic clock for the budget, a cancellable wait and the jitter draw.
// Injected, so that tests run the loops against a manual clock.
class RetryClock {
public:
    virtual ~RetryClock() = default;
    // Time on a monotonic clock (since some fixed point, e.g. boot).
    virtual std::chrono::milliseconds uptime() = 0;
    // Waits; ends early with TransportError::cancelled() when the token is cancelled.
    virtual QCoro::Task<void> sleep(std::chrono::milliseconds duration, CancellationToken cancellation) = 0;
    // A factor drawn uniformly from [low, high].
    virtual double uniform(double low, double high) = 0;

    // The real clock: steady_clock, QTimer and the global random generator.
    static std::shared_ptr<RetryClock> system();
};

} // namespace murlane
