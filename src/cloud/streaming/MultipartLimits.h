#pragma once

#include <QtGlobal>

namespace murlane {

// What S3 (and R2 after it) allows a multipart upload, stated once for every
// place that cuts, numbers or checks parts.
namespace MultipartLimits {

// Parts are numbered 1 to 10,000.
inline constexpr int maxPartCount = 10000;
// No part may hold more than 5 GiB.
inline constexpr qint64 largestPartSize = qint64(5) * 1024 * 1024 * 1024;

} // namespace MultipartLimits

} // namespace murlane
