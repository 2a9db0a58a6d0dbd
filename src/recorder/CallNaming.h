#pragma once

#include "cloud/calendars/UpcomingCalendarEvent.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace murlane {

class CalendarMeetingSuggester;
class CloudStorageManager;
class RecordingChoices;
class RecordingStatus;

// Names the next call from the calendars and keeps the library's list of
// coming events: the managed cloud's Google calendars first, the desktop's
// own calendars second. A suggestion only replaces a name field that is
// empty, holds the last suggestion or the saved name: a name the user typed
// is never overwritten, and nothing is named while a recording starts,
// runs or is saved. Nothing here reports a failure.
class CallNaming : public QObject {
    Q_OBJECT

public:
    // The name field is the choices'; the recorder's status says whether it
    // is idle.
    CallNaming(CloudStorageManager& cloud, CalendarMeetingSuggester& calendars, RecordingChoices& choices,
               const RecordingStatus& status);
    ~CallNaming() override;

    void refreshSuggestedMeetingName();
    void refreshUpcomingEvents(int days);
    void selectUpcomingEvent(const UpcomingCalendarEvent& event);

    const std::optional<QString>& lastSuggestedMeetingName() const { return m_lastSuggestedMeetingName; }
    // The library's list of coming events, whether it is being loaded and
    // whether the managed cloud's Google calendars answered.
    const QList<UpcomingCalendarEvent>& upcomingEvents() const { return m_upcomingEvents; }
    bool isLoadingUpcomingEvents() const { return m_isLoadingUpcomingEvents; }
    bool googleCalendarActive() const { return m_googleCalendarActive; }

    // Later events with the title (ignoring case) and start minute of an
    // earlier one are dropped; the order is kept.
    static QList<UpcomingCalendarEvent> dedupeUpcomingEvents(const QList<UpcomingCalendarEvent>& events);

Q_SIGNALS:
    void upcomingEventsChanged();
    void isLoadingUpcomingEventsChanged();
    void googleCalendarActiveChanged();

private:
    struct Generation;

    QCoro::Task<> suggest();
    QCoro::Task<> loadUpcomingEvents(int days, std::shared_ptr<Generation> generation);
    void publishLoading(bool value);

    CloudStorageManager& m_cloud;
    CalendarMeetingSuggester& m_calendars;
    RecordingChoices& m_choices;
    const RecordingStatus& m_status;
    std::optional<QString> m_lastSuggestedMeetingName;
    QList<UpcomingCalendarEvent> m_upcomingEvents;
    bool m_isLoadingUpcomingEvents = false;
    bool m_googleCalendarActive = false;
    // The newest refresh of the coming events; an older one that ends later
    // finds itself superseded and publishes nothing.
    std::shared_ptr<Generation> m_currentRefresh;
};

} // namespace murlane
