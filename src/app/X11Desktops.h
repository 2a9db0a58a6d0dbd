#pragma once

class QWindow;

namespace murlane {

// Where the program's windows show among the desktop's workspaces (the
// virtual desktops a window manager announces on the root window). A window
// the user calls up comes to the workspace they are on, not the one it was
// first shown on; the call prompt shows on every workspace, so it is seen
// wherever the call runs. Without an X11 display or a window manager that
// keeps workspaces these change nothing.
class X11Desktops {
public:
    // The window onto the workspace in view: before it is mapped through its
    // own desktop property, once mapped through a request to the window
    // manager.
    static void moveToCurrentDesktop(QWindow& window);
    // The window on every workspace (sticky), in the same two ways.
    static void showOnAllDesktops(QWindow& window);
};

} // namespace murlane
