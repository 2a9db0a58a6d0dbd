#pragma once

#include "ui/settings/CalendarCardController.h"
#include "ui/settings/SettingsSections.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQmlIntegration>

#include <functional>
#include <optional>

namespace murlane {

class RecorderManager;

// The object behind the settings window: the selected section and every
// control's state, over the one RecorderManager the program hands it. There
// is no save step: each control writes its value at once through the same
// settings keys, keyring accounts and service setters as the rest of the
// program, so a recording started afterwards uses it.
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
    Q_PROPERTY(murlane::CalendarCardController* calendar READ calendar CONSTANT)
    // The capture switches of the Recording section.
    Q_PROPERTY(bool showRecordingBorder READ showRecordingBorder WRITE setShowRecordingBorder NOTIFY
                   showRecordingBorderChanged)
    Q_PROPERTY(bool callDetectionEnabled READ callDetectionEnabled WRITE setCallDetectionEnabled NOTIFY
                   callDetectionEnabledChanged)

public:
    // Opens a page in the user's browser.
    using OpenURL = std::function<void(const QUrl&)>;

    struct Configuration {
        // Empty: the desktop's default handler.
        OpenURL openURL;
        // The feedback page; none: the build's feedback link.
        std::optional<QUrl> feedbackURL;
    };

    explicit SettingsController(RecorderManager& recorder, QObject* parent = nullptr);
    SettingsController(RecorderManager& recorder, Configuration configuration, QObject* parent = nullptr);
    ~SettingsController() override;

    // The direct-message page the "Bugs and feedback" row opens, with its
    // text filled in; invalid when the build's link does not form one.
    static QUrl defaultFeedbackURL();

    RecorderManager& recorder() const { return m_recorder; }
    SettingsSections* sections() const { return m_sections; }
    SettingsSection section() const { return m_section; }
    void setSection(SettingsSection section);
    QString sectionTitle() const { return SettingsSections::rawValue(m_section); }
    QString sectionDescription() const { return SettingsSections::description(m_section); }
    CalendarCardController* calendar() const { return m_calendar; }

    bool showRecordingBorder() const;
    void setShowRecordingBorder(bool show);
    bool callDetectionEnabled() const;
    void setCallDetectionEnabled(bool enabled);

    // When the window is shown: the permission rows are read again and a key
    // that is stored and verified shows as verified. No result is cleared.
    Q_INVOKABLE void refreshState();
    // When the program becomes active again: only the permission rows, so a
    // permission granted meanwhile shows at once.
    Q_INVOKABLE void refreshPermissions();
    // "Bugs and feedback"; a link that does not form is ignored.
    Q_INVOKABLE void openFeedback();

Q_SIGNALS:
    void sectionChanged();
    void showRecordingBorderChanged();
    void callDetectionEnabledChanged();

private:
    void open(const QUrl& url) const;

    RecorderManager& m_recorder;
    Configuration m_configuration;
    SettingsSections* m_sections;
    SettingsSection m_section = SettingsSection::Account;
    CalendarCardController* m_calendar;
};

} // namespace murlane
