/*
 * Each returned function reads its clock anew on every call and holds no state.
 */
#include "core/Clock.h"

namespace murlane {

WallClock systemClock() {
    return [] {
        return QDateTime::currentDateTimeUtc();
    };
}

MonotonicClock steadyClock() {
    return [] {
        return std::chrono::steady_clock::now().time_since_epoch();
    };
}

} // namespace murlane
