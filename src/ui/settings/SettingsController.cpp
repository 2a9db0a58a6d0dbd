#include "ui/settings/SettingsController.h"

#include "recorder/RecorderManager.h"

#include <QDesktopServices>
#include <QGuiApplication>

namespace murlane {

namespace {

// The maker's feedback account on the social service; a setting of the build.
#ifndef MURLANE_FEEDBACK_COMPOSE_URL
#define MURLANE_FEEDBACK_COMPOSE_URL "https://x.com/messages/compose?recipient_id=murlane"
#endif

} // namespace

SettingsController::SettingsController(RecorderManager& recorder, QObject* parent)
    : SettingsController(recorder, Configuration{}, parent) {}

SettingsController::SettingsController(RecorderManager& recorder, Configuration configuration,
                                       QObject* parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_configuration(std::move(configuration))
    , m_sections(new SettingsSections(this))
    , m_calendar(new CalendarCardController(*recorder.cloudStorage(), recorder.calendarSuggester(), this)) {
    if (!m_configuration.openURL)
        m_configuration.openURL = [](const QUrl& url) {
            QDesktopServices::openUrl(url);
        };
    if (!m_configuration.feedbackURL)
        m_configuration.feedbackURL = defaultFeedbackURL();
    connect(&m_recorder, &RecorderManager::showRecordingBorderChanged, this,
            &SettingsController::showRecordingBorderChanged);
    connect(&m_recorder, &RecorderManager::callDetectionEnabledChanged, this,
            &SettingsController::callDetectionEnabledChanged);
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive)
                        refreshPermissions();
                });
    }
}

SettingsController::~SettingsController() = default;

QUrl SettingsController::defaultFeedbackURL() {
    // The text is written encoded, exactly as the page expects it.
    const QString link = QStringLiteral(MURLANE_FEEDBACK_COMPOSE_URL) +
                         QStringLiteral("&text=Hey%2C%20some%20Murlane%20feedback%3A%20");
    return QUrl(link, QUrl::StrictMode);
}

void SettingsController::setSection(SettingsSection section) {
    if (section == m_section)
        return;
    m_section = section;
    Q_EMIT sectionChanged();
}

bool SettingsController::showRecordingBorder() const {
    return m_recorder.showRecordingBorder();
}

void SettingsController::setShowRecordingBorder(bool show) {
    m_recorder.setShowRecordingBorder(show);
}

bool SettingsController::callDetectionEnabled() const {
    return m_recorder.callDetectionEnabled();
}

void SettingsController::setCallDetectionEnabled(bool enabled) {
    m_recorder.setCallDetectionEnabled(enabled);
}

void SettingsController::refreshState() {
    refreshPermissions();
}

void SettingsController::refreshPermissions() {}

void SettingsController::openFeedback() {
    const QUrl url = m_configuration.feedbackURL.value_or(QUrl());
    if (!url.isValid() || url.scheme().isEmpty())
        return;
    open(url);
}

void SettingsController::open(const QUrl& url) const {
    m_configuration.openURL(url);
}

} // namespace murlane
