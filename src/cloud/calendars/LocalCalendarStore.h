#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace murlane {

// Whether the program may read the desktop's calendars.
enum class CalendarAccess {
    notDetermined, // nothing asked yet: requestAccess() decides
    granted,
    denied,      // the user or the system said no
    unavailable, // there is no calendar store to ask (its service is not running)
};

// One event, or one occurrence of a repeating event, as a calendar store lists it.
struct LocalCalendarEvent {
    // Unique within the store; absent when the store gives none.
    std::optional<QString> identifier;
    std::optional<QString> title;
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    bool isAllDay = false;
};

// The desktop's calendars, read only. Every member may block (the store talks
// to another process), so callers use it from a worker thread; an
// implementation must allow calls from several threads at once.
class LocalCalendarStore {
public:
    virtual ~LocalCalendarStore() = default;

    virtual CalendarAccess accessState() const = 0;
    // Asks for access when it is not determined yet and returns the outcome;
    // otherwise returns the current state without asking.
    virtual CalendarAccess requestAccess() = 0;
    // Events of every enabled calendar that overlap [start, end), in the
    // store's own order. Empty without access or on any failure.
    virtual QList<LocalCalendarEvent> events(const QDateTime& start, const QDateTime& end) = 0;
    // Whether, with access, a calendar of the user's own is there to read:
    // one of an account or one they added, not only what the store sets up
    // by itself. A store that cannot tell says yes.
    virtual bool hasOwnCalendars() { return accessState() == CalendarAccess::granted; }
};

} // namespace murlane
