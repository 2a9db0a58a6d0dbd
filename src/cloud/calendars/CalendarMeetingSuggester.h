#pragma once

#include "cloud/calendars/LocalCalendarStore.h"
#include "cloud/calendars/UpcomingCalendarEvent.h"
#include "core/Clock.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace murlane {

// Names a new call after the calendar event happening now or about to start,
// and lists the coming events for the library, from the desktop's own
// calendars. The store is asked on a worker thread; the operations may run
// at the same time and never fail: no access or any failure gives none or an
// empty list.
class CalendarMeetingSuggester {
public:
    // How far ahead an event may start and still name the current call.
    static constexpr double upcomingGrace = 600;

    // clock: the current time; empty means the system clock.
    explicit CalendarMeetingSuggester(std::shared_ptr<LocalCalendarStore> store, WallClock clock = {});

    // Whether the calendars may be read; asks when nothing was decided yet.
    QCoro::Task<bool> ensureAccess();
    // Whether they may be read and hold a calendar of the user's own
    // (LocalCalendarStore::hasOwnCalendars()): only then is anything
    // "connected" that could name a call.
    QCoro::Task<bool> hasOwnCalendars();
    // The trimmed title of the event whose start is closest to now among those
    // running now or starting within upcomingGrace; ties go to the one the
    // store listed first.
    QCoro::Task<std::optional<QString>> suggestedMeetingTitle();
    // Events from now to days calendar days ahead (at least one), ordered by
    // start, the first limit of them. A negative limit counts as zero.
    QCoro::Task<QList<UpcomingCalendarEvent>> upcomingEvents(int days, int limit);

    // The same rules on events already read, for a given now: what the
    // operations above apply to the store's answer.
    static std::optional<QString> bestTitle(const QList<LocalCalendarEvent>& events, const QDateTime& now);
    static QList<UpcomingCalendarEvent> upcomingList(const QList<LocalCalendarEvent>& events, int limit);
    static QDateTime rangeEnd(const QDateTime& now, int days);

private:
    static bool hasAccess(LocalCalendarStore& store);
    static QFuture<bool> startAccessCheck(std::shared_ptr<LocalCalendarStore> store);
    static QFuture<bool> startOwnCalendarsCheck(std::shared_ptr<LocalCalendarStore> store);
    static QFuture<std::optional<QString>> startTitleQuery(std::shared_ptr<LocalCalendarStore> store,
                                                           QDateTime now);
    static QFuture<QList<UpcomingCalendarEvent>> startUpcomingQuery(std::shared_ptr<LocalCalendarStore> store,
                                                                    QDateTime now, int days, int limit);

    std::shared_ptr<LocalCalendarStore> m_store;
    WallClock m_clock;
};

} // namespace murlane
