#pragma once

#include "capture/ScreenCastTokens.h"

#include <QByteArray>
#include <QString>

namespace murlane {

// What the desktop session lets the program record, in place of the
// platform permission prompts other systems have: on X11 the screen counts as
// allowed when the display can be opened and lists a monitor; under Wayland
// when the screen-sharing portal holds our kept permission (it "will ask"
// without one); the microphone when the sound server answers and has at
// least one input. Each missing piece carries the sentence its row shows.
struct DesktopAccess {
    enum class Microphone {
        granted,
        noInput,  // the sound server answers but lists no microphone
        noServer, // no sound server answered
    };

    // Under Wayland the screen is shared through the desktop's portal, which
    // asks the user unless a kept permission lets it skip the question.
    enum class ScreenSharing {
        notPortal,   // an X11 session: nothing to ask
        allowed,     // a kept permission: shared without asking
        willAsk,     // the desktop asks when a recording starts
        unavailable, // no portal that can share a screen
    };

    bool screenGranted = false;
    QString screenReason; // "" when granted
    ScreenSharing screenSharing = ScreenSharing::notPortal;
    Microphone microphone = Microphone::noServer;
    QString microphoneReason; // "" when granted

    bool microphoneGranted() const { return microphone == Microphone::granted; }
    // The screen row's sentence for a portal that will ask or is missing.
    static QString screenSharingReason(ScreenSharing sharing);
    bool operator==(const DesktopAccess&) const = default;
};

// Where the checks look. The default is this process's own session.
struct DesktopSession {
    QByteArray x11Display;       // $DISPLAY
    bool waylandSession = false; // $WAYLAND_DISPLAY is set or the session type says so
    QByteArray soundServer;      // empty: the session's default server
    // The screen goes through the ScreenCast portal (a Wayland session).
    bool portal = false;
    // Where the portal's kept permission is.
    ScreenCastTokens screenCastTokens;

    static DesktopSession current();
};

// Opens the display and the sound server to see; blocks while they answer,
// so it runs on a worker thread.
DesktopAccess probeDesktopAccess(const DesktopSession& session);

} // namespace murlane
