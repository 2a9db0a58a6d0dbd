/*
 * Lists desktop calendar events by having libecal expand each enabled source over a time range.
 * requestAccess must succeed first, since it opens the registry that the queries walk. For each
 * source, events gets a connected client from clientFor and passes collectInstance as the callback
 * that turns occurrences into LocalCalendarEvent values. One mutex guards the access state,
 * registry and clients and stays locked during the blocking calls, so simultaneous callers wait
 * for one another.
 */
#include "cloud/calendars/EvolutionCalendarStore.h"

#include <QTimeZone>

#include <libecal/libecal.h>

namespace murlane {

namespace {

// Connecting with a finite wait makes the local calendar sit out the whole
// wait, and a wait of zero never returns; "as long as it takes" is what
// answers promptly.
constexpr guint32 connectWaitForever = guint32(-1);

// A UTC time uses UTC, a time with its own zone uses that, and the rest fall back to defaultZone.
// A floating 09:00 with a default two hours ahead of UTC becomes 07:00 UTC. A missing, null or
// invalid time gives an invalid QDateTime.
QDateTime dateTimeOf(ICalTime* time, ICalTimezone* defaultZone) {
    if (!time || !i_cal_time_is_valid_time(time) || i_cal_time_is_null_time(time))
        return {};
    ICalTimezone* zone = nullptr;
    if (i_cal_time_is_utc(time))
        zone = i_cal_timezone_get_utc_timezone();
    else
        zone = i_cal_time_get_timezone(time);
    if (!zone)
        zone = defaultZone;
    const time_t seconds = i_cal_time_as_timet_with_zone(time, zone);
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
}

// Passed through the callback's untyped pointer. Both members are borrowed and need to last only
// as long as the synchronous query.
struct Collected {
    ICalTimezone* defaultZone = nullptr;
    QList<LocalCalendarEvent>* events = nullptr;
};

gboolean collectInstance(ICalComponent* component, ICalTime* instanceStart, ICalTime* instanceEnd,
                         gpointer userData, GCancellable*, GError**) {
    auto* collected = static_cast<Collected*>(userData);
    LocalCalendarEvent event;
    if (const gchar* summary = i_cal_component_get_summary(component))
        event.title = QString::fromUtf8(summary);
    // A start that holds a date without a time of day marks an all-day event.
    event.isAllDay = instanceStart && i_cal_time_is_date(instanceStart);
    // An unreadable time leaves the optional empty, so a start that is present is also valid.
    if (QDateTime start = dateTimeOf(instanceStart, collected->defaultZone); start.isValid())
        event.start = start;
    if (QDateTime end = dateTimeOf(instanceEnd, collected->defaultZone); end.isValid())
        event.end = end;
    if (const gchar* uid = i_cal_component_get_uid(component); uid && *uid) {
        // Occurrences of one repeating event share its uid; the occurrence's
        // start tells them apart, so each one is listed.
        QString identifier = QString::fromUtf8(uid);
        // The first test finds an event that carries recurrence rules, the second a single
        // occurrence stored separately. A daily event with uid "abc" over three days gets three
        // identifiers, each "abc@" plus its own UTC start.
        const bool repeats =
            e_cal_util_component_has_recurrences(component) || e_cal_util_component_is_instance(component);
        if (repeats && event.start)
            identifier += u'@' + event.start->toString(Qt::ISODate);
        event.identifier = identifier;
    }
    collected->events->append(event);
    // Returning FALSE would end the expansion and lose the remaining occurrences.
    return TRUE;
}

} // namespace

EvolutionCalendarStore::EvolutionCalendarStore(QByteArray timeZoneID)
    : m_timeZoneID(timeZoneID.isEmpty() ? QTimeZone::systemTimeZoneId() : std::move(timeZoneID)) {}

// Releases the references this store owns: one for each cached client and one for the registry.
EvolutionCalendarStore::~EvolutionCalendarStore() {
    for (ECalClient* client : std::as_const(m_clients))
        g_object_unref(client);
    if (m_registry)
        g_object_unref(m_registry);
}

// Can block while another thread is connecting or querying, because they share the lock.
CalendarAccess EvolutionCalendarStore::accessState() const {
    std::lock_guard lock(m_mutex);
    return m_access;
}

CalendarAccess EvolutionCalendarStore::requestAccess() {
    std::lock_guard lock(m_mutex);
    // The first outcome is final: after a failure, later calls return unavailable without trying
    // the registry again.
    if (m_access != CalendarAccess::notDetermined)
        return m_access;
    GError* error = nullptr;
    m_registry = e_source_registry_new_sync(nullptr, &error);
    if (!m_registry) {
        g_clear_error(&error);
        m_access = CalendarAccess::unavailable;
        return m_access;
    }
    m_access = CalendarAccess::granted;
    return m_access;
}

// The caller must hold m_mutex, as the map is used here without locking. The returned client still
// belongs to the map and must not be released by the caller; null means the connection failed.
ECalClient* EvolutionCalendarStore::clientFor(void* opaqueSource) {
    auto* source = static_cast<ESource*>(opaqueSource);
    const QString uid = QString::fromUtf8(e_source_get_uid(source));
    if (auto found = m_clients.constFind(uid); found != m_clients.constEnd())
        return *found;
    GError* error = nullptr;
    EClient* connected = e_cal_client_connect_sync(source, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                   connectWaitForever, nullptr, &error);
    if (!connected) {
        g_clear_error(&error);
        return nullptr;
    }
    auto* client = E_CAL_CLIENT(connected);
    ICalTimezone* zone = i_cal_timezone_get_builtin_timezone(m_timeZoneID.constData());
    // A zone name the library does not know falls back to UTC.
    e_cal_client_set_default_timezone(client, zone ? zone : i_cal_timezone_get_utc_timezone());
    // Stored only once connected, so a failed source leaves no entry behind.
    m_clients.insert(uid, client);
    return client;
}

// Judges by source uid alone and connects to nothing, so a calendar counts even if it could not be
// opened.
bool EvolutionCalendarStore::hasOwnCalendars() {
    std::lock_guard lock(m_mutex);
    if (m_access != CalendarAccess::granted || !m_registry)
        return false;
    bool found = false;
    GList* sources = e_source_registry_list_enabled(m_registry, E_SOURCE_EXTENSION_CALENDAR);
    for (GList* item = sources; item && !found; item = item->next) {
        const QByteArray uid(e_source_get_uid(static_cast<ESource*>(item->data)));
        found = uid != "system-calendar" && uid != "birthdays";
    }
    // The list holds a reference to each source, so it is released in full even when the search
    // stopped early.
    g_list_free_full(sources, g_object_unref);
    return found;
}

QList<LocalCalendarEvent> EvolutionCalendarStore::events(const QDateTime& start, const QDateTime& end) {
    std::lock_guard lock(m_mutex);
    QList<LocalCalendarEvent> events;
    // An empty or reversed range returns here, before any source is connected.
    if (m_access != CalendarAccess::granted || !m_registry || !(start < end))
        return events;
    GList* sources = e_source_registry_list_enabled(m_registry, E_SOURCE_EXTENSION_CALENDAR);
    for (GList* item = sources; item; item = item->next) {
        ECalClient* client = clientFor(item->data);
        // One unreachable calendar is passed over and the others are still listed.
        if (!client)
            continue;
        Collected collected{e_cal_client_get_default_timezone(client), &events};
        // The callback runs before this call returns, which is why it may be given pointers to
        // locals. Fractions of a second in the range are dropped.
        e_cal_client_generate_instances_sync(client, time_t(start.toSecsSinceEpoch()),
                                             time_t(end.toSecsSinceEpoch()), nullptr, collectInstance,
                                             &collected);
    }
    g_list_free_full(sources, g_object_unref);
    return events;
}

} // namespace murlane
