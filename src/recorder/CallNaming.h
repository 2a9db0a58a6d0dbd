#pragma once

#include "cloud/calendars/UpcomingCalendarEvent.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace murlane {

class RecorderManager;

// Names the next call from the calendars and keeps the library's list of
// coming events: the managed cloud's Google calendars first, the desktop's
// own calendars second. A suggestion only replaces a name field that is
// empty, holds the last suggestion or the saved name: a name the user typed
// is never overwritten. Nothing here reports a failure.
class CallNaming {
public:
    explicit CallNaming(RecorderManager& recorder);
    ~CallNaming();

    void refreshSuggestedMeetingName();
    void refreshUpcomingEvents(int days);
    void selectUpcomingEvent(const UpcomingCalendarEvent& event);

    const std::optional<QString>& lastSuggestedMeetingName() const { return m_lastSuggestedMeetingName; }
    // The library's list of coming events, whether it is being loaded and
    // whether the managed cloud's Google calendars answered; each change is
    // announced by the recorder's signal of the same name.
    const QList<UpcomingCalendarEvent>& upcomingEvents() const { return m_upcomingEvents; }
    bool isLoadingUpcomingEvents() const { return m_isLoadingUpcomingEvents; }
    bool googleCalendarActive() const { return m_googleCalendarActive; }

    // Later events with the title (ignoring case) and start minute of an
    // earlier one are dropped; the order is kept.
    static QList<UpcomingCalendarEvent> dedupeUpcomingEvents(const QList<UpcomingCalendarEvent>& events);

private:
    struct Generation;

    QCoro::Task<> suggest();
    QCoro::Task<> loadUpcomingEvents(int days, std::shared_ptr<Generation> generation);
    void publishLoading(bool value);

    RecorderManager& m_recorder;
    std::optional<QString> m_lastSuggestedMeetingName;
    QList<UpcomingCalendarEvent> m_upcomingEvents;
    bool m_isLoadingUpcomingEvents = false;
    bool m_googleCalendarActive = false;
    // The newest refresh of the coming events; an older one that ends later
    // finds itself superseded and publishes nothing.
    std::shared_ptr<Generation> m_currentRefresh;
};

} // namespace murlane
