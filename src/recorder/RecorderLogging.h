#pragma once

#include <QLoggingCategory>

namespace murlane {

// The log lines of the recorder ("murlane.recorder"): every save that ends
// failed or with a warning, and every retry the user asks for. The texts are
// the ones the panel shows; never a secret, a token or a reply body.
Q_DECLARE_LOGGING_CATEGORY(lcRecorder)

} // namespace murlane
