/*
 * Drives the onboarding window from page to page and decides when its primary button is enabled
 * and what it says. A page's rule reads the setup controller behind it or the cloud storage
 * manager, so the constructor funnels their change signals into canContinueChanged, which QML also
 * listens to for the button title. Moves from goBack and goForward end in goTo, which updates the
 * direction and step before announcing them. Desktop calendar access is looked up in a coroutine
 * that publishes its result through calendarChanged.
 */
#include "ui/onboarding/OnboardingController.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/calendars/CalendarMeetingSuggester.h"
#include "core/UserDefaults.h"
#include "recorder/RecorderManager.h"
#include "services/Services.h"
#include "ui/components/SetupGate.h"
#include "ui/onboarding/OnboardingLogging.h"

#include <QPointer>

namespace murlane {

OnboardingController::OnboardingController(Services& services, RecorderManager& recorder, QObject* parent)
    : OnboardingController(services, recorder, Options{}, parent) {}

// The setup controllers are created with this object as their parent, so Qt deletes them with it
// and the raw pointers stay valid for its lifetime. The services and the recorder are held by
// reference and must outlive it.
OnboardingController::OnboardingController(Services& services, RecorderManager& recorder, Options options,
                                           QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_recorder(recorder)
    , m_assemblyAI(new KeyEntryController(KeyEntryController::Service::AssemblyAI, services.transcription(),
                                          services.defaults(), services.secrets(), this, options.keySleeper))
    , m_openAI(new KeyEntryController(KeyEntryController::Service::OpenAI, services.transcription(),
                                      services.defaults(), services.secrets(), this, options.keySleeper))
    , m_storage(new StorageController(SetupWindow::onboarding, services.cloudStorage(), services.defaults(),
                                      services.secrets(), this))
    , m_callDefaults(new CallDefaultsController(recorder.choices(), this))
    , m_webhook(new WebhookController(recorder.choices(), services.webhookSettings(), services.defaults(),
                                      services.secrets(), services.http(), this))
    , m_permissions(new PermissionsController(this, std::move(options.permissionProbe),
                                              std::move(options.settingsSearchPaths),
                                              std::move(options.launch))) {
    // Whatever a step's rule reads may change under it.
    const auto recheck = [this] {
        Q_EMIT canContinueChanged();
    };
    for (KeyEntryController* key : {m_assemblyAI, m_openAI}) {
        connect(key, &KeyEntryController::keyChanged, this, recheck);
        connect(key, &KeyEntryController::verifiedChanged, this, recheck);
    }
    connect(m_storage, &StorageController::readyChanged, this, recheck);
    connect(m_webhook, &WebhookController::readyChanged, this, recheck);
    m_permissions->setScreenCastTokens(ScreenCastTokens::inSettings(services.defaults()));
    connect(m_permissions, &PermissionsController::changed, this, recheck);
    // The rule depends on the current page, so a page change alone can flip the button even when
    // no controller changed.
    connect(this, &OnboardingController::stepChanged, this, recheck);
    // The calendar page can always be left, but its title switches between "Skip for now" and
    // "Continue", and primaryTitle is notified through canContinueChanged.
    connect(this, &OnboardingController::calendarChanged, this, recheck);

    CloudStorageManager* cloud = &m_services.cloudStorage();
    const auto calendar = [this] {
        Q_EMIT calendarChanged();
    };
    connect(cloud, &CloudStorageManager::calendarEmailsChanged, this, calendar);
    connect(cloud, &CloudStorageManager::isConnectingCalendarChanged, this, calendar);
    // The storage mode decides whether Google calendars are offered, so a mode change counts as a
    // calendar change.
    connect(cloud, &CloudStorageManager::modeChanged, this, calendar);
}

OnboardingController::~OnboardingController() = default;

std::optional<OnboardingController::Step> OnboardingController::stepFromRawValue(int value) {
    // The range check must come before the cast, and relies on Welcome being the first enumerator
    // and Ready the last: 8 gives Ready, while -1 and 9 give nothing. A step added outside those
    // two would be rejected here.
    if (value < int(Step::Welcome) || value > int(Step::Ready))
        return std::nullopt;
    return Step(value);
}

bool OnboardingController::canContinue() const {
    switch (m_step) {
    // These pages have no requirement, so the user can pass them untouched.
    case Step::Welcome:
    case Step::Calendar:
    case Step::Defaults:
    case Step::Ready:
        return true;
    case Step::AssemblyAI:
        // A key must be both present and verified, which is why the constructor listens to both
        // signals of each key controller.
        return m_assemblyAI->hasKey() && m_assemblyAI->isVerified();
    case Step::OpenAI:
        return m_openAI->hasKey() && m_openAI->isVerified();
    case Step::Storage:
        return m_storage->isReady();
    case Step::Webhook:
        return m_webhook->isReady();
    case Step::Permissions:
        return m_permissions->allGranted();
    }
    // Reached only if m_step holds a value outside the enumeration; the button then stays
    // disabled.
    return false;
}

QString OnboardingController::primaryTitle() const {
    if (m_step == Step::Permissions)
        return tr("Finish");
    if (m_step == Step::Calendar && !isCalendarConnected())
        return tr("Skip for now");
    return tr("Continue");
}

bool OnboardingController::offersGoogleCalendar() const {
    return m_services.cloudStorage().mode() == StorageMode::managed;
}

QStringList OnboardingController::calendarEmails() const {
    return m_services.cloudStorage().calendarEmails();
}

bool OnboardingController::isConnectingCalendar() const {
    return m_services.cloudStorage().isConnectingCalendar();
}

void OnboardingController::goTo(Step step) {
    if (step == m_step)
        return;
    // Direction and step share stepChanged as their notification, so both are set before it is
    // emitted. Going from Webhook (6) to Storage (3) compares 6 > 3 and gives Backward. This
    // method does not consult canContinue; only goForward does.
    m_direction = int(m_step) > int(step) ? Direction::Backward : Direction::Forward;
    m_step = step;
    Q_EMIT stepChanged();
    // The rows show the grants as they are now.
    if (step == Step::Permissions)
        m_permissions->refresh();
}

void OnboardingController::goBack() {
    if (m_step == Step::Welcome)
        return;
    // Stepping by number relies on the enumerators being consecutive and in page order: from
    // Storage (3) this goes to OpenAI (2).
    goTo(Step(int(m_step) - 1));
}

void OnboardingController::goForward() {
    // The rule is checked again here, so a call that arrives while the button is disabled changes
    // nothing.
    if (m_step == Step::Ready || !canContinue())
        return;
    goTo(Step(int(m_step) + 1));
}

void OnboardingController::finish() {
    // The flag is written before the signal, so a handler of finished() already reads onboarding
    // as completed.
    m_services.defaults().setBool(onboardingCompletedKey, true);
    Q_EMIT finished();
}

void OnboardingController::shown() {
    m_permissions->refresh();
    m_assemblyAI->restoreVerifiedState();
    m_openAI->restoreVerifiedState();
    m_storage->restoreVerifiedState();
    // The returned task is not awaited: the look runs on by itself and reports through
    // calendarChanged. Passing false leaves the busy flag alone and keeps a refusal out of the
    // log.
    askLocalCalendar(false);
}

void OnboardingController::activated() {
    m_permissions->refresh();
}

void OnboardingController::requestLocalCalendarAccess() {
    // One user request at a time; the flag is cleared when the coroutine finishes.
    if (m_isRequestingLocalCalendar)
        return;
    askLocalCalendar(true);
}

QCoro::Task<void> OnboardingController::askLocalCalendar(bool userAsked) {
    // The window's controller may be destroyed while the coroutine is suspended. The guard is
    // tested after each co_await, before any member is touched again.
    const QPointer<OnboardingController> self(this);
    if (userAsked) {
        m_isRequestingLocalCalendar = true;
        Q_EMIT calendarChanged();
    }
    // The desktop's calendar service asks the user nothing: asking is looking.
    const bool granted = co_await m_services.calendarSuggester().ensureAccess();
    if (!self)
        co_return;
    // A calendar service with only what it sets up by itself reads nothing
    // that could name a call.
    bool ownCalendars = false;
    if (granted) {
        ownCalendars = co_await m_services.calendarSuggester().hasOwnCalendars();
        if (!self)
            co_return;
    }
    // Only the user's own request shows a refusal as one.
    if (userAsked && !granted)
        qCInfo(lcOnboarding) << "The desktop calendar could not be read";
    // The results are stored only after both waits, and one calendarChanged follows, so bindings
    // never see a grant from this look paired with an older calendar result. Without a grant
    // ownCalendars is still false, which clears an earlier true.
    m_hasDesktopCalendars = ownCalendars;
    // The next call is named after the meeting going on now.
    if (granted && userAsked)
        m_recorder.refreshSuggestedMeetingName();
    m_localCalendarGranted = granted;
    if (userAsked)
        m_isRequestingLocalCalendar = false;
    Q_EMIT calendarChanged();
}

void OnboardingController::connectGoogleCalendar() {
    // Ignores a second click while a connection is under way. Progress and the resulting emails
    // come back through the cloud manager's signals connected in the constructor.
    if (isConnectingCalendar())
        return;
    m_services.cloudStorage().connectGoogleCalendar();
}

} // namespace murlane
