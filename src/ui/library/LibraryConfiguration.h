#pragma once

#include "core/Clock.h"

#include <QString>
#include <QTimeZone>

#include <functional>
#include <string>
#include <vector>

namespace murlane {

// What the library window's view-models take from the program, each with
// the program's own default when left empty (tests set their own).
struct LibraryConfiguration {
    // The zone dates and days are shown in; invalid: the system's.
    QTimeZone timeZone;
    // The present, for "today" and running events; empty: the system clock.
    WallClock clock;
    // Where local copies of stored recordings are kept; empty: the
    // program's caches folder.
    QString playbackFolder;
    // Shows a file in the file manager; empty: FileRevealer.
    std::function<void(const QString& path)> revealFile;
    // The pause in typing before the cloud is searched.
    int searchDebounceMs = 250;
    // The FFmpeg libraries opened before a recording is played; empty: the build's.
    std::vector<std::string> ffmpegLibraries;
    // How long a fetch of a recording may stall.
    int downloadIdleTimeoutMs = 60000;
    // From this many meetings on, the list's search runs on a worker and
    // the list follows when it answers; a smaller library is searched at
    // once, faster than a hand-over to another thread.
    int workerSearchFrom = 2000;

    // The same, with every empty field given its default.
    LibraryConfiguration withDefaults() const;
};

} // namespace murlane
