#pragma once

#include "core/Sleeper.h"
#include "ui/setup/CallDefaultsController.h"
#include "ui/setup/KeyEntryController.h"
#include "ui/setup/PermissionsController.h"
#include "ui/setup/StorageController.h"
#include "ui/setup/WebhookController.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration>

#include <optional>

namespace murlane {

class RecorderManager;
class Services;

// The first-run setup behind the onboarding window: nine pages walked one
// at a time (welcome, the two API keys, storage, calendars, call defaults,
// webhook, permissions, ready), the rule that enables each page's primary
// button, and the completion flag. The pages' own content lives in the
// shared setup controllers it owns, the same ones the settings window uses.
class OnboardingController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the onboarding's controller")

public:
    enum class Step { Welcome, AssemblyAI, OpenAI, Storage, Calendar, Defaults, Webhook, Permissions, Ready };
    Q_ENUM(Step)
    enum class Direction { Forward, Backward };
    Q_ENUM(Direction)

private:
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    // Which way the last page change went: pages slide accordingly.
    Q_PROPERTY(Direction direction READ direction NOTIFY stepChanged)
    // Steps 1 to 7 show the counter, the progress capsules and the navigation bar.
    Q_PROPERTY(bool isCountedStep READ isCountedStep NOTIFY stepChanged)
    Q_PROPERTY(int stepNumber READ stepNumber NOTIFY stepChanged)
    Q_PROPERTY(int countedSteps READ countedSteps CONSTANT)
    // The navigation bar's primary button is enabled.
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY canContinueChanged)
    // "Finish", "Skip for now" or "Continue".
    Q_PROPERTY(QString primaryTitle READ primaryTitle NOTIFY canContinueChanged)

    Q_PROPERTY(murlane::KeyEntryController* assemblyAI READ assemblyAI CONSTANT)
    Q_PROPERTY(murlane::KeyEntryController* openAI READ openAI CONSTANT)
    Q_PROPERTY(murlane::StorageController* storage READ storage CONSTANT)
    Q_PROPERTY(murlane::CallDefaultsController* callDefaults READ callDefaults CONSTANT)
    Q_PROPERTY(murlane::WebhookController* webhook READ webhook CONSTANT)
    Q_PROPERTY(murlane::PermissionsController* permissions READ permissions CONSTANT)

    // The calendar page.
    Q_PROPERTY(bool localCalendarGranted READ localCalendarGranted NOTIFY calendarChanged)
    // Granted, and a calendar of the user's own is there: only then are the
    // desktop's calendars "connected". Granted without one, the step says
    // that no calendar account was found.
    Q_PROPERTY(bool hasDesktopCalendars READ hasDesktopCalendars NOTIFY calendarChanged)
    Q_PROPERTY(bool isRequestingLocalCalendar READ isRequestingLocalCalendar NOTIFY calendarChanged)
    // Google calendars attach to the Murlane Cloud account: only in that mode.
    Q_PROPERTY(bool offersGoogleCalendar READ offersGoogleCalendar NOTIFY calendarChanged)
    Q_PROPERTY(QStringList calendarEmails READ calendarEmails NOTIFY calendarChanged)
    Q_PROPERTY(bool isConnectingCalendar READ isConnectingCalendar NOTIFY calendarChanged)
    Q_PROPERTY(bool isCalendarConnected READ isCalendarConnected NOTIFY calendarChanged)

public:
    static constexpr int countedStepTotal = 7;

    // What tests replace; the defaults are the real session's.
    struct Options {
        Sleeper keySleeper = realSleeper();
        PermissionsController::Probe permissionProbe;
        QStringList settingsSearchPaths;
        PermissionsController::Launch launch;
    };

    // The steps' controllers get the services they use from `services`; the
    // recorder names the next call once a calendar can be read.
    OnboardingController(Services& services, RecorderManager& recorder, QObject* parent = nullptr);
    OnboardingController(Services& services, RecorderManager& recorder, Options options,
                         QObject* parent = nullptr);
    ~OnboardingController() override;

    // A step from its number (0 to 8); none for any other number.
    static std::optional<Step> stepFromRawValue(int value);

    Step step() const { return m_step; }
    Direction direction() const { return m_direction; }
    bool isCountedStep() const { return m_step != Step::Welcome && m_step != Step::Ready; }
    int stepNumber() const { return int(m_step); }
    int countedSteps() const { return countedStepTotal; }
    bool canContinue() const;
    QString primaryTitle() const;

    KeyEntryController* assemblyAI() const { return m_assemblyAI; }
    KeyEntryController* openAI() const { return m_openAI; }
    StorageController* storage() const { return m_storage; }
    CallDefaultsController* callDefaults() const { return m_callDefaults; }
    WebhookController* webhook() const { return m_webhook; }
    PermissionsController* permissions() const { return m_permissions; }

    bool localCalendarGranted() const { return m_localCalendarGranted; }
    bool hasDesktopCalendars() const { return m_localCalendarGranted && m_hasDesktopCalendars; }
    bool isRequestingLocalCalendar() const { return m_isRequestingLocalCalendar; }
    bool offersGoogleCalendar() const;
    QStringList calendarEmails() const;
    bool isConnectingCalendar() const;
    bool isCalendarConnected() const { return hasDesktopCalendars() || !calendarEmails().isEmpty(); }

    // The only way the page changes.
    Q_INVOKABLE void goTo(murlane::OnboardingController::Step step);
    Q_INVOKABLE void goBack();
    // The primary button: one step on, unless the step holds the user back.
    Q_INVOKABLE void goForward();
    // The ready page's button: stores the completion flag, then finished().
    Q_INVOKABLE void finish();
    // When the window is first shown: verified keys and a passed R2 test show
    // as such, and the permissions and calendars are looked at.
    Q_INVOKABLE void shown();
    // Whenever the window becomes active again (the user may have plugged in
    // a microphone or changed a setting elsewhere).
    Q_INVOKABLE void activated();
    Q_INVOKABLE void requestLocalCalendarAccess();
    Q_INVOKABLE void connectGoogleCalendar();

Q_SIGNALS:
    void stepChanged();
    void canContinueChanged();
    void calendarChanged();
    // The completion flag is stored; the application shows its control panel.
    void finished();

private:
    QCoro::Task<void> askLocalCalendar(bool userAsked);

    Services& m_services;
    RecorderManager& m_recorder;
    KeyEntryController* m_assemblyAI;
    KeyEntryController* m_openAI;
    StorageController* m_storage;
    CallDefaultsController* m_callDefaults;
    WebhookController* m_webhook;
    PermissionsController* m_permissions;

    Step m_step = Step::Welcome;
    Direction m_direction = Direction::Forward;
    bool m_localCalendarGranted = false;
    bool m_hasDesktopCalendars = false;
    bool m_isRequestingLocalCalendar = false;
};

} // namespace murlane
