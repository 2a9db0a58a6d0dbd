#pragma once

#include "upload/MediaStreamingProgress.h"

#include <QString>

#include <optional>

namespace murlane {

// The recording controls' reading of the live upload: the cloud glyph's
// tooltip and whether the glyph warns. Plain functions of the recorder's
// published progress, so the panel and its tests read the same text.
namespace CloudUploadStatus {

// At 70 % of the upload buffer the line turns to a warning; at 90 % it says
// the recording will stop before memory grows without bound.
constexpr double slowRatio = 0.7;
constexpr double fallingBehindRatio = 0.9;

QString text(const std::optional<MediaStreamingProgress>& progress);
bool isBehind(const std::optional<MediaStreamingProgress>& progress);

} // namespace CloudUploadStatus

} // namespace murlane
