#pragma once

#include "cloud/calendars/LocalCalendarStore.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <mutex>

typedef struct _ESourceRegistry ESourceRegistry;
typedef struct _ECalClient ECalClient;

namespace murlane {

// The desktop's calendars through Evolution Data Server (the store behind
// GNOME Calendar, Evolution and the shell's calendar), read only.
//
// Access is granted once the source registry answers on the session bus;
// where the service is not installed or not running, access is unavailable
// and stays so for this store. Each enabled calendar source is connected on
// first use and kept. Occurrences come from the server's recurrence
// expansion, so a repeating event appears once per occurrence in the range.
// Floating times and all-day dates are read in the time zone given here (by
// default the user's own); without it the server would read them as UTC.
class EvolutionCalendarStore : public LocalCalendarStore {
public:
    // timeZoneID: an IANA zone name; empty means the system's zone.
    explicit EvolutionCalendarStore(QByteArray timeZoneID = {});
    ~EvolutionCalendarStore() override;

    EvolutionCalendarStore(const EvolutionCalendarStore&) = delete;
    EvolutionCalendarStore& operator=(const EvolutionCalendarStore&) = delete;

    CalendarAccess accessState() const override;
    CalendarAccess requestAccess() override;
    QList<LocalCalendarEvent> events(const QDateTime& start, const QDateTime& end) override;
    // An enabled calendar other than the two the server creates on every
    // machine, the empty "Personal" and the birthdays of the address book.
    bool hasOwnCalendars() override;

private:
    ECalClient* clientFor(void* source);

    QByteArray m_timeZoneID;
    mutable std::mutex m_mutex;
    CalendarAccess m_access = CalendarAccess::notDetermined;
    ESourceRegistry* m_registry = nullptr;
    // Source uid -> connected client. A source that failed to connect is
    // tried again on the next query.
    QMap<QString, ECalClient*> m_clients;
};

} // namespace murlane
