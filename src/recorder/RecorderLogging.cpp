/*
 * Holds the single definition of the log category its header declares.
 */
#include "recorder/RecorderLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcRecorder, "murlane.recorder")

} // namespace murlane
