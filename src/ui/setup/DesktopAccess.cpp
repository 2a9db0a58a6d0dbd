/*
 * Finds out whether the screen and the microphone can be recorded, and gives the reason to show
 * when they cannot. The session description chooses the screen check: the portal, or opening the
 * X11 display. Each probe fills its own fields of one result that starts out as not granted, so a
 * missing screen does not keep the microphone from being checked. Capture device errors are turned
 * into reasons here.
 */
#include "ui/setup/DesktopAccess.h"

#include "capture/CaptureDeviceError.h"
#include "capture/PulseAudioContext.h"
#include "capture/ScreenCaptureBackend.h"
#include "capture/ScreenCastPortal.h"

#include <QCoreApplication>

namespace murlane {

namespace {

// Stands in for QObject::tr, which these plain structs and free functions do not have. The context
// string is the key translations are looked up under, so changing it loses them.
QString tr(const char* text) {
    return QCoreApplication::translate("DesktopAccess", text);
}

// Availability is tested before the kept token, because a token is of no use without a portal.
// Neither step asks the user anything.
void probeScreenSharing(const DesktopSession& session, DesktopAccess& access) {
    if (ScreenCastPortal::availability() == ScreenCastPortal::Availability::unavailable) {
        access.screenSharing = DesktopAccess::ScreenSharing::unavailable;
        access.screenReason = DesktopAccess::screenSharingReason(access.screenSharing);
        return;
    }
    // No token means willAsk: screenGranted stays false and the row shows a reason, although a
    // recording could still obtain the screen by asking.
    if (session.screenCastTokens.read().isEmpty()) {
        access.screenSharing = DesktopAccess::ScreenSharing::willAsk;
        access.screenReason = DesktopAccess::screenSharingReason(access.screenSharing);
        return;
    }
    access.screenSharing = DesktopAccess::ScreenSharing::allowed;
    access.screenGranted = true;
}

// The portal route is taken first and leaves x11Display unread, so a Wayland session that also has
// DISPLAY set is still judged by its portal.
void probeScreen(const DesktopSession& session, DesktopAccess& access) {
    if (session.portal) {
        probeScreenSharing(session, access);
        return;
    }
    // Checked before connecting, so the reason can tell a Wayland session without X11 from a
    // session with no display at all.
    if (session.x11Display.isEmpty()) {
        access.screenReason =
            session.waylandSession
                ? tr("This Wayland session has no X11 display, which screen recording needs. Log in "
                     "with an X11 session (for example “GNOME on Xorg” on the login screen).")
                : tr("No X11 display is set for this session, so the screen cannot be recorded.");
        return;
    }
    try {
        CaptureSessionOptions options;
        options.kind = CaptureSessionKind::x11;
        options.x11Display = session.x11Display;
        const auto backend = ScreenCaptureBackend::createForSession(options);
        // An open display is not enough; with an empty monitor list there is nothing to record.
        if (backend->displays().empty()) {
            access.screenReason = tr("The X11 display lists no monitor to record.");
            return;
        }
        access.screenGranted = true;
    } catch (const CaptureDeviceError& error) {
        access.screenReason = error.message();
    }
}

// The two failures are kept apart because the user mends them differently: an empty list gives
// noInput, an error while connecting or listing gives noServer.
void probeMicrophone(const DesktopSession& session, DesktopAccess& access) {
    try {
        PulseAudioContext context(session.soundServer);
        if (context.microphones().empty()) {
            access.microphone = DesktopAccess::Microphone::noInput;
            access.microphoneReason =
                tr("The sound server lists no microphone. Connect one, or turn on an input in the "
                   "sound settings.");
            return;
        }
        access.microphone = DesktopAccess::Microphone::granted;
    } catch (const CaptureDeviceError&) {
        access.microphone = DesktopAccess::Microphone::noServer;
        access.microphoneReason =
            tr("No sound server answered. Start PulseAudio or PipeWire, then try again.");
    }
}

} // namespace

QString DesktopAccess::screenSharingReason(ScreenSharing sharing) {
    switch (sharing) {
    case ScreenSharing::willAsk:
        return tr("Screen sharing: will ask. Your desktop asks which screen to share when a recording "
                  "starts; “Allow” asks now and remembers your answer.");
    case ScreenSharing::unavailable:
        return tr("Screen sharing: not available. This desktop has no screen-sharing portal; install "
                  "xdg-desktop-portal and the portal of your desktop (for example xdg-desktop-portal-gnome, "
                  "-kde or -wlr), then log in again.");
    // Neither case needs a sentence from here; on X11 probeScreen writes its own reason.
    case ScreenSharing::notPortal:
    case ScreenSharing::allowed:
        break;
    }
    return {};
}

DesktopSession DesktopSession::current() {
    DesktopSession session;
    session.x11Display = qgetenv("DISPLAY");
    // Either sign is enough: with WAYLAND_DISPLAY unset and XDG_SESSION_TYPE "wayland" this is
    // true. In the probes it only picks the wording, while the portal flag picks the route.
    session.waylandSession = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                             qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland");
    session.portal = ScreenCaptureBackend::detectSessionKind() == CaptureSessionKind::portal;
    // soundServer and screenCastTokens keep their defaults; a caller that needs others sets them
    // on the result.
    return session;
}

DesktopAccess probeDesktopAccess(const DesktopSession& session) {
    DesktopAccess access;
    probeScreen(session, access);
    probeMicrophone(session, access);
    return access;
}

} // namespace murlane
