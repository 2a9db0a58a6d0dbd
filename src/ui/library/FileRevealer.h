#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace murlane {

// Revealing a recording: asks the desktop's file manager over D-Bus
// (org.freedesktop.FileManager1 ShowItems) to open the file's folder with the
// file selected; where no file manager answers, opens the folder itself with
// the desktop's default handler. Never blocks the window: the D-Bus call is
// asynchronous.
class FileRevealer {
public:
    using OpenFolder = std::function<void(const QString& folder)>;

    // openFolder: the fallback; empty means QDesktopServices.
    static void reveal(const QString& path, OpenFolder openFolder = {});
};

} // namespace murlane
