/*
 * Defines the logging category behind lcPanel(), once for the program.
 */
#include "ui/panel/PanelLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcPanel, "murlane.ui.panel")

} // namespace murlane
