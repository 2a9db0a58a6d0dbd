#pragma once

#include <QString>

#include <optional>

namespace murlane {

// One top-level window as the window list reports it, before any judgement.
struct ScreenWindow {
    quint32 id = 0;
    // WM_CLASS: the instance and class names the program set, case kept.
    QString instanceName;
    QString className;
    // From _NET_WM_PID: the process and its command name (/proc/<pid>/comm).
    qint64 pid = 0;
    QString processName;
    // _NET_WM_NAME, else WM_NAME; absent when the window has neither.
    std::optional<QString> title;
    // Mapped and viewable, and not minimised.
    bool onScreen = true;
};

} // namespace murlane
