/*
 * Defines the lcModel logging category, which Qt's filter rules address as "murlane.model".
 */
#include "model/ModelLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcModel, "murlane.model")

} // namespace murlane
