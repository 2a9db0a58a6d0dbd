#pragma once

#include <QLoggingCategory>

namespace murlane {

// The log lines of the settings window ("murlane.ui.settings"): every failure it shows, such as a calendar
// check that failed. The texts are the ones the user reads; never a secret, a token or a reply body. At info
// level: a failure the user is shown is not a fault of the program.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

} // namespace murlane
