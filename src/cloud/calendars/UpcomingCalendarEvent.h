#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

namespace murlane {

// One coming calendar event as the library's "Coming up" list and the call
// naming see it. Both the computer's own calendars and the Google calendars
// of the managed cloud produce it, so the recorder can merge the two lists.
struct UpcomingCalendarEvent {
    // Identity in lists: the calendar's own identifier, or fallbackID().
    QString id;
    // Trimmed and never empty for the computer's calendars; the cloud's text
    // is kept as sent.
    QString title;
    QDateTime start;
    // Equal to start when the calendar gives no end.
    QDateTime end;

    bool operator==(const UpcomingCalendarEvent&) const = default;

    // The id of an event that has none of its own: the title, "-", and the
    // start as seconds since 1970 in the shortest decimal form that reads back
    // as the same double, always with a fraction ("Standup-1714555800.0").
    static QString fallbackID(const QString& title, const QDateTime& start);
    // That number alone ("1714555800.0", "1714555800.25").
    static QString secondsSince1970Text(const QDateTime& start);
};

size_t qHash(const UpcomingCalendarEvent& event, size_t seed = 0) noexcept;

} // namespace murlane
