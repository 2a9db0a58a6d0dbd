/*
 * Sits between the library window and the recorder, cloud storage and desktop calendar, which hold
 * the real state; most getters simply ask them. A refresh only sends a request: the recorder's
 * later change signal rebuilds the day list and then tells QML. Changes elsewhere are passed on
 * through one shared signal, so each makes QML read all the bound properties again. Calendar work
 * runs in coroutines that may resume after this object is gone, so they check a guarded pointer
 * before touching it.
 */
#include "ui/library/UpcomingEventsController.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/calendars/CalendarMeetingSuggester.h"
#include "recorder/RecorderManager.h"
#include "ui/library/LibraryLogging.h"
#include "ui/library/PendingWork.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace murlane {

namespace {

// The days the Coming up list shows.
constexpr int upcomingDaysShown = 7;

} // namespace

UpcomingEventsController::UpcomingEventsController(RecorderManager& recorder, CloudStorageManager& cloud,
                                                   CalendarMeetingSuggester& calendars, QTimeZone timeZone,
                                                   WallClock clock, std::shared_ptr<int> pendingWork,
                                                   QObject* parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_cloud(cloud)
    , m_calendars(calendars)
    , m_timeZone(std::move(timeZone))
    , m_clock(std::move(clock))
    , m_pendingWork(std::move(pendingWork))
    , m_upcomingDays(new UpcomingDaysModel(this)) {
    // Set before the signals are connected, so the first configuration change is compared with the
    // session as it was at construction.
    m_hadManagedSession = m_cloud.hasManagedSession();
    connectNeighbours();
    // Fills the list from what the recorder already holds, so today's row exists before any
    // refresh has answered.
    updateUpcomingDays();
}

void UpcomingEventsController::connectNeighbours() {
    CloudStorageManager* cloud = &m_cloud;
    for (auto signal : {&CloudStorageManager::calendarEmailsChanged,
                        &CloudStorageManager::isConnectingCalendarChanged, &CloudStorageManager::modeChanged})
        connect(cloud, signal, this, &UpcomingEventsController::stateChanged);
    // Signing in or out of Murlane Cloud changes which calendars answer.
    connect(cloud, &CloudStorageManager::storageConfigurationChanged, this, [this] {
        const bool present = m_cloud.hasManagedSession();
        // The storage configuration can change without a sign-in or sign-out; only a flip of the
        // session is worth asking for the events again.
        if (present == m_hadManagedSession)
            return;
        m_hadManagedSession = present;
        refresh();
        // Whether a Google calendar can be connected follows the session.
        Q_EMIT stateChanged();
    });
    for (auto signal : {&RecorderManager::isRecordingChanged, &RecorderManager::isProcessingChanged,
                        &RecorderManager::isStartingChanged, &RecorderManager::isLoadingUpcomingEventsChanged,
                        &RecorderManager::googleCalendarActiveChanged})
        connect(&m_recorder, signal, this, &UpcomingEventsController::stateChanged);
    connect(&m_recorder, &RecorderManager::upcomingEventsChanged, this, [this] {
        // The rows are rebuilt before the signal, so QML that reacts to it finds the list and
        // `hasUpcomingEvents` in agreement.
        updateUpcomingDays();
        Q_EMIT stateChanged();
    });
}

void UpcomingEventsController::updateUpcomingDays() {
    m_upcomingDays->setEvents(m_recorder.upcomingEvents(), m_timeZone, m_clock());
}

void UpcomingEventsController::refresh() {
    m_recorder.refreshUpcomingEvents(upcomingDaysShown);
}

bool UpcomingEventsController::recorderBusy() const {
    return !m_recorder.isIdle();
}

QStringList UpcomingEventsController::calendarEmails() const {
    return m_cloud.calendarEmails();
}

bool UpcomingEventsController::isConnectingCalendar() const {
    return m_cloud.isConnectingCalendar();
}

bool UpcomingEventsController::hasUpcomingEvents() const {
    return !m_recorder.upcomingEvents().isEmpty();
}

bool UpcomingEventsController::isLoadingUpcomingEvents() const {
    return m_recorder.isLoadingUpcomingEvents();
}

bool UpcomingEventsController::googleCalendarActive() const {
    return m_recorder.googleCalendarActive();
}

void UpcomingEventsController::adoptEvent(const QString& eventID) {
    // While a recording starts, runs or is saved the recorder keeps the
    // running call's name, so adopting would only pretend to work.
    if (recorderBusy())
        return;
    // An id that is no longer in the recorder's list matches nothing, and the call ends without a
    // change or a signal.
    for (const UpcomingCalendarEvent& event : m_recorder.upcomingEvents()) {
        if (event.id != eventID)
            continue;
        m_recorder.selectUpcomingEvent(event);
        m_adoptedEventID = eventID;
        Q_EMIT stateChanged();
        // The mark clears itself after 1.6 seconds unless another event has taken it. Adopt A at 0
        // ms and B at 1000 ms: A's timer at 1600 ms finds B and leaves it, and B's own timer
        // clears it at 2600 ms. With `this` as context, the timer does not fire once the
        // controller is destroyed.
        QTimer::singleShot(1600, this, [this, eventID] {
            if (m_adoptedEventID != eventID)
                return;
            m_adoptedEventID.clear();
            Q_EMIT stateChanged();
        });
        return;
    }
}

QCoro::Task<> UpcomingEventsController::readCalendarAccess() {
    const QPointer<UpcomingEventsController> self(this);
    // Lives in the coroutine's frame, so the work counts as pending until the answer has been
    // handled, even if the controller goes first.
    PendingWork pending(m_pendingWork);
    const bool granted = co_await m_calendars.ensureAccess();
    // `self` must be tested before the member is read. The flag starts out true, so a first answer
    // of granted changes nothing and a refusal signals.
    if (!self || granted == m_localCalendarGranted)
        co_return;
    m_localCalendarGranted = granted;
    Q_EMIT stateChanged();
}

void UpcomingEventsController::comingUpAppeared() {
    // Not awaited: the access check carries on by itself while the events and the calendar status
    // are requested.
    readCalendarAccess();
    refresh();
    m_cloud.refreshCalendarStatus();
}

bool UpcomingEventsController::canConnectGoogleCalendar() const {
    return m_cloud.mode() == StorageMode::managed && m_cloud.hasManagedSession();
}

QString UpcomingEventsController::googleCalendarStatus() const {
    // The order decides the text: connected accounts win whatever the storage mode, and a missing
    // session is named only once Murlane Cloud is the chosen storage.
    if (!calendarEmails().isEmpty())
        return QStringLiteral("All accounts merge into one list");
    if (m_cloud.mode() != StorageMode::managed)
        return QStringLiteral("With Murlane Cloud only");
    if (!m_cloud.hasManagedSession())
        return QStringLiteral("Sign in to Murlane Cloud");
    return QStringLiteral("Not connected");
}

QString UpcomingEventsController::googleCalendarAction() const {
    // A connection under way comes first, so the button shows progress rather than an action.
    if (isConnectingCalendar())
        return QStringLiteral("Opening\u2026");
    return canConnectGoogleCalendar() ? QStringLiteral("Connect") : QStringLiteral("Settings");
}

void UpcomingEventsController::connectGoogleCalendar() {
    if (!canConnectGoogleCalendar()) {
        Q_EMIT openSettingsRequested();
        return;
    }
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine's frame. Captures would be lost with the temporary lambda at the end of this
    // statement, while the coroutine is still waiting.
    [](QPointer<UpcomingEventsController> self, CloudStorageManager* cloud) -> QCoro::Task<> {
        const bool connected = co_await cloud->connectGoogleCalendar();
        if (self && connected)
            self->refresh();
    }(this, &m_cloud);
}

void UpcomingEventsController::removeCalendarAccount(const QString& email) {
    // The address is taken by value because the caller's reference may be gone by the time the
    // coroutine resumes.
    [](QPointer<UpcomingEventsController> self, CloudStorageManager* cloud,
       QString address) -> QCoro::Task<> {
        co_await cloud->disconnectCalendar(address);
        if (self)
            self->refresh();
    }(this, &m_cloud, email);
}

void UpcomingEventsController::allowMacCalendars() {
    [](QPointer<UpcomingEventsController> self) -> QCoro::Task<> {
        // `self` is used unchecked here because the coroutine starts running inside the call,
        // while the controller still exists; after the wait it has to be tested.
        const bool granted = co_await self->m_calendars.ensureAccess();
        if (!self)
            co_return;
        if (granted)
            self->m_recorder.refreshSuggestedMeetingName();
        else
            qCInfo(lcLibrary) << "The desktop calendar could not be read";
        if (granted != self->m_localCalendarGranted) {
            self->m_localCalendarGranted = granted;
            Q_EMIT self->stateChanged();
        }
        // Asked for whether or not access was granted, and after the flag is updated, so the list
        // follows the new answer.
        self->refresh();
    }(this);
}

} // namespace murlane
