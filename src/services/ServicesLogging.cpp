/*
 * Defines the logging category whose messages appear under murlane.services.
 */
#include "services/ServicesLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcServices, "murlane.services")

} // namespace murlane
