#pragma once

#include "capture/ScreenCastTokens.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace murlane {

// One screen the portal shares, by its PipeWire node. Position and size are
// in the compositor's layout, as the portal reports them (0 when it does not).
struct ScreenCastStream {
    std::uint32_t node = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The program's side of org.freedesktop.portal.ScreenCast: a session that
// asks the user to share a monitor (CreateSession, SelectSources, Start) and
// hands over the PipeWire connection to it (OpenPipeWireRemote). We ask for
// the permission to persist until revoked: the restore token the portal
// gives back is kept, so a later session shares the same screen without a
// dialog.
//
// Calls block while the portal and the user answer, so they run on a worker
// thread; failures are thrown as CaptureDeviceError (notAllowed when the user
// refused). The session closes when the object goes away.
class ScreenCastPortal {
public:
    enum class Availability { available, unavailable };

    explicit ScreenCastPortal(ScreenCastTokens tokens);
    ~ScreenCastPortal();
    ScreenCastPortal(const ScreenCastPortal&) = delete;
    ScreenCastPortal& operator=(const ScreenCastPortal&) = delete;

    // Whether the session bus has a portal that can share screens.
    static Availability availability();
    // The program behind the desktop's side of screen sharing, as its
    // package is called ("xdg-desktop-portal-gnome"), for messages that
    // must say whose sharing failed; empty when it cannot be told.
    static QString backendName();

    // The handshake; returns the shared monitors. `withCursor`: the pointer
    // drawn into the pictures, when the portal offers it.
    std::vector<ScreenCastStream> start(bool withCursor);
    // A connection to PipeWire that sees only the shared nodes; the caller
    // owns the descriptor.
    int openPipeWireRemote();
    // The cursor mode the portal agreed to: 1 hidden, 2 embedded.
    unsigned cursorMode() const { return m_cursorMode; }
    void close();

private:
    ScreenCastTokens m_tokens;
    QString m_session;
    unsigned m_cursorMode = 1;
};

} // namespace murlane
