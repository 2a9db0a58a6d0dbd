#pragma once

#include <cstdint>
#include <functional>

namespace murlane {

// The host clock of the capture engine: CLOCK_MONOTONIC in nanoseconds.
// Capture frames, audio buffers and the recorder's origin are all stamped
// with it, so their differences are media durations.
class HostClock {
public:
    using Function = std::function<std::int64_t()>;

    static constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

    static std::int64_t now();

    // Nanoseconds to a tick count at `rate` (e.g. 48000), rounding halves
    // away from zero.
    static std::int64_t toTicks(std::int64_t nanoseconds, std::int64_t rate);
    // A tick count at `rate` to nanoseconds, rounding halves away from zero.
    static std::int64_t fromTicks(std::int64_t ticks, std::int64_t rate);
};

} // namespace murlane
