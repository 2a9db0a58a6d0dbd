#pragma once

#include <QLoggingCategory>

namespace murlane {

// The log lines of the controllers both setup windows share ("murlane.ui.setup"): every check that failed (a
// key, the bucket, the webhook) and every permission the desktop refused. The texts are the ones the user
// reads; never a secret, a token or a reply body. At info level: a failure the user is shown is not a fault
// of the program.
Q_DECLARE_LOGGING_CATEGORY(lcSetup)

} // namespace murlane
