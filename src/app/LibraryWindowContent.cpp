/*
 * Connects the application's library controller to a library window, and can compile the same view
 * ahead of time.
 */
#include "app/AppDelegate.h"
#include "app/ShellWindow.h"
#include "app/WindowContents.h"
#include "ui/library/LibraryController.h"

#include <QQmlComponent>

namespace murlane {

namespace {

const QUrl libraryView(QStringLiteral("qrc:/qt/qml/Murlane/Library/RecordingLibraryView.qml"));

} // namespace

void loadLibraryWindowContent(ShellWindow& window, AppDelegate& app) {
    LibraryController* controller = app.libraryController();
    // Each call adds another connection, so this should run once per controller.
    QObject::connect(controller, &LibraryController::openSettingsRequested, &app,
                     &AppDelegate::showSettingsWindow);
    // The view tells the controller itself when the window comes and goes.
    window.load(libraryView, {{QStringLiteral("controller"), QVariant::fromValue(controller)}});
}

// Returns at once while the QML loads in the background; the component belongs to parent.
QQmlComponent* prepareLibraryWindowContent(QQmlEngine& engine, QObject* parent) {
    return new QQmlComponent(&engine, libraryView, QQmlComponent::Asynchronous, parent);
}

} // namespace murlane
