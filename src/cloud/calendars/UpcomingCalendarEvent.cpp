/*
 * Builds a fallback identifier from an event's title and start, and hashes the same four fields
 * that equality compares, so equal events hash alike.
 */
#include "cloud/calendars/UpcomingCalendarEvent.h"

#include <QLocale>

namespace murlane {

QString UpcomingCalendarEvent::secondsSince1970Text(const QDateTime& start) {
    const double seconds = double(start.toMSecsSinceEpoch()) / 1000.0;
    QString text = QString::number(seconds, 'f', QLocale::FloatingPointShortest);
    // A whole second prints without a point: 1714555800000 ms gives "1714555800", then
    // "1714555800.0".
    if (!text.contains(u'.'))
        text += QStringLiteral(".0");
    return text;
}

QString UpcomingCalendarEvent::fallbackID(const QString& title, const QDateTime& start) {
    return title + u'-' + secondsSince1970Text(start);
}

size_t qHash(const UpcomingCalendarEvent& event, size_t seed) noexcept {
    return qHashMulti(seed, event.id, event.title, event.start, event.end);
}

} // namespace murlane
