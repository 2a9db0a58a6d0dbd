#include "app/AppDelegate.h"
#include "app/ShellWindow.h"
#include "app/WindowContents.h"

namespace murlane {

void loadOnboardingWindowContent(ShellWindow& window, AppDelegate&) {
    window.loadPlaceholder();
}

} // namespace murlane
