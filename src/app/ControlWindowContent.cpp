#include "app/AppDelegate.h"
#include "app/ControlWindow.h"
#include "app/WindowContents.h"

namespace murlane {

void loadControlWindowContent(ControlWindow& window, AppDelegate&) {
    window.loadPlaceholder();
}

} // namespace murlane
