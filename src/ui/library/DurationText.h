#pragma once

#include <QString>

namespace murlane {

// The length of a meeting as the library shows it: "m:ss" under an hour
// ("0:59", "59:59"), "h:mm:ss" from an hour on ("1:02:05"). A stored meeting
// whose end lies before its start has a negative duration; it shows as
// "0:00" rather than a negative time.
QString durationText(qint64 seconds);

} // namespace murlane
