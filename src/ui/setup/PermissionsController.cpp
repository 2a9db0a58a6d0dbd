/*
 * Works out what the session can record and drives the buttons that put a missing permission
 * right. Each check runs the probe on a worker thread, and runProbe() alone writes its answer to
 * m_access, from which the titles and details are derived. The buttons open the sound settings,
 * ask the portal or leave a guidance text, and a finished portal request ends in a new check. Both
 * coroutines may outlive the controller, so they test a QPointer after each wait before they touch
 * a member.
 */
#include "ui/setup/PermissionsController.h"

#include "capture/CaptureDeviceError.h"
#include "capture/ScreenCastPortal.h"
#include "ui/setup/SetupLogging.h"

#include <QCoroFuture>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QtConcurrent>

namespace murlane {

namespace {

// Runs the consent on a worker; the refusal's sentence, or "" when allowed.
QString askForScreenConsent(const PermissionsController::ScreenConsent& consent) {
    // Turned into text while still on the worker, so the coroutine that waits receives a plain
    // string for either answer.
    try {
        consent();
        return {};
    } catch (const CaptureDeviceError& error) {
        return error.message();
    }
}

} // namespace

// The default probe and consent hold the shared token pointer and not this, so a worker still
// running when the controller is destroyed keeps its tokens. setScreenCastTokens() assigns through
// the same pointer, which is how later checks see the new tokens.
PermissionsController::PermissionsController(QObject* parent, Probe probe, QStringList searchPaths,
                                             Launch launch)
    : QObject(parent)
    , m_probe(probe ? std::move(probe) : Probe([tokens = m_screenCastTokens] {
        DesktopSession session = DesktopSession::current();
        session.screenCastTokens = *tokens;
        return probeDesktopAccess(session);
    }))
    , m_searchPaths(std::move(searchPaths))
    , m_launch(launch ? std::move(launch) : Launch([](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    })) {
    // The same question a recording asks; the permission is kept and the
    // sharing ends at once.
    m_screenConsent = [tokens = m_screenCastTokens] {
        ScreenCastPortal portal(*tokens);
        portal.start(true);
        portal.close();
    };
}

QString PermissionsController::microphoneActionTitle() const {
    if (microphoneGranted())
        return tr("Allowed");
    if (m_access.microphone == DesktopAccess::Microphone::noInput && !soundSettingsCommand().isEmpty())
        return tr("Open Settings");
    return tr("Allow");
}

QString PermissionsController::screenDetail() const {
    if (m_access.screenSharing == DesktopAccess::ScreenSharing::allowed)
        return tr("Screen sharing: allowed. Your desktop shares the screen without asking.");
    return tr("The call window and everyone else");
}

void PermissionsController::setScreenCastTokens(ScreenCastTokens tokens, ScreenConsent consent) {
    *m_screenCastTokens = std::move(tokens);
    // An empty consent leaves the current one in place, so the tokens can be set without losing
    // the portal's dialog.
    if (consent)
        m_screenConsent = std::move(consent);
}

QString PermissionsController::screenActionTitle() const {
    return screenGranted() ? tr("Allowed") : tr("Allow");
}

QString PermissionsController::settingsActionTitle() const {
    if (microphoneGranted() || soundSettingsCommand().isEmpty())
        return {};
    return tr("Open Sound Settings");
}

// Searches again on each call, so a program installed while the window is open is found the next
// time. The program comes first and its arguments follow, as in {"/usr/bin/pavucontrol",
// "--tab=4"}; openSoundSettings() splits the list that way.
QStringList PermissionsController::soundSettingsCommand() const {
    const auto find = [this](const QString& name) {
        return m_searchPaths.isEmpty() ? QStandardPaths::findExecutable(name)
                                       : QStandardPaths::findExecutable(name, m_searchPaths);
    };
    // GNOME's own panel first: it is the desktop's; pavucontrol works on any.
    if (const QString gnome = find(QStringLiteral("gnome-control-center")); !gnome.isEmpty())
        return {gnome, QStringLiteral("sound")};
    if (const QString pavucontrol = find(QStringLiteral("pavucontrol")); !pavucontrol.isEmpty())
        return {pavucontrol, QStringLiteral("--tab=4")};
    return {};
}

void PermissionsController::refresh() {
    runProbe(++m_generation);
}

// Two refreshes in a row get generations 1 and 2 and bring m_running to 2. If the first answer
// arrives first, m_running drops to 1 and the answer is dropped because 1 is not 2; the second
// brings m_running to 0 and is published.
QCoro::Task<void> PermissionsController::runProbe(quint64 generation) {
    const QPointer<PermissionsController> self(this);
    if (++m_running == 1)
        Q_EMIT refreshingChanged();
    const DesktopAccess access = co_await QtConcurrent::run(m_probe);
    if (!self)
        co_return;
    // Counted down before the generation is compared, so a dropped answer also ends its share of
    // the refreshing state.
    if (--m_running == 0)
        Q_EMIT refreshingChanged();
    // A newer check was started meanwhile: its answer is the one to show.
    if (generation != m_generation)
        co_return;
    // Compared before the assignment, which has to come before setGuidance(): that call may emit
    // changed() itself, and listeners must then read the new access.
    const bool changedAccess = !(access == m_access);
    m_access = access;
    // A refused screen-sharing question stays said while the portal would
    // still ask.
    if (microphoneGranted() && screenGranted())
        setGuidance({});
    if (changedAccess)
        Q_EMIT changed();
    // Sent even when nothing changed, so a caller waiting for the check is released.
    Q_EMIT refreshFinished();
}

QString PermissionsController::soundSettingsGuidance() const {
    return tr("Open your desktop's sound settings (or install pavucontrol) and make sure a microphone is "
              "connected and turned on.");
}

// Repeating the same text neither logs nor signals again.
void PermissionsController::setGuidance(const QString& text) {
    if (text == m_guidance)
        return;
    // Guidance is what a refused or impossible permission leaves on screen.
    if (!text.isEmpty())
        qCInfo(lcSetup).noquote() << "A permission is not granted:" << text;
    m_guidance = text;
    Q_EMIT changed();
}

// False covers both a missing program and one that failed to start, so callers can fall back to
// guidance in either case. Old guidance is removed only after a successful start.
bool PermissionsController::openSoundSettings() {
    const QStringList command = soundSettingsCommand();
    if (command.isEmpty() || !m_launch(command.first(), command.mid(1)))
        return false;
    setGuidance({});
    return true;
}

void PermissionsController::requestMicrophone() {
    if (microphoneGranted())
        return;
    if (m_access.microphone == DesktopAccess::Microphone::noInput) {
        if (openSoundSettings())
            return;
        // The check that follows keeps this text unless it finds both permissions granted.
        setGuidance(soundSettingsGuidance());
    }
    refresh();
}

void PermissionsController::requestScreenCapture() {
    if (screenGranted())
        return;
    if (m_access.screenSharing == DesktopAccess::ScreenSharing::willAsk) {
        askToShareScreen();
        return;
    }
    refresh();
}

QCoro::Task<void> PermissionsController::askToShareScreen() {
    // One portal dialog at a time: further clicks are ignored until the first is answered.
    if (m_asking)
        co_return;
    m_asking = true;
    const QPointer<PermissionsController> self(this);
    // A plain function on the worker: lambdas made inside a coroutine
    // frame are not safe with this compiler.
    const QString refusal = co_await QtConcurrent::run(&askForScreenConsent, m_screenConsent);
    if (!self)
        co_return;
    m_asking = false;
    // An allowed request returns "" and so clears an earlier refusal. The row itself turns to
    // granted only through the check below.
    setGuidance(refusal);
    refresh();
}

// Handles one missing permission at a time, the microphone first; the screen's reason is shown
// only once the microphone is granted.
void PermissionsController::openPrivacySettings() {
    if (!microphoneGranted()) {
        if (openSoundSettings())
            return;
        setGuidance(soundSettingsGuidance());
        return;
    }
    if (!screenGranted())
        setGuidance(m_access.screenReason);
}

} // namespace murlane
