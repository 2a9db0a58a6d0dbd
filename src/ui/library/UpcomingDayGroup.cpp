/*
 * Turns a flat list of events into one group per local day: a map keyed by date puts the days in
 * order, then the events of each day are sorted by start.
 */
#include "ui/library/UpcomingDayGroup.h"

#include <algorithm>
#include <map>

namespace murlane {

QList<UpcomingDayGroup> UpcomingDayGroup::group(const QList<UpcomingCalendarEvent>& events,
                                                const QTimeZone& zone, const QDateTime& now) {
    // An event at 23:30 UTC on 1 May lands under 2 May in a zone two hours ahead.
    std::map<QDate, QList<UpcomingCalendarEvent>> days;
    for (const UpcomingCalendarEvent& event : events)
        days[event.start.toTimeZone(zone).date()].append(event);
    // An earlier group, such as yesterday's ongoing meeting, stays before it.
    days.try_emplace(now.toTimeZone(zone).date());

    QList<UpcomingDayGroup> groups;
    groups.reserve(qsizetype(days.size()));
    for (auto& [date, dayEvents] : days) {
        std::stable_sort(
            dayEvents.begin(), dayEvents.end(),
            [](const UpcomingCalendarEvent& a, const UpcomingCalendarEvent& b) { return a.start < b.start; });
        groups.append(UpcomingDayGroup{date, date.startOfDay(zone), std::move(dayEvents)});
    }
    return groups;
}

} // namespace murlane
