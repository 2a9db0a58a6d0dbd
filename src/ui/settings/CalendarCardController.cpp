/*
 * Drives the calendar card: texts, tone and buttons are derived on demand from the storage mode,
 * the cloud session and the last check's state. Signals from the cloud manager lead to changed(),
 * and while the card is shown some also start a new check. In managed mode checkAccess() sets the
 * first state and runCheck() the outcome; with the user's own bucket refreshLocalCalendar() asks
 * the desktop's calendars instead. Counters drop outdated results, and a QPointer in each
 * coroutine tells whether the card survived an await.
 */
#include "ui/settings/CalendarCardController.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/calendars/CalendarMeetingSuggester.h"
#include "model/MurlaneError.h"
#include "ui/settings/SettingsLogging.h"

#include <QPointer>

namespace murlane {

using State = CalendarConnectionCheck::State;

CalendarCardController::CalendarCardController(CloudStorageManager& cloud,
                                               CalendarMeetingSuggester& localCalendars, QObject* parent)
    : QObject(parent)
    , m_cloud(cloud)
    , m_localCalendars(localCalendars)
    , m_check(new CalendarConnectionCheck(this)) {
    // Gives accountChanged() a starting value to compare with, before any signal can arrive.
    m_lastSignedIn = managedSignedIn();
    connect(m_check, &CalendarConnectionCheck::changed, this, &CalendarCardController::changed);
    connect(&m_cloud, &CloudStorageManager::calendarEmailsChanged, this, &CalendarCardController::changed);
    connect(&m_cloud, &CloudStorageManager::managedEmailChanged, this, &CalendarCardController::changed);
    connect(&m_cloud, &CloudStorageManager::isConnectingCalendarChanged, this,
            &CalendarCardController::changed);
    connect(&m_cloud, &CloudStorageManager::storageConfigurationChanged, this,
            &CalendarCardController::accountChanged);
    // A mode change can switch the card between Google and desktop calendars, so both refreshes
    // are called. Each handles the other's mode itself: checkAccess() goes idle when not in
    // managed mode, and refreshLocalCalendar() returns at once outside ownR2.
    connect(&m_cloud, &CloudStorageManager::modeChanged, this, [this] {
        Q_EMIT changed();
        if (!m_shown)
            return;
        checkAccess();
        refreshLocalCalendar();
    });
    connect(&m_cloud, &CloudStorageManager::statusMessageChanged, this, [this] {
        if (m_shown)
            checkAccess();
    });
}

CalendarCardController::~CalendarCardController() = default;

QString CalendarCardController::connectHelp() {
    return QStringLiteral("Pick any Google account for calendar access — the meeting library stays on the "
                          "account you signed in with.");
}

// Both parts are needed: a session still held while another storage mode is active does not count
// as signed in.
bool CalendarCardController::managedSignedIn() const {
    return m_cloud.mode() == StorageMode::managed && m_cloud.hasManagedSession();
}

QString CalendarCardController::title() const {
    // With the user's own bucket no Google account is involved: the calls are
    // named from the desktop's calendars.
    return m_cloud.mode() == StorageMode::ownR2 ? QStringLiteral("Desktop Calendars")
                                                : QStringLiteral("Google Calendar");
}

// Mode and sign-in are tested before the check's state, so a state left from an earlier check
// cannot show for a signed-out user.
QString CalendarCardController::statusText() const {
    if (m_cloud.mode() == StorageMode::ownR2) {
        if (m_localCalendar == LocalCalendar::Unavailable)
            return QStringLiteral("No desktop calendar could be read, so new calls are not named after "
                                  "calendar events. Add your calendars in GNOME Calendar or Evolution.");
        return QStringLiteral("New calls are named after the current event in the calendars enabled in "
                              "your desktop calendar (GNOME Calendar or Evolution).");
    }
    if (!managedSignedIn())
        return QStringLiteral(
            "Sign in above first — calendar connections attach to your Murlane Cloud account.");
    switch (m_check->state()) {
    case State::Idle:
        return QStringLiteral("Read-only access is used to name new calls after the current meeting.");
    case State::Checking:
        return QStringLiteral("Checking calendar access…");
    case State::Connected: {
        // Falls back from the connected addresses to the sign-in address, then to "Google", so the
        // sentence always names something. Two addresses are joined as "first, second".
        QString names = m_cloud.calendarEmails().join(QStringLiteral(", "));
        if (names.isEmpty())
            names = m_cloud.managedEmailText();
        if (names.isEmpty())
            names = QStringLiteral("Google");
        return QStringLiteral("Reading ") + names +
               QStringLiteral(" — every calendar in each account is checked, merged into one list. Connect "
                              "as many Google accounts as needed; storage is unaffected.");
    }
    case State::NeedsReconnect:
        return QStringLiteral(
            "No calendar is connected yet. Connect any Google account — read-only, and separate from your "
            "sign-in.");
    case State::Failed:
        return m_check->message();
    }
    return {};
}

CalendarCardController::Tone CalendarCardController::tone() const {
    if (m_cloud.mode() == StorageMode::ownR2)
        return m_localCalendar == LocalCalendar::Unavailable ? Tone::Warning : Tone::Neutral;
    switch (m_check->state()) {
    case State::Connected:
        return Tone::Good;
    case State::NeedsReconnect:
    case State::Failed:
        return Tone::Warning;
    case State::Idle:
    case State::Checking:
        break;
    }
    return Tone::Neutral;
}

QString CalendarCardController::connectTitle() const {
    if (m_cloud.isConnectingCalendar())
        return QStringLiteral("Opening Google…");
    return m_cloud.calendarEmails().isEmpty() ? QStringLiteral("Connect calendar")
                                              : QStringLiteral("Add account");
}

bool CalendarCardController::connectEnabled() const {
    return !m_cloud.isConnectingCalendar();
}

// The counterpart of showsCheckButton(): in NeedsReconnect the connect button stands out and the
// check button is hidden; in the other states it is the reverse.
bool CalendarCardController::connectProminent() const {
    return m_check->state() == State::NeedsReconnect;
}

bool CalendarCardController::showsCheckButton() const {
    return m_check->state() != State::NeedsReconnect;
}

QString CalendarCardController::checkTitle() const {
    return m_check->state() == State::Checking ? QStringLiteral("Checking…") : QStringLiteral("Check access");
}

bool CalendarCardController::checkEnabled() const {
    return m_check->state() != State::Checking;
}

// Empty while signed out, even if the cloud manager still holds addresses.
QStringList CalendarCardController::accounts() const {
    return managedSignedIn() ? m_cloud.calendarEmails() : QStringList();
}

// Takes the sign-in state afresh, so accountChanged() reacts to flips after this point, and then
// checks access, as changes made while the card was hidden started no check.
void CalendarCardController::appear() {
    m_shown = true;
    m_lastSignedIn = managedSignedIn();
    checkAccess();
    refreshLocalCalendar();
}

void CalendarCardController::disappear() {
    m_shown = false;
}

// A repeated value is ignored here, so the checks in appear() are not started twice; a direct call
// of appear() has no such guard.
void CalendarCardController::setShown(bool shown) {
    if (shown == m_shown)
        return;
    if (shown)
        appear();
    else
        disappear();
}

void CalendarCardController::accountChanged() {
    // The configuration signal also follows R2 credentials; only a change of
    // the signed-in state is the card's business.
    const bool signedIn = managedSignedIn();
    const bool flipped = signedIn != m_lastSignedIn;
    // Stored before the signal, and also while hidden, so a slot that leads back here does not see
    // the same flip again.
    m_lastSignedIn = signedIn;
    Q_EMIT changed();
    if (flipped && m_shown)
        checkAccess();
}

// The counter rises even when signed out, which is what stops a check still under way from
// overwriting Idle. If check 4 is waiting when a sign-out raises the counter to 5, its result no
// longer matches and is dropped.
void CalendarCardController::checkAccess() {
    const quint64 generation = ++m_generation;
    if (!managedSignedIn()) {
        m_check->set(State::Idle);
        return;
    }
    m_check->set(State::Checking);
    // A QCoro task starts at once and runs on when the returned Task is dropped, so nothing has to
    // hold it.
    runCheck(generation);
}

QCoro::Task<> CalendarCardController::runCheck(quint64 generation) {
    // Taken before the first await: the coroutine can outlive the card, and members must not be
    // touched once this pointer is null.
    const QPointer<CalendarCardController> self(this);
    co_await m_cloud.refreshCalendarStatus();
    // The card, and with it the window, may be gone by now.
    if (!self)
        co_return;
    std::optional<State> outcome;
    QString message;
    try {
        // The event itself is not used; returning without an exception is the proof that the
        // calendars can be read.
        co_await m_cloud.currentCalendarEvent();
        outcome = State::Connected;
    } catch (const MurlaneError& error) {
        // Status 409 is singled out as a missing connection, which the user can mend by
        // connecting. Any other error, such as a failed request with status 500, ends as Failed
        // with its text.
        if (error.kind() == MurlaneError::Kind::requestFailed && error.status() == 409) {
            outcome = State::NeedsReconnect;
        } else {
            outcome = State::Failed;
            message = error.errorDescription();
        }
    } catch (...) {
        outcome = State::Failed;
        message = userReadableText(std::current_exception());
    }
    // The second await may have outlasted the card as well, so the pointer is tested again before
    // m_generation is read.
    if (!self)
        co_return;
    // A newer check, or a sign-out that made the card idle, owns the card now.
    if (generation == m_generation) {
        if (*outcome == State::Failed)
            qCInfo(lcSettings).noquote() << "The calendar check failed:" << message;
        else if (*outcome == State::NeedsReconnect)
            qCInfo(lcSettings) << "The calendar check found that the calendar needs reconnecting";
        m_check->set(*outcome, message);
    }
    // Also sent for an outdated check whose outcome was dropped, so it does not mean that the
    // state was updated.
    Q_EMIT checkEnded();
}

void CalendarCardController::connectCalendar() {
    runConnect();
}

QCoro::Task<> CalendarCardController::runConnect() {
    const QPointer<CalendarCardController> self(this);
    const bool connected = co_await m_cloud.connectGoogleCalendar();
    // A refusal put its reason in the status line, whose change checks anyway.
    if (self && connected)
        checkAccess();
}

// One disconnect runs at a time: m_disconnecting holds the address being removed and is empty when
// none is.
void CalendarCardController::disconnectAccount(const QString& email) {
    if (!m_disconnecting.isEmpty() || !managedSignedIn())
        return;
    runDisconnect(email);
}

// The address is taken by value because the caller's string may be gone when the coroutine
// resumes.
QCoro::Task<> CalendarCardController::runDisconnect(QString email) {
    const QPointer<CalendarCardController> self(this);
    // Runs before the first await, so the guard in disconnectAccount() already holds when that
    // call returns.
    m_disconnecting = email;
    Q_EMIT changed();
    co_await m_cloud.disconnectCalendar(email);
    if (!self)
        co_return;
    m_disconnecting.clear();
    Q_EMIT changed();
    // The remaining accounts decide whether the calendars can still be read.
    checkAccess();
}

QCoro::Task<> CalendarCardController::refreshLocalCalendar() {
    if (m_cloud.mode() != StorageMode::ownR2)
        co_return;
    const QPointer<CalendarCardController> self(this);
    // A counter apart from m_generation, so a cloud check and a desktop refresh do not cancel each
    // other. Of two overlapping refreshes, the later one alone stores its answer.
    const quint64 generation = ++m_localGeneration;
    const bool readable = co_await m_localCalendars.ensureAccess();
    if (!self || generation != m_localGeneration)
        co_return;
    m_localCalendar = readable ? LocalCalendar::Readable : LocalCalendar::Unavailable;
    Q_EMIT changed();
}

} // namespace murlane
