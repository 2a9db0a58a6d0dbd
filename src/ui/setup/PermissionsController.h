#pragma once

#include "ui/setup/DesktopAccess.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration>

#include <functional>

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
    // Starts a program without waiting for it; false when it could not start.
    using Launch = std::function<bool(const QString& program, const QStringList& arguments)>;

    // `searchPaths`: where the sound settings programs are looked for; empty: $PATH.
    explicit PermissionsController(QObject* parent = nullptr, Probe probe = {}, QStringList searchPaths = {},
                                   Launch launch = {});

    bool microphoneGranted() const { return m_access.microphoneGranted(); }
    bool screenGranted() const { return m_access.screenGranted; }
    bool allGranted() const { return microphoneGranted() && screenGranted(); }
    QString microphoneReason() const { return m_access.microphoneReason; }
    QString screenReason() const { return m_access.screenReason; }
    QString microphoneActionTitle() const;
    QString screenActionTitle() const;
    QString settingsActionTitle() const;
    QString guidance() const { return m_guidance; }
    bool isRefreshing() const { return m_running > 0; }
    const DesktopAccess& access() const { return m_access; }

    // The program and arguments that open the sound settings, or an empty
    // program when none is installed.
    QStringList soundSettingsCommand() const;

    // Checks both again; the newest check's answer wins.
    Q_INVOKABLE void refresh();
    // The microphone row's button: opens the sound settings when only an
    // input is missing, else checks again.
    Q_INVOKABLE void requestMicrophone();
    // The screen row's button: checks again; the row then says why it is
    // still missing.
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
    bool openSoundSettings();
    void setGuidance(const QString& text);
    QString soundSettingsGuidance() const;

    Probe m_probe;
    QStringList m_searchPaths;
    Launch m_launch;
    DesktopAccess m_access;
    QString m_guidance;
    quint64 m_generation = 0;
    int m_running = 0;
};

} // namespace murlane
