#pragma once

#include "core/Sleeper.h"
#include "ui/settings/CalendarCardController.h"
#include "ui/settings/SettingsSections.h"
#include "ui/setup/CallDefaultsController.h"
#include "ui/setup/KeyEntryController.h"
#include "ui/setup/PermissionsController.h"
#include "ui/setup/StorageController.h"
#include "ui/setup/WebhookController.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQmlIntegration>

#include <functional>
#include <optional>

namespace murlane {

class RecordingChoices;
class Services;

// The object behind the settings window: the selected section and the
// controllers of every section, over the services and the recording
// choices the program hands it. There is no save step: each control writes its value at once
// through the same settings keys, keyring accounts and service setters as
// the rest of the program (the onboarding's controllers, here in their
// settings form), so a recording started afterwards uses it.
//
// The program makes one for the whole run together with its window, so the
// selected section and the test results survive closing and reopening.
class SettingsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program makes the settings controller")

    Q_PROPERTY(murlane::SettingsSections* sections READ sections CONSTANT)
    Q_PROPERTY(murlane::SettingsSections::Section section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY sectionChanged)
    Q_PROPERTY(QString sectionDescription READ sectionDescription NOTIFY sectionChanged)
    Q_PROPERTY(murlane::StorageController* storage READ storage CONSTANT)
    Q_PROPERTY(murlane::CalendarCardController* calendar READ calendar CONSTANT)
    Q_PROPERTY(murlane::KeyEntryController* assemblyAI READ assemblyAI CONSTANT)
    Q_PROPERTY(murlane::KeyEntryController* openAI READ openAI CONSTANT)
    Q_PROPERTY(murlane::CallDefaultsController* callDefaults READ callDefaults CONSTANT)
    Q_PROPERTY(murlane::WebhookController* webhook READ webhook CONSTANT)
    Q_PROPERTY(murlane::PermissionsController* permissions READ permissions CONSTANT)

public:
    // Opens a page in the user's browser.
    using OpenURL = std::function<void(const QUrl&)>;

    struct Configuration {
        // Empty: the desktop's default handler.
        OpenURL openURL;
        // The feedback page; none: the build's feedback link.
        std::optional<QUrl> feedbackURL;
        // The waiting of the key checks' debounce.
        Sleeper sleeper = realSleeper();
        // What the permission rows look at; empty: this desktop session.
        PermissionsController::Probe permissionsProbe;
        // Where sound settings programs are looked for; empty: $PATH.
        QStringList soundSettingsSearchPaths;
        // Starts the sound settings; empty: a detached process.
        PermissionsController::Launch launch;
    };

    // The sections' controllers get the services they use from `services`,
    // and the defaults for new calls from `choices`.
    SettingsController(Services& services, RecordingChoices& choices, QObject* parent = nullptr);
    SettingsController(Services& services, RecordingChoices& choices, Configuration configuration,
                       QObject* parent = nullptr);
    ~SettingsController() override;

    // The direct-message page the "Bugs and feedback" row opens, with its
    // text filled in; invalid when the build's link does not form one.
    static QUrl defaultFeedbackURL();

    SettingsSections* sections() const { return m_sections; }
    SettingsSection section() const { return m_section; }
    void setSection(SettingsSection section);
    QString sectionTitle() const { return SettingsSections::rawValue(m_section); }
    QString sectionDescription() const { return SettingsSections::description(m_section); }
    StorageController* storage() const { return m_storage; }
    CalendarCardController* calendar() const { return m_calendar; }
    KeyEntryController* assemblyAI() const { return m_assemblyAI; }
    KeyEntryController* openAI() const { return m_openAI; }
    CallDefaultsController* callDefaults() const { return m_callDefaults; }
    WebhookController* webhook() const { return m_webhook; }
    PermissionsController* permissions() const { return m_permissions; }

    // When the window is shown: the permission rows are read again and a key
    // that is stored and verified shows as verified. No result is cleared.
    Q_INVOKABLE void refreshState();
    // What the view reports of its window: shown or hidden. The window is
    // kept and only hidden when closed, so every showing refreshes.
    Q_INVOKABLE void setShown(bool shown);
    bool isShown() const { return m_shown; }
    // When the program becomes active again: only the permission rows, so a
    // permission granted meanwhile shows at once.
    Q_INVOKABLE void refreshPermissions();
    // "Bugs and feedback"; a link that does not form is ignored.
    Q_INVOKABLE void openFeedback();

Q_SIGNALS:
    void sectionChanged();

private:
    Configuration m_configuration;
    SettingsSections* m_sections;
    SettingsSection m_section = SettingsSection::Account;
    bool m_shown = false;
    StorageController* m_storage;
    CalendarCardController* m_calendar;
    KeyEntryController* m_assemblyAI;
    KeyEntryController* m_openAI;
    CallDefaultsController* m_callDefaults;
    WebhookController* m_webhook;
    PermissionsController* m_permissions;
};

} // namespace murlane
