#pragma once

#include "app/ScreenWindow.h"

#include <QByteArray>
#include <QList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace murlane {

// How call detection asks for the windows on screen, front first; none when
// the list cannot be read (no display, a Wayland-only session).
using WindowLister = std::function<QCoro::Task<std::optional<QList<ScreenWindow>>>()>;

// The top-level windows of an X display. A running window manager's
// _NET_CLIENT_LIST_STACKING gives the managed windows in stacking order; without
// a window manager (or with only the lists one left behind when it ended) the
// root's children stand in for it. Either way the list comes front first and
// holds only windows that are on screen.
class X11WindowList {
public:
    // Blocking, on a connection of its own kept from one listing to the next,
    // so it can run on a worker while the GUI thread goes on. While nothing a
    // listing shows has changed on the display since the last one, it answers
    // that one's list without a request to the server. An empty name is
    // $DISPLAY.
    static std::optional<QList<ScreenWindow>> listWindows(const QByteArray& displayName = {});

    // listWindows() on a worker thread, awaited.
    static WindowLister lister(QByteArray displayName = {});
};

} // namespace murlane
