#pragma once

#include <QByteArray>
#include <QString>

namespace murlane {

// What the desktop session lets the program record, in place of the
// platform permission prompts other systems have: the screen counts as
// allowed when an X11 display can be opened and lists a monitor (a
// Wayland-only session has none), the microphone when the sound server
// answers and has at least one input. Each missing piece carries the
// sentence its permission row shows.
struct DesktopAccess {
    enum class Microphone {
        granted,
        noInput,  // the sound server answers but lists no microphone
        noServer, // no sound server answered
    };

    bool screenGranted = false;
    QString screenReason; // "" when granted
    Microphone microphone = Microphone::noServer;
    QString microphoneReason; // "" when granted

    bool microphoneGranted() const { return microphone == Microphone::granted; }
    bool operator==(const DesktopAccess&) const = default;
};

// Where the checks look. The default is this process's own session.
struct DesktopSession {
    QByteArray x11Display;       // $DISPLAY
    bool waylandSession = false; // $WAYLAND_DISPLAY is set or the session type says so
    QByteArray soundServer;      // empty: the session's default server

    static DesktopSession current();
};

// Opens the display and the sound server to see; blocks while they answer,
// so it runs on a worker thread.
DesktopAccess probeDesktopAccess(const DesktopSession& session);

} // namespace murlane
