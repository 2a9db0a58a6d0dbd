/*
 * Builds the controller of each settings section as a child of one object, over the shared
 * services and recording choices, and keeps the selected section and the shown flag. Gaps in the
 * configuration are filled in the constructor, before the link opener is handed to the key
 * controllers. Three events lead to a fresh look at the permissions: the window becoming shown,
 * the application becoming active, and a direct call. Only a full refresh also restores the
 * verified state of the two keys.
 */
#include "ui/settings/SettingsController.h"

#include "recorder/RecordingChoices.h"
#include "services/Services.h"

#include <QDesktopServices>
#include <QGuiApplication>

namespace murlane {

namespace {

// The maker's feedback account on the social service; a setting of the build.
#ifndef MURLANE_FEEDBACK_COMPOSE_URL
#define MURLANE_FEEDBACK_COMPOSE_URL "https://x.com/messages/compose?recipient_id=murlane"
#endif

} // namespace

SettingsController::SettingsController(Services& services, RecordingChoices& choices, QObject* parent)
    : SettingsController(services, choices, Configuration{}, parent) {}

// m_configuration is declared first in the class, so it is filled before the later initializers
// read the sleeper, probe, search paths and launcher from it. They must read the member, because
// the parameter has been moved from by then.
SettingsController::SettingsController(Services& services, RecordingChoices& choices,
                                       Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_sections(new SettingsSections(this))
    , m_storage(new StorageController(SetupWindow::settings, services.cloudStorage(), services.defaults(),
                                      services.secrets(), this))
    , m_calendar(new CalendarCardController(services.cloudStorage(), services.calendarSuggester(), this))
    , m_assemblyAI(new KeyEntryController(KeyEntryController::Service::AssemblyAI, services.transcription(),
                                          services.defaults(), services.secrets(), this,
                                          m_configuration.sleeper))
    , m_openAI(new KeyEntryController(KeyEntryController::Service::OpenAI, services.transcription(),
                                      services.defaults(), services.secrets(), this, m_configuration.sleeper))
    , m_callDefaults(new CallDefaultsController(choices, this))
    , m_webhook(new WebhookController(choices, services.webhookSettings(), services.defaults(),
                                      services.secrets(), services.http(), this))
    , m_permissions(new PermissionsController(this, m_configuration.permissionsProbe,
                                              m_configuration.soundSettingsSearchPaths,
                                              m_configuration.launch)) {
    // This default has to be in place before the setOpenURL calls below, which would otherwise
    // pass on an empty function. openFeedback also calls it without testing it.
    if (!m_configuration.openURL)
        m_configuration.openURL = [](const QUrl& url) {
            QDesktopServices::openUrl(url);
        };
    if (!m_configuration.feedbackURL)
        m_configuration.feedbackURL = defaultFeedbackURL();
    m_assemblyAI->setOpenURL(m_configuration.openURL);
    m_permissions->setScreenCastTokens(ScreenCastTokens::inSettings(services.defaults()));
    m_openAI->setOpenURL(m_configuration.openURL);
    // The cast gives null when the application is a plain QCoreApplication or there is none; the
    // controller then works without refreshing on activation.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        refreshPermissions();
                });
    }
}

SettingsController::~SettingsController() = default;

// The appended part begins with "&", so the build's link must already contain a "?" with at least
// one parameter.
QUrl SettingsController::defaultFeedbackURL() {
    // The text is written encoded, exactly as the page expects it.
    const QString link = QStringLiteral(MURLANE_FEEDBACK_COMPOSE_URL) +
                         QStringLiteral("&text=Hey%2C%20some%20Murlane%20feedback%3A%20");
    // Strict parsing turns a malformed link into an invalid QUrl instead of mending it, and
    // openFeedback relies on that to ignore it.
    return QUrl(link, QUrl::StrictMode);
}

void SettingsController::setSection(SettingsSection section) {
    if (section == m_section)
        return;
    m_section = section;
    Q_EMIT sectionChanged();
}

void SettingsController::refreshState() {
    refreshPermissions();
    m_assemblyAI->restoreVerifiedState();
    m_openAI->restoreVerifiedState();
}

// Only a change from hidden to shown refreshes: the reports true, true, false, true refresh twice.
void SettingsController::setShown(bool shown) {
    if (shown == m_shown)
        return;
    m_shown = shown;
    if (shown)
        refreshState();
}

void SettingsController::refreshPermissions() {
    m_permissions->refresh();
}

void SettingsController::openFeedback() {
    const QUrl url = m_configuration.feedbackURL.value_or(QUrl());
    // A relative link such as "feedback/page" is valid to QUrl but has no scheme, so both tests
    // are needed.
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    m_configuration.openURL(url);
}

} // namespace murlane
