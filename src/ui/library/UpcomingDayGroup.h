#pragma once

#include "cloud/calendars/UpcomingCalendarEvent.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTimeZone>

namespace murlane {

// One day of the "Coming up" list: the events that start on that day in the
// user's time zone.
struct UpcomingDayGroup {
    // The calendar day in that time zone; the identity of the group.
    QDate date;
    // The first instant of that day. Not always midnight: on a day whose
    // clocks spring forward at midnight it is the first hour that exists.
    QDateTime day;
    // By start, earliest first; equal starts keep the order they came in.
    QList<UpcomingCalendarEvent> events;

    bool operator==(const UpcomingDayGroup&) const = default;

    // The events grouped by the local day of their start, earliest day first.
    // Today always has a group, empty when nothing starts today, in its place
    // among the others: an ongoing event that began on an earlier day keeps
    // its group before today's. The zone and the present are handed in so the
    // list does not depend on the machine it is built on.
    static QList<UpcomingDayGroup> group(const QList<UpcomingCalendarEvent>& events, const QTimeZone& zone,
                                         const QDateTime& now);
};

} // namespace murlane
