/*
 * Reads the monotonic clock and converts between nanoseconds and ticks, with one rounding division
 * per conversion.
 */
#include "capture/HostClock.h"

#include <ctime>

namespace murlane {

namespace {

// At a rate of 48000, a 64-bit product would overflow after about 53 hours of nanoseconds.
__extension__ typedef __int128 Wide;

// a / b rounded to the nearest integer, halves away from zero (b > 0).
std::int64_t roundedQuotient(Wide a, Wide b) {
    // Mirrored so halves leave zero: -3 / 2 becomes 3 / 2, q = 1, remainder 1, rounded up to 2,
    // returned as -2.
    if (a < 0)
        return -roundedQuotient(-a, b);
    Wide q = a / b;
    if (2 * (a % b) >= b)
        ++q;
    return static_cast<std::int64_t>(q);
}

} // namespace

std::int64_t HostClock::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * nanosecondsPerSecond + ts.tv_nsec;
}

std::int64_t HostClock::toTicks(std::int64_t nanoseconds, std::int64_t rate) {
    return roundedQuotient(Wide(nanoseconds) * rate, nanosecondsPerSecond);
}

std::int64_t HostClock::fromTicks(std::int64_t ticks, std::int64_t rate) {
    return roundedQuotient(Wide(ticks) * nanosecondsPerSecond, rate);
}

} // namespace murlane
