#pragma once

#include <QLoggingCategory>

namespace murlane {

// The log lines of the meetings library window ("murlane.ui.library"): every failure it shows: a library that
// could not be read, a search, a meeting's details or recording that could not be fetched, a delete that
// failed. The texts are the ones the user reads; never a secret, a token or a reply body. At info level: a
// failure the user is shown is not a fault of the program.
Q_DECLARE_LOGGING_CATEGORY(lcLibrary)

} // namespace murlane
