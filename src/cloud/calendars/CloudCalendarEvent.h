#pragma once

#include <QString>
#include <QStringList>

namespace murlane {

// The event the managed cloud's Google calendars say is happening now: what
// names a new call.
struct CloudCalendarEvent {
    QString title;
    QStringList participants;

    bool operator==(const CloudCalendarEvent&) const = default;
};

} // namespace murlane
