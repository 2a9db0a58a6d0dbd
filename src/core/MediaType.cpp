/*
 * Picks a media type from the text after the last dot, so "talk.final.MP4" gives "video/mp4", and
 * a name without a dot gets the general type.
 */
#include "core/MediaType.h"

#include <QFileInfo>

namespace murlane {

QString mediaTypeForFile(const QString& fileName) {
    const QString extension = QFileInfo(fileName).suffix().toLower();
    if (extension == QLatin1String("mp4"))
        return QStringLiteral("video/mp4");
    if (extension == QLatin1String("m4a"))
        return QStringLiteral("audio/mp4");
    if (extension == QLatin1String("mp3"))
        return QStringLiteral("audio/mpeg");
    return QStringLiteral("application/octet-stream");
}

} // namespace murlane
