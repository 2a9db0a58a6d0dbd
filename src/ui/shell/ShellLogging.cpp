/*
 * Defines the one logging category that the header declares.
 */
#include "ui/shell/ShellLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcShell, "murlane.ui.shell")

} // namespace murlane
