/*
 * Defines the log category the cloud code writes to.
 */
#include "cloud/CloudLogging.h"

namespace murlane {

// No severity threshold, so debug messages default to on.
Q_LOGGING_CATEGORY(lcCloud, "murlane.cloud")

} // namespace murlane
