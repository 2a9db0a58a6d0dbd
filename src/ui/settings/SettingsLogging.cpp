/*
 * Defines, once for the program, the category its header declares.
 */
#include "ui/settings/SettingsLogging.h"

namespace murlane {

Q_LOGGING_CATEGORY(lcSettings, "murlane.ui.settings")

} // namespace murlane
