/*
 * Builds the floating panel's controller, routes its requests for settings, library, quit and
 * update to the application, then loads the panel's QML with it.
 */
#include "app/AppDelegate.h"
#include "app/ControlWindow.h"
#include "app/WindowContents.h"
#include "ui/panel/FloatingPanelController.h"

namespace murlane {

void loadControlWindowContent(ControlWindow& window, AppDelegate& app) {
    Services& services = app.services();
    // The window is the controller's parent, so both go together and the connections end with
    // them.
    auto* controller =
        new FloatingPanelController(app.recorder(), services.transcription(), services.cloudStorage(),
                                    services.webhookSettings(), app.windowState(), &window);
    QObject::connect(controller, &FloatingPanelController::openSettingsRequested, &app,
                     &AppDelegate::showSettingsWindow);
    QObject::connect(controller, &FloatingPanelController::openLibraryRequested, &app,
                     &AppDelegate::showRecordingsLibrary);
    QObject::connect(controller, &FloatingPanelController::quitRequested, &app,
                     [&app] { app.requestQuit(); });
    QObject::connect(controller, &FloatingPanelController::installUpdateRequested, &app,
                     &AppDelegate::installReadyUpdate);
    // The view receives translucent as a plain value; that is enough because the window never
    // changes it after construction.
    window.load(QUrl(QStringLiteral("qrc:/qt/qml/Murlane/Panel/FloatingPanel.qml")),
                {{QStringLiteral("controller"), QVariant::fromValue(controller)},
                 {QStringLiteral("translucent"), window.isTranslucent()}});
}

} // namespace murlane
