#pragma once

#include "ui/setup/DesktopAccess.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration>

#include <functional>
#include <memory>

namespace murlane {

// The microphone and screen rows of both setup windows. There is no
// permission prompt on this desktop: a row is granted when the session can
// deliver what a recording needs (see DesktopAccess), and otherwise says why.
// The settings button opens the desktop's sound settings (GNOME's, else
// pavucontrol) when one is installed, else tells the user what to do. The
// windows call refresh() when shown and whenever they become active again, so
// a microphone plugged in meanwhile shows at once.
class PermissionsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The window's controller makes its permission rows")
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY changed)
    Q_PROPERTY(bool screenGranted READ screenGranted NOTIFY changed)
    Q_PROPERTY(bool allGranted READ allGranted NOTIFY changed)
    // Why a row is not granted; "" when it is (or before the first check).
    Q_PROPERTY(QString microphoneReason READ microphoneReason NOTIFY changed)
    Q_PROPERTY(QString screenReason READ screenReason NOTIFY changed)
    // The screen row's line while granted: what the screen is recorded
    // through, in the user's words ("Screen sharing: allowed. …" under
    // Wayland).
    Q_PROPERTY(QString screenDetail READ screenDetail NOTIFY changed)
    // "Allowed" once granted; "Open Settings" when only an input is missing
    // and settings can be opened; else "Allow" (which checks again).
    Q_PROPERTY(QString microphoneActionTitle READ microphoneActionTitle NOTIFY changed)
    Q_PROPERTY(QString screenActionTitle READ screenActionTitle NOTIFY changed)
    // The sound settings button: "Open Sound Settings" when a sound settings
    // program is installed and the microphone is missing, else "".
    Q_PROPERTY(QString settingsActionTitle READ settingsActionTitle NOTIFY changed)
    // What to do when nothing can be opened for the missing permission; "" otherwise.
    Q_PROPERTY(QString guidance READ guidance NOTIFY changed)
    // A check is running.
    Q_PROPERTY(bool refreshing READ isRefreshing NOTIFY refreshingChanged)

public:
    // Runs on a worker thread; by default probeDesktopAccess on this session.
    using Probe = std::function<DesktopAccess()>;
    // Asks the desktop's portal to share the screen and keeps the
    // permission; runs on a worker thread, throws CaptureDeviceError.
    using ScreenConsent = std::function<void()>;
    // Starts a program without waiting for it; false when it could not start.
    using Launch = std::function<bool(const QString& program, const QStringList& arguments)>;

    // `searchPaths`: where the sound settings programs are looked for; empty: $PATH.
    explicit PermissionsController(QObject* parent = nullptr, Probe probe = {}, QStringList searchPaths = {},
                                   Launch launch = {});

    bool microphoneGranted() const { return m_access.microphoneGranted(); }
    bool screenGranted() const { return m_access.screenGranted; }
    // A portal that will ask is enough to record: the user answers then.
    bool allGranted() const {
        return microphoneGranted() &&
               (screenGranted() || m_access.screenSharing == DesktopAccess::ScreenSharing::willAsk);
    }
    QString microphoneReason() const { return m_access.microphoneReason; }
    QString screenReason() const { return m_access.screenReason; }
    QString screenDetail() const;
    QString microphoneActionTitle() const;
    QString screenActionTitle() const;
    QString settingsActionTitle() const;
    QString guidance() const { return m_guidance; }
    bool isRefreshing() const { return m_running > 0; }
    const DesktopAccess& access() const { return m_access; }

    // The program and arguments that open the sound settings, or an empty
    // program when none is installed.
    QStringList soundSettingsCommand() const;

    // Where the portal's kept permission is; the default probe and the
    // screen row's button use it. `consent` replaces the portal's dialog
    // (tests); empty: the real portal of this session.
    void setScreenCastTokens(ScreenCastTokens tokens, ScreenConsent consent = {});

    // Checks both again; the newest check's answer wins.
    Q_INVOKABLE void refresh();
    // The microphone row's button: opens the sound settings when only an
    // input is missing, else checks again.
    Q_INVOKABLE void requestMicrophone();
    // The screen row's button: under Wayland, asks the desktop to share the
    // screen now (the answer is kept); otherwise checks again. The row then
    // says why it is still missing.
    Q_INVOKABLE void requestScreenCapture();
    // The sound settings for a missing microphone, or the guidance of the
    // first missing permission.
    Q_INVOKABLE void openPrivacySettings();

Q_SIGNALS:
    void changed();
    void refreshingChanged();
    // A check finished and its answer is published.
    void refreshFinished();

private:
    QCoro::Task<void> runProbe(quint64 generation);
    QCoro::Task<void> askToShareScreen();
    bool openSoundSettings();
    void setGuidance(const QString& text);
    QString soundSettingsGuidance() const;

    // Before m_probe, whose default reads it.
    std::shared_ptr<ScreenCastTokens> m_screenCastTokens = std::make_shared<ScreenCastTokens>();
    Probe m_probe;
    ScreenConsent m_screenConsent;
    bool m_asking = false;
    QStringList m_searchPaths;
    Launch m_launch;
    DesktopAccess m_access;
    QString m_guidance;
    quint64 m_generation = 0;
    int m_running = 0;
};

} // namespace murlane
