#include "app/AppDelegate.h"
#include "app/ShellWindow.h"
#include "app/WindowContents.h"
#include "ui/settings/SettingsController.h"

namespace murlane {

void loadSettingsWindowContent(ShellWindow& window, AppDelegate& app) {
    // Closing only hides the window, so the controller keeps the selected
    // section and the last test results for the next time it is opened; the
    // view refreshes them each time the window is shown.
    auto* controller = new SettingsController(app.services(), app.recorder().choices(), &window);
    window.load(QUrl(QStringLiteral("qrc:/qt/qml/Murlane/Settings/MurlaneSettingsView.qml")),
                {{QStringLiteral("controller"), QVariant::fromValue(controller)}});
}

} // namespace murlane
