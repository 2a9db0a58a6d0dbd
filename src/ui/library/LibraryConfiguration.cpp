/*
 * Fills the empty fields in a copy, so the configuration it is called on stays as it was; the
 * numeric settings and the FFmpeg list pass through unchanged, even when that list is empty.
 */
#include "ui/library/LibraryConfiguration.h"

#include "core/AppPaths.h"
#include "ui/library/FileRevealer.h"

#include <QDir>

namespace murlane {

LibraryConfiguration LibraryConfiguration::withDefaults() const {
    LibraryConfiguration filled = *this;
    if (!filled.timeZone.isValid())
        filled.timeZone = QTimeZone::systemTimeZone();
    if (!filled.clock)
        filled.clock = systemClock();
    if (filled.playbackFolder.isEmpty())
        filled.playbackFolder = QDir(AppPaths::cachesFolder()).filePath(QStringLiteral("Playback"));
    if (!filled.revealFile)
        filled.revealFile = [](const QString& path) {
            FileRevealer::reveal(path);
        };
    return filled;
}

} // namespace murlane
