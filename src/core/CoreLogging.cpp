#include "core/CoreLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcCore, "murlane.core")

} // namespace murlane
