/*
 * Defines the log category the library sources share; a second definition breaks linking.
 */
#include "ui/library/LibraryLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcLibrary, "murlane.ui.library")

} // namespace murlane
