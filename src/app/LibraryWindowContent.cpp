#include "app/AppDelegate.h"
#include "app/ShellWindow.h"
#include "app/WindowContents.h"
#include "ui/library/LibraryController.h"

namespace murlane {

void loadLibraryWindowContent(ShellWindow& window, AppDelegate& app) {
    LibraryController* controller = app.libraryController();
    QObject::connect(controller, &LibraryController::openSettingsRequested, &app,
                     &AppDelegate::showSettingsWindow);
    // The view tells the controller itself when the window comes and goes.
    window.load(QUrl(QStringLiteral("qrc:/qt/qml/Murlane/Library/RecordingLibraryView.qml")),
                {{QStringLiteral("controller"), QVariant::fromValue(controller)}});
}

} // namespace murlane
