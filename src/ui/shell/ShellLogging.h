#pragma once

#include <QLoggingCategory>

namespace murlane {

// The log lines of the program's small windows ("murlane.ui.shell"): the call prompt's comings and goings.
// The texts are the ones the user reads; never a secret, a token or a reply body. At info level: a failure
// the user is shown is not a fault of the program.
Q_DECLARE_LOGGING_CATEGORY(lcShell)

} // namespace murlane
