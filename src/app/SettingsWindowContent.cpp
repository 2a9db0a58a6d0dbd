#include "app/AppDelegate.h"
#include "app/ShellWindow.h"
#include "app/WindowContents.h"
#include "ui/settings/SettingsController.h"

namespace murlane {

void loadSettingsWindowContent(ShellWindow& window, AppDelegate& app) {
    // Closing only hides the window, so the controller keeps the selected
    // section and the last test results for the next time it is opened.
    auto* controller = new SettingsController(app.recorder(), &window);
    // Opened again: keys verified or permissions granted meanwhile show at once.
    QObject::connect(&window, &QWindow::visibleChanged, controller, [controller](bool visible) {
        if (visible)
            controller->refreshState();
    });
    window.load(QUrl(QStringLiteral("qrc:/qt/qml/Murlane/Settings/MurlaneSettingsView.qml")),
                {{QStringLiteral("controller"), QVariant::fromValue(controller)}});
}

} // namespace murlane
