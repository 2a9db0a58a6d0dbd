/*
 * Fills the Coming up list from the recorder's events, lets the user adopt one of them, and
 * manages the calendars they come from. Connecting or removing an account and asking for access
 * are coroutines: each waits for the answer, checks that the controller still exists, and then has
 * the recorder refresh its upcoming events. The texts and the button's action follow from the
 * storage mode, the session and the connected accounts.
 */
#include "ui/library/LibraryController.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/calendars/CalendarMeetingSuggester.h"
#include "recorder/RecorderManager.h"
#include "ui/library/LibraryLogging.h"
#include "ui/library/PendingWork.h"

#include <QPointer>

// The library controller's Coming up list and its calendar sources.

namespace murlane {

// Coming up

void LibraryController::updateUpcomingDays() {
    m_upcomingDays->setEvents(m_recorder.upcomingEvents(), m_configuration.timeZone, now());
}

void LibraryController::adoptEvent(const QString& eventID) {
    // While a recording starts, runs or is saved the recorder keeps the
    // running call's name, so adopting would only pretend to work.
    if (recorderBusy())
        return;
    for (const UpcomingCalendarEvent& event : m_recorder.upcomingEvents()) {
        if (event.id != eventID)
            continue;
        m_recorder.selectUpcomingEvent(event);
        m_adoptedEventID = eventID;
        Q_EMIT stateChanged();
        // The mark lasts 1.6 s and is cleared only if it still belongs to this event. If A is
        // adopted at 0 ms and B at 1000 ms, A's timer finds B at 1600 ms and leaves it alone; B's
        // own timer clears it at 2600 ms.
        QTimer::singleShot(1600, this, [this, eventID] {
            if (m_adoptedEventID != eventID)
                return;
            m_adoptedEventID.clear();
            Q_EMIT stateChanged();
        });
        return;
    }
}

QCoro::Task<> LibraryController::readCalendarAccess() {
    const QPointer<LibraryController> self(this);
    PendingWork pending(m_pendingWork);
    const bool granted = co_await m_calendars.ensureAccess();
    // The pointer is tested first because the comparison reads a member. An unchanged answer sends
    // no signal.
    if (!self || granted == m_localCalendarGranted)
        co_return;
    m_localCalendarGranted = granted;
    Q_EMIT stateChanged();
}

void LibraryController::comingUpAppeared() {
    readCalendarAccess();
    m_recorder.refreshUpcomingEvents(7);
    m_cloud.refreshCalendarStatus();
}

bool LibraryController::canConnectGoogleCalendar() const {
    return m_cloud.mode() == StorageMode::managed && hasManagedSession();
}

QString LibraryController::googleCalendarStatus() const {
    // The order matters: connected accounts are reported whatever the mode, and the missing
    // session is named only once the mode is managed.
    if (!calendarEmails().isEmpty())
        return QStringLiteral("All accounts merge into one list");
    if (m_cloud.mode() != StorageMode::managed)
        return QStringLiteral("With Murlane Cloud only");
    if (!hasManagedSession())
        return QStringLiteral("Sign in to Murlane Cloud");
    return QStringLiteral("Not connected");
}

QString LibraryController::googleCalendarAction() const {
    if (isConnectingCalendar())
        return QStringLiteral("Opening\u2026");
    return canConnectGoogleCalendar() ? QStringLiteral("Connect") : QStringLiteral("Settings");
}

void LibraryController::connectGoogleCalendar() {
    CloudStorageManager* cloud = &m_cloud;
    if (!canConnectGoogleCalendar()) {
        openSettings();
        return;
    }
    // The pointers are passed as parameters, not captured. The lambda object is gone at the end of
    // this statement, while the coroutine keeps its parameters across the wait.
    [](QPointer<LibraryController> self, CloudStorageManager* cloud) -> QCoro::Task<> {
        const bool connected = co_await cloud->connectGoogleCalendar();
        if (self && connected)
            self->m_recorder.refreshUpcomingEvents(7);
    }(this, cloud);
}

void LibraryController::removeCalendarAccount(const QString& email) {
    // The address is taken by value because the caller's string may be gone by the time the
    // coroutine resumes.
    [](QPointer<LibraryController> self, CloudStorageManager* cloud, QString address) -> QCoro::Task<> {
        co_await cloud->disconnectCalendar(address);
        if (self)
            self->m_recorder.refreshUpcomingEvents(7);
    }(this, &m_cloud, email);
}

void LibraryController::allowMacCalendars() {
    [](QPointer<LibraryController> self) -> QCoro::Task<> {
        const bool granted = co_await self->m_calendars.ensureAccess();
        if (!self)
            co_return;
        if (granted)
            self->m_recorder.refreshSuggestedMeetingName();
        else
            qCInfo(lcLibrary) << "The desktop calendar could not be read";
        // The signal goes out only when the access changed, but the events are refreshed after
        // either answer.
        if (granted != self->m_localCalendarGranted) {
            self->m_localCalendarGranted = granted;
            Q_EMIT self->stateChanged();
        }
        self->m_recorder.refreshUpcomingEvents(7);
    }(this);
}

} // namespace murlane
