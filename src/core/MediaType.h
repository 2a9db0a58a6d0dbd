#pragma once

#include <QString>

namespace murlane {

// The media type a recording file is sent with, by its extension in any
// letter case: "video/mp4" (mp4), "audio/mp4" (m4a), "audio/mpeg" (mp3),
// else "application/octet-stream".
QString mediaTypeForFile(const QString& fileName);

} // namespace murlane
