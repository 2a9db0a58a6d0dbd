#include "recorder/CallNaming.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/calendars/CalendarMeetingSuggester.h"
#include "recorder/RecorderManager.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace murlane {

struct CallNaming::Generation {
    bool cancelled = false;
};

CallNaming::CallNaming(RecorderManager& recorder)
    : m_recorder(recorder) {}

CallNaming::~CallNaming() {
    if (m_currentRefresh)
        m_currentRefresh->cancelled = true;
}

void CallNaming::refreshSuggestedMeetingName() {
    if (!m_recorder.isIdle())
        return;
    suggest();
}

QCoro::Task<> CallNaming::suggest() {
    const QPointer<RecorderManager> self(&m_recorder);
    std::optional<QString> candidate;
    try {
        const std::optional<CloudCalendarEvent> event =
            co_await m_recorder.cloudStorage()->currentCalendarEvent();
        if (event && !event->title.trimmed().isEmpty())
            candidate = event->title.trimmed();
    } catch (...) {
    }
    if (!self)
        co_return;
    if (!candidate) {
        const std::optional<QString> local = co_await m_recorder.calendarSuggester().suggestedMeetingTitle();
        if (!self)
            co_return;
        if (!local || local->isEmpty())
            co_return;
        candidate = local;
    }
    // A recording may have begun while the calendars answered: its name stays.
    if (!m_recorder.isIdle())
        co_return;
    const QString current = m_recorder.clientNameInput().trimmed();
    if (!current.isEmpty() && current != m_lastSuggestedMeetingName &&
        current != m_recorder.savedClientName())
        co_return;
    if (*candidate == current)
        co_return;
    m_lastSuggestedMeetingName = candidate;
    m_recorder.setClientNameInput(*candidate);
}

void CallNaming::refreshUpcomingEvents(int days) {
    if (m_currentRefresh)
        m_currentRefresh->cancelled = true;
    m_currentRefresh = std::make_shared<Generation>();
    publishLoading(true);
    loadUpcomingEvents(days, m_currentRefresh);
}

QCoro::Task<> CallNaming::loadUpcomingEvents(int days, std::shared_ptr<Generation> generation) {
    const QPointer<RecorderManager> self(&m_recorder);
    // Both calendars are asked at once; the cloud's answer is taken first.
    QCoro::Task<std::optional<QList<UpcomingCalendarEvent>>> cloudTask =
        m_recorder.cloudStorage()->upcomingCalendarEvents(days);
    QCoro::Task<QList<UpcomingCalendarEvent>> localTask =
        m_recorder.calendarSuggester().upcomingEvents(days, 30);
    std::optional<QList<UpcomingCalendarEvent>> cloud;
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
    if (m_googleCalendarActive != cloud.has_value()) {
        m_googleCalendarActive = cloud.has_value();
        Q_EMIT m_recorder.googleCalendarActiveChanged();
    }
    QList<UpcomingCalendarEvent> combined = cloud.value_or(QList<UpcomingCalendarEvent>());
    combined.append(local);
    std::stable_sort(
        combined.begin(), combined.end(),
        [](const UpcomingCalendarEvent& a, const UpcomingCalendarEvent& b) { return a.start < b.start; });
    const QList<UpcomingCalendarEvent> events = dedupeUpcomingEvents(combined);
    if (m_upcomingEvents != events) {
        m_upcomingEvents = events;
        Q_EMIT m_recorder.upcomingEventsChanged();
    }
    publishLoading(false);
    m_currentRefresh.reset();
}

void CallNaming::publishLoading(bool value) {
    if (m_isLoadingUpcomingEvents == value)
        return;
    m_isLoadingUpcomingEvents = value;
    Q_EMIT m_recorder.isLoadingUpcomingEventsChanged();
}

void CallNaming::selectUpcomingEvent(const UpcomingCalendarEvent& event) {
    if (!m_recorder.isIdle())
        return;
    m_lastSuggestedMeetingName = event.title;
    m_recorder.setClientNameInput(event.title);
}

QList<UpcomingCalendarEvent> CallNaming::dedupeUpcomingEvents(const QList<UpcomingCalendarEvent>& events) {
    QSet<QPair<QString, qint64>> seen;
    QList<UpcomingCalendarEvent> kept;
    for (const UpcomingCalendarEvent& event : events) {
        // Whole minutes since 1970, rounded toward zero.
        const qint64 minute = event.start.toMSecsSinceEpoch() / 60000;
        const QPair<QString, qint64> key(event.title.toLower(), minute);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept.append(event);
    }
    return kept;
}

} // namespace murlane
