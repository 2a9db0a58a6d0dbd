/*
 * Splits a count of seconds by division and remainder after raising negative values to zero; 3600
 * is the first value to take the hour form, "1:00:00".
 */
#include "ui/library/DurationText.h"

#include <algorithm>

namespace murlane {

QString durationText(qint64 seconds) {
    const qint64 s = std::max<qint64>(seconds, 0);
    const QChar zero = u'0';
    const QString minutesAndSeconds = QStringLiteral("%1:%2").arg((s % 3600) / 60).arg(s % 60, 2, 10, zero);
    if (s < 3600)
        return minutesAndSeconds;
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s % 3600) / 60, 2, 10, zero)
        .arg(s % 60, 2, 10, zero);
}

} // namespace murlane
