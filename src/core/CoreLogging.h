#pragma once

#include <QLoggingCategory>

namespace murlane {

// The log lines of the core layer ("murlane.core"): failures it drops on
// purpose. Never a secret, a token or a reply body.
Q_DECLARE_LOGGING_CATEGORY(lcCore)

// The program's traces (every "murlane.*" category at debug level) stay out
// of the log unless asked for: QT_LOGGING_RULES, or a logging configuration
// named in QT_LOGGING_CONF, turns them on. Information, warnings and
// failures are logged as before.
void quietTracesByDefault();

} // namespace murlane
