#include "core/CoreLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcCore, "murlane.core")

void quietTracesByDefault() {
    // Rules set here give way to the environment's.
    QLoggingCategory::setFilterRules(QStringLiteral("murlane.*.debug=false"));
}

} // namespace murlane
