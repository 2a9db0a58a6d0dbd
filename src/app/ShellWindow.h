#pragma once

#include <QQuickView>
#include <QSize>
#include <QString>

namespace murlane {

// One of the program's windows: a Qt Quick view on the program's shared QML
// engine that is created once, on first use, and kept for the whole run.
// Closing it only hides it, so the next show brings back the same window
// with its view state (a scrolled list, a half-typed field).
class ShellWindow : public QQuickView {
    Q_OBJECT
public:
    struct Shape {
        QString title;
        // Logical pixels.
        QSize size;
        QSize minimumSize;
        QSize maximumSize;
    };

    ShellWindow(QQmlEngine* engine, const Shape& shape, QWindow* parent = nullptr);

    // Shows the window (restored when minimised) on the workspace in view,
    // raises it and asks for the keyboard focus.
    void bringToFront();
    // Centres the window on the screen it is on, within its free area.
    void centerOnScreen();

    // Loads the root view: a QML file of a window module with its required
    // properties. False, with the QML errors logged, when it failed.
    bool load(const QUrl& source, const QVariantMap& initialProperties);

Q_SIGNALS:
    // The user closed the window (it is hidden now).
    void closedByUser();

protected:
    bool event(QEvent* event) override;
};

} // namespace murlane
