/*
 * Defines the category behind lcCapture, whose messages are filtered as "murlane.capture".
 */
#include "capture/CaptureLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcCapture, "murlane.capture")

} // namespace murlane
