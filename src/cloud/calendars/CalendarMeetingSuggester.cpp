#include "cloud/calendars/CalendarMeetingSuggester.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace murlane {

namespace {

// The trimmed title of an event that can be listed at all: it needs a start
// and a title that is not blank; all-day events never name a call.
std::optional<QString> usableTitle(const LocalCalendarEvent& event) {
    if (event.isAllDay || !event.start || !event.start->isValid() || !event.title)
        return std::nullopt;
    QString title = event.title->trimmed();
    if (title.isEmpty())
        return std::nullopt;
    return title;
}

// The calendar store's calls wait on the calendar service, which may take
// many seconds to start, and the store answers one call at a time anyway.
// They queue on a thread of their own instead of holding threads of Qt's
// shared pool, where the window listing, the microphone listing and the
// uploads' hashing wait for a free thread (a 2-core machine has two). The
// application owns it, and its end waits for a call under way as it does for
// the shared pool.
QThreadPool* calendarThread() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
    }
    return pool;
}

} // namespace

CalendarMeetingSuggester::CalendarMeetingSuggester(std::shared_ptr<LocalCalendarStore> store, WallClock clock)
    : m_store(std::move(store))
    , m_clock(clock ? std::move(clock) : systemClock()) {}

bool CalendarMeetingSuggester::hasAccess(LocalCalendarStore& store) {
    switch (store.accessState()) {
    case CalendarAccess::granted:
        return true;
    case CalendarAccess::notDetermined:
        return store.requestAccess() == CalendarAccess::granted;
    case CalendarAccess::denied:
    case CalendarAccess::unavailable:
        break;
    }
    return false;
}

// The store's work is started outside the coroutines: a lambda built inside a
// co_await expression is destroyed twice by the compiler we build with.
QFuture<bool> CalendarMeetingSuggester::startAccessCheck(std::shared_ptr<LocalCalendarStore> store) {
    return QtConcurrent::run(calendarThread(),
                             [store = std::move(store)] { return store && hasAccess(*store); });
}

QFuture<bool> CalendarMeetingSuggester::startOwnCalendarsCheck(std::shared_ptr<LocalCalendarStore> store) {
    return QtConcurrent::run(
        [store = std::move(store)] { return store && hasAccess(*store) && store->hasOwnCalendars(); });
}

QFuture<std::optional<QString>>
CalendarMeetingSuggester::startTitleQuery(std::shared_ptr<LocalCalendarStore> store, QDateTime now) {
    return QtConcurrent::run(calendarThread(), [store = std::move(store), now]() -> std::optional<QString> {
        if (!store || !hasAccess(*store))
            return std::nullopt;
        const QDateTime end = now.addMSecs(qint64(upcomingGrace * 1000));
        return bestTitle(store->events(now, end), now);
    });
}

QFuture<QList<UpcomingCalendarEvent>>
CalendarMeetingSuggester::startUpcomingQuery(std::shared_ptr<LocalCalendarStore> store, QDateTime now,
                                             int days, int limit) {
    return QtConcurrent::run(calendarThread(),
                             [store = std::move(store), now, days, limit]() -> QList<UpcomingCalendarEvent> {
                                 if (!store || !hasAccess(*store))
                                     return {};
                                 return upcomingList(store->events(now, rangeEnd(now, days)), limit);
                             });
}

QCoro::Task<bool> CalendarMeetingSuggester::ensureAccess() {
    QFuture<bool> future = startAccessCheck(m_store);
    co_return co_await future;
}

QCoro::Task<bool> CalendarMeetingSuggester::hasOwnCalendars() {
    QFuture<bool> future = startOwnCalendarsCheck(m_store);
    co_return co_await future;
}

QCoro::Task<std::optional<QString>> CalendarMeetingSuggester::suggestedMeetingTitle() {
    QFuture<std::optional<QString>> future = startTitleQuery(m_store, m_clock());
    co_return co_await future;
}

QCoro::Task<QList<UpcomingCalendarEvent>> CalendarMeetingSuggester::upcomingEvents(int days, int limit) {
    QFuture<QList<UpcomingCalendarEvent>> future = startUpcomingQuery(m_store, m_clock(), days, limit);
    co_return co_await future;
}

std::optional<QString> CalendarMeetingSuggester::bestTitle(const QList<LocalCalendarEvent>& events,
                                                           const QDateTime& now) {
    std::optional<QString> best;
    qint64 bestDistance = 0;
    for (const LocalCalendarEvent& event : events) {
        const std::optional<QString> title = usableTitle(event);
        if (!title)
            continue;
        const qint64 distance = std::abs(event.start->msecsTo(now));
        // Only a strictly closer event replaces the best, so the first listed wins a tie.
        if (!best || distance < bestDistance) {
            best = title;
            bestDistance = distance;
        }
    }
    return best;
}

QList<UpcomingCalendarEvent> CalendarMeetingSuggester::upcomingList(const QList<LocalCalendarEvent>& events,
                                                                    int limit) {
    QList<UpcomingCalendarEvent> list;
    QSet<QString> seen;
    for (const LocalCalendarEvent& event : events) {
        const std::optional<QString> title = usableTitle(event);
        if (!title)
            continue;
        const QDateTime start = *event.start;
        const QString id =
            event.identifier ? *event.identifier : UpcomingCalendarEvent::fallbackID(*title, start);
        if (seen.contains(id))
            continue;
        seen.insert(id);
        const QDateTime end = event.end && event.end->isValid() ? *event.end : start;
        list.append(UpcomingCalendarEvent{id, *title, start, end});
    }
    std::stable_sort(
        list.begin(), list.end(),
        [](const UpcomingCalendarEvent& a, const UpcomingCalendarEvent& b) { return a.start < b.start; });
    if (list.size() > std::max(limit, 0))
        list.resize(std::max(limit, 0));
    return list;
}

QDateTime CalendarMeetingSuggester::rangeEnd(const QDateTime& now, int days) {
    // Calendar days in the user's zone, so a change to or from daylight-saving
    // time moves the end with the clock on the wall.
    const QDateTime end = now.toLocalTime().addDays(std::max(days, 1));
    if (!end.isValid())
        return now.addSecs(86400);
    return end.toUTC();
}

} // namespace murlane
