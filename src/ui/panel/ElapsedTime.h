#pragma once

#include <QString>

namespace murlane {

// The running time of a recording: "mm:ss" below an hour, "h:mm:ss" from an
// hour on, hours neither padded nor capped (25:00:00 after a day and an
// hour). Fractions are cut, not rounded, so the text never runs ahead of the
// clock. A time that is negative or not a number shows as 00:00.
QString formatElapsed(double seconds);

} // namespace murlane
