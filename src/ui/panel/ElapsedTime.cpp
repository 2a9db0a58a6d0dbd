#include "ui/panel/ElapsedTime.h"

#include <cmath>
#include <limits>

namespace murlane {

QString formatElapsed(double seconds) {
    // The duration timer only ever passes finite, non-negative times; clamp
    // anything else rather than overflow the conversion below.
    if (!std::isfinite(seconds) || seconds < 0) {
        seconds = 0;
    }
    constexpr double largest = double(std::numeric_limits<qint64>::max() / 2);
    const qint64 total = qint64(std::trunc(std::min(seconds, largest)));
    const qint64 hours = total / 3600;
    const qint64 minutes = total % 3600 / 60;
    const qint64 secs = total % 60;
    if (total >= 3600) {
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(secs, 2, 10, QLatin1Char('0'));
}

} // namespace murlane
