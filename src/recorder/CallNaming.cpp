/*
 * Suggests a client name and keeps the list of upcoming events, both from the cloud calendar and
 * the local ones. For a name the cloud's current event wins and the local calendars are asked only
 * when it gives none; for the list both answers are merged, sorted and rid of duplicates. The work
 * runs in coroutines, during whose waits the object may be destroyed or a recording begin, so they
 * check again before they change members.
 */
#include "recorder/CallNaming.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/calendars/CalendarMeetingSuggester.h"
#include "recorder/RecordingChoices.h"
#include "recorder/RecordingStatus.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace murlane {

// Marks one refresh of the event list. The object and the running coroutine share it, so a newer
// refresh or the destructor can tell an older run to drop its answer.
struct CallNaming::Generation {
    bool cancelled = false;
};

CallNaming::CallNaming(CloudStorageManager& cloud, CalendarMeetingSuggester& calendars,
                       RecordingChoices& choices, const RecordingStatus& status)
    : m_cloud(cloud)
    , m_calendars(calendars)
    , m_choices(choices)
    , m_status(status) {}

CallNaming::~CallNaming() {
    if (m_currentRefresh)
        m_currentRefresh->cancelled = true;
}

void CallNaming::refreshSuggestedMeetingName() {
    if (!m_status.isIdle())
        return;
    suggest();
}

QCoro::Task<> CallNaming::suggest() {
    // Turns null when the object is destroyed during a wait; no member may be touched after a
    // co_await until this has been checked.
    const QPointer<CallNaming> self(this);
    std::optional<QString> candidate;
    try {
        // An exception leaves candidate empty, which counts the same as no current event, so the
        // local calendars get their turn.
        const std::optional<CloudCalendarEvent> event = co_await m_cloud.currentCalendarEvent();
        if (event && !event->title.trimmed().isEmpty())
            candidate = event->title.trimmed();
    } catch (...) {
    }
    if (!self)
        co_return;
    if (!candidate) {
        const std::optional<QString> local = co_await m_calendars.suggestedMeetingTitle();
        if (!self)
            co_return;
        if (!local || local->isEmpty())
            co_return;
        candidate = local;
    }
    // A recording may have begun while the calendars answered: its name stays.
    if (!m_status.isIdle())
        co_return;
    const QString current = m_choices.clientNameInput().trimmed();
    // An empty field, the last suggestion and the saved client name may be replaced; other text
    // counts as the user's own. After "Standup" was suggested, "Review" may take its place, but
    // "Standup notes" stays.
    if (!current.isEmpty() && current != m_lastSuggestedMeetingName && current != m_choices.savedClientName())
        co_return;
    if (*candidate == current)
        co_return;
    m_lastSuggestedMeetingName = candidate;
    m_choices.setClientNameInput(*candidate);
}

void CallNaming::refreshUpcomingEvents(int days) {
    // The older run is not stopped: its requests go on, but it returns before it publishes
    // anything, including the end of loading.
    if (m_currentRefresh)
        m_currentRefresh->cancelled = true;
    m_currentRefresh = std::make_shared<Generation>();
    // QCoro tasks start running at the call, so loading has to be true before the load begins, as
    // its last steps set it to false.
    publishLoading(true);
    loadUpcomingEvents(days, m_currentRefresh);
}

QCoro::Task<> CallNaming::loadUpcomingEvents(int days, std::shared_ptr<Generation> generation) {
    const QPointer<CallNaming> self(this);
    // Both calendars are asked at once; the cloud's answer is taken first.
    QCoro::Task<std::optional<QList<UpcomingCalendarEvent>>> cloudTask = m_cloud.upcomingCalendarEvents(days);
    QCoro::Task<QList<UpcomingCalendarEvent>> localTask = m_calendars.upcomingEvents(days, 30);
    std::optional<QList<UpcomingCalendarEvent>> cloud;
    // Each wait has its own try, so when one calendar fails the events of the other are still
    // shown.
    try {
        cloud = co_await std::move(cloudTask);
    } catch (...) {
    }
    QList<UpcomingCalendarEvent> local;
    try {
        local = co_await std::move(localTask);
    } catch (...) {
    }
    if (!self || generation->cancelled)
        co_return;
    // An empty list from the cloud still counts as active; only no list at all, or an exception,
    // turns the flag off.
    if (m_googleCalendarActive != cloud.has_value()) {
        m_googleCalendarActive = cloud.has_value();
        Q_EMIT googleCalendarActiveChanged();
    }
    QList<UpcomingCalendarEvent> combined = cloud.value_or(QList<UpcomingCalendarEvent>());
    combined.append(local);
    // The sort is stable and the cloud's events come first, so of two events with equal titles and
    // starts the cloud's copy survives the removal of duplicates.
    std::stable_sort(
        combined.begin(), combined.end(),
        [](const UpcomingCalendarEvent& a, const UpcomingCalendarEvent& b) { return a.start < b.start; });
    const QList<UpcomingCalendarEvent> events = dedupeUpcomingEvents(combined);
    if (m_upcomingEvents != events) {
        m_upcomingEvents = events;
        Q_EMIT upcomingEventsChanged();
    }
    publishLoading(false);
    m_currentRefresh.reset();
}

void CallNaming::publishLoading(bool value) {
    if (m_isLoadingUpcomingEvents == value)
        return;
    m_isLoadingUpcomingEvents = value;
    Q_EMIT isLoadingUpcomingEventsChanged();
}

void CallNaming::selectUpcomingEvent(const UpcomingCalendarEvent& event) {
    if (!m_status.isIdle())
        return;
    m_lastSuggestedMeetingName = event.title;
    m_choices.setClientNameInput(event.title);
}

QList<UpcomingCalendarEvent> CallNaming::dedupeUpcomingEvents(const QList<UpcomingCalendarEvent>& events) {
    QSet<QPair<QString, qint64>> seen;
    QList<UpcomingCalendarEvent> kept;
    for (const UpcomingCalendarEvent& event : events) {
        // Whole minutes since 1970, rounded toward zero.
        const qint64 minute = event.start.toMSecsSinceEpoch() / 60000;
        // Events are equal when their titles match regardless of case and they start in the same
        // minute: "Sync" at 10:00:05 and "SYNC" at 10:00:50 share a key, while starts at 10:00:59
        // and 10:01:00 do not.
        const QPair<QString, qint64> key(event.title.toLower(), minute);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(event);
    }
    return kept;
}

} // namespace murlane
