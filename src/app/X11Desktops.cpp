/*
 * Moves windows between workspaces by talking to the X server over the connection Qt already
 * holds. Both methods look up that connection, then branch on whether Qt reports the window
 * visible: an unshown window has its properties written directly, a shown one is the window
 * manager's to change, so it is asked through the root window. Requests wait in xcb's buffer, so
 * each path that issues them ends in a flush.
 */
#include "app/X11Desktops.h"

#include "app/XcbReply.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace murlane {

namespace {

// The desktop number that means "every desktop".
constexpr quint32 allDesktops = 0xFFFFFFFF;
// In a client message: the request comes from an ordinary program.
constexpr quint32 normalApplication = 1;
// The action word of a _NET_WM_STATE message: 1 sets the state, 0 would clear it.
constexpr quint32 addState = 1;

using xcb::internAtom;
using xcb::own;

// Null without an application object or on a platform other than X11. Qt owns the connection, so
// callers must not disconnect it.
xcb_connection_t* connection() {
    auto* application = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return application ? application->connection() : nullptr;
}

// Waits for the server's answer, which names the root of the window's own screen; a window that no
// longer exists gives XCB_WINDOW_NONE.
xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window) {
    const auto tree = own(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    return tree ? tree->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Reads one 32-bit item. A missing property replies with format 0, and one of another type with no
// value bytes, so both format and length are checked before copying.
std::optional<quint32> cardinal(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    const auto reply = own(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    quint32 value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

// Looks at the first 64 atoms only. The length is in bytes, so 12 bytes make 3 atoms; an empty
// list gives false.
bool hasAtom(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t wanted) {
    const auto reply = own(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    return std::find(atoms, atoms + count, wanted) != atoms + count;
}

void setCardinal(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, quint32 value) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_CARDINAL, 32, 1,
                        &value);
}

// A request to the window manager about a mapped window, as EWMH asks for
// it: a client message to the root window.
void askWindowManager(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                      xcb_atom_t message, std::initializer_list<quint32> data) {
    // Zeroed first, so unused words go out as 0: {2, 1} is sent as 2, 1, 0, 0, 0. The message
    // holds five words at most.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = message;
    int at = 0;
    for (const quint32 value : data)
        event.data.data32[at++] = value;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

} // namespace

void X11Desktops::moveToCurrentDesktop(QWindow& window) {
    xcb_connection_t* x = connection();
    if (!x)
        return;
    // winId() creates the native window if there is none yet, so properties can be set before the
    // first show.
    const auto id = xcb_window_t(window.winId());
    const xcb_window_t root = rootOf(x, id);
    const std::optional<quint32> current = cardinal(x, root, internAtom(x, "_NET_CURRENT_DESKTOP"));
    // No window manager that keeps workspaces: there is only the one.
    if (!root || !current)
        return;
    const xcb_atom_t desktop = internAtom(x, "_NET_WM_DESKTOP");
    if (!window.isVisible()) {
        // The window manager reads this when the window is mapped.
        setCardinal(x, id, desktop, *current);
    } else {
        // With workspace 0 in view, a window on 2 is moved, while one on 0 or on all is left
        // alone. An unreadable desktop counts as different, so the request is sent.
        const std::optional<quint32> shownOn = cardinal(x, id, desktop);
        if (shownOn != current && shownOn != allDesktops)
            askWindowManager(x, root, id, desktop, {*current, normalApplication});
    }
    xcb_flush(x);
}

void X11Desktops::showOnAllDesktops(QWindow& window) {
    xcb_connection_t* x = connection();
    if (!x)
        return;
    const auto id = xcb_window_t(window.winId());
    const xcb_atom_t desktop = internAtom(x, "_NET_WM_DESKTOP");
    const xcb_atom_t state = internAtom(x, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(x, "_NET_WM_STATE_STICKY");
    if (!window.isVisible()) {
        setCardinal(x, id, desktop, allDesktops);
        // Added to the states already set; Qt merges its own into the list
        // when it maps the window.
        if (!hasAtom(x, id, state, sticky))
            xcb_change_property(x, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    } else if (const xcb_window_t root = rootOf(x, id)) {
        askWindowManager(x, root, id, desktop, {allDesktops, normalApplication});
        // The source comes fourth here, after a second state that may be empty; dropping
        // XCB_ATOM_NONE would shift it into that place.
        askWindowManager(x, root, id, state, {addState, sticky, XCB_ATOM_NONE, normalApplication});
    }
    xcb_flush(x);
}

} // namespace murlane
