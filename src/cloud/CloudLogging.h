#pragma once

#include <QLoggingCategory>

namespace murlane {

// The log lines of the cloud layer ("murlane.cloud"): failures it drops on
// purpose. Never a secret, a token or a reply body.
Q_DECLARE_LOGGING_CATEGORY(lcCloud)

} // namespace murlane
