#include "app/AppDelegate.h"
#include "app/ShellWindow.h"
#include "app/WindowContents.h"

namespace murlane {

void loadSettingsWindowContent(ShellWindow& window, AppDelegate&) {
    window.loadPlaceholder();
}

} // namespace murlane
