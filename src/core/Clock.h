#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>

namespace murlane {

// The two kinds of time the program reads, injected wherever time matters so
// tests can replace them (tests/support/ManualClock).

// The current date and time, in UTC: for timestamps that are stored or shown.
using WallClock = std::function<QDateTime()>;

// Time since an arbitrary fixed point that never goes back, not even when the
// user changes the system time: for deadlines and elapsed time.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;

// QDateTime::currentDateTimeUtc().
WallClock systemClock();

// The steady clock (CLOCK_MONOTONIC).
MonotonicClock steadyClock();

} // namespace murlane
