#include "app/ShellWindow.h"

#include "app/X11Desktops.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlError>
#include <QScreen>

namespace murlane {

namespace {
Q_LOGGING_CATEGORY(lcWindows, "murlane.app.windows")
}

ShellWindow::ShellWindow(QQmlEngine* engine, const Shape& shape, QWindow* parent)
    : QQuickView(engine, parent) {
    setTitle(shape.title);
    setResizeMode(QQuickView::SizeRootObjectToView);
    resize(shape.size);
    if (shape.minimumSize.isValid())
        setMinimumSize(shape.minimumSize);
    if (shape.maximumSize.isValid())
        setMaximumSize(shape.maximumSize);
}

void ShellWindow::bringToFront() {
    if (windowStates() & Qt::WindowMinimized)
        setWindowStates(windowStates() & ~Qt::WindowMinimized);
    // Called up from the tray or a menu, the window comes to the workspace
    // the user is on rather than sending them to the one it was left on.
    X11Desktops::moveToCurrentDesktop(*this);
    show();
    raise();
    requestActivate();
}

void ShellWindow::centerOnScreen() {
    const QScreen* target = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!target)
        return;
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(target->availableGeometry().center());
    setPosition(frame.topLeft());
}

bool ShellWindow::load(const QUrl& source, const QVariantMap& initialProperties) {
    setInitialProperties(initialProperties);
    setSource(source);
    if (status() == QQuickView::Error) {
        for (const QQmlError& error : errors())
            qCWarning(lcWindows).noquote() << error.toString();
        return false;
    }
    return true;
}

bool ShellWindow::event(QEvent* event) {
    if (event->type() == QEvent::Close) {
        // Keep the window and its view; only take it off the screen.
        event->ignore();
        hide();
        Q_EMIT closedByUser();
        return true;
    }
    return QQuickView::event(event);
}

} // namespace murlane
