#pragma once

#include "upload/MediaStreamingProgress.h"

#include <QString>

#include <exception>
#include <optional>

namespace murlane {

// The control panel's readings of the recorder's state: the live upload line
// with its warning flag, and the wording of a start that failed. Plain
// functions of their inputs, so the panel and its tests read the same text.
namespace PanelServices {

// At 70 % of the upload buffer the line turns to a warning; at 90 % it says
// the recording will stop before memory grows without bound.
constexpr double slowRatio = 0.7;
constexpr double fallingBehindRatio = 0.9;

QString cloudUploadStatusText(const std::optional<MediaStreamingProgress>& progress);
bool isCloudUploadBehind(const std::optional<MediaStreamingProgress>& progress);

// What the panel says when a recording could not start: the failure's own
// sentence behind a fixed opening.
QString startFailureMessage(std::exception_ptr error);

} // namespace PanelServices

} // namespace murlane
