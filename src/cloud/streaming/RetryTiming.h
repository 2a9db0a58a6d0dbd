#pragma once

#include "core/Clock.h"
#include "core/Sleeper.h"

#include <functional>

namespace murlane {

// What the retry loops of the storage backends need of time and chance: the
// monotonic clock that measures the budget, the cancellable wait and the
// jitter draw. Injected, so that tests run the loops on a manual clock.
struct RetryTiming {
    MonotonicClock uptime = steadyClock();
    Sleeper sleeper = realSleeper();
    // A factor drawn uniformly from [low, high].
    std::function<double(double low, double high)> jitter = uniformJitter;

    // The global random generator's draw.
    static double uniformJitter(double low, double high);
};

} // namespace murlane
