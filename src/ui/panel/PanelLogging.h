#pragma once

#include <QLoggingCategory>

namespace murlane {

// The log lines of the control panel ("murlane.ui.panel"): every error line it shows that the recorder has
// not logged already. The texts are the ones the user reads; never a secret, a token or a reply body. At info
// level: a failure the user is shown is not a fault of the program.
Q_DECLARE_LOGGING_CATEGORY(lcPanel)

} // namespace murlane
