#pragma once

#include <QLoggingCategory>

namespace murlane {

// The log lines of the first-run setup window ("murlane.ui.onboarding"): every failure it shows, such as a
// desktop calendar that could not be read. The texts are the ones the user reads; never a secret, a token or
// a reply body. At info level: a failure the user is shown is not a fault of the program.
Q_DECLARE_LOGGING_CATEGORY(lcOnboarding)

} // namespace murlane
