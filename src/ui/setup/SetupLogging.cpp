/*
 * Defines the logging category once for all files that use it.
 */
#include "ui/setup/SetupLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcSetup, "murlane.ui.setup")

} // namespace murlane
