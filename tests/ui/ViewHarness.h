#pragma once

#include "SuiteMain.h"

#include <QImage>
#include <QQmlEngine>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QQuickItem;
class QQuickWindow;

namespace murlane {

class Theme;

// Collects every warning, critical and fatal message (QML binding errors
// among them) while it lives, so a view test can fail on any of them. The
// offscreen platform's own notes about window hints are not the view's
// fault and are left out.
class WarningTrap {
public:
    WarningTrap();
    ~WarningTrap();
    WarningTrap(const WarningTrap&) = delete;
    WarningTrap& operator=(const WarningTrap&) = delete;

    QStringList take();

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
};

// Loads one view offscreen with its fixture view-models, renders it with the
// software scene graph and writes a PNG of each state into
// <build>/screenshots/<window>/<state>.png for people to look at.
class ViewHarness {
public:
    explicit ViewHarness(const QString& window);
    ~ViewHarness();

    QQmlEngine& engine() { return m_engine; }
    Theme& theme();

    // Creates a QML document with initial (and required) properties in an
    // offscreen window of `size`, or of the root's implicit size. Returns the
    // root item, or nullptr after recording why in failure().
    QQuickItem* load(const QByteArray& qml, const QVariantMap& properties = {}, QSize size = {});
    // The root type of a window module: `import <uri>; <type> {}`.
    QQuickItem* loadView(const QString& uri, const QString& type, const QVariantMap& properties = {},
                         QSize size = {});

    // Renders the window as it is now, writes the PNG of `state` and
    // returns it; a null image after recording why in failure().
    QImage capture(const QString& state);

    // Warnings since the last load or capture (also recorded as failures).
    QStringList warnings() { return m_trap.take(); }
    // Why the last load or capture failed ("" when it did not).
    QString failure() const { return m_failure; }

    // Whether an image shows nothing: fewer than `minimumPixels` pixels
    // differ from its top-left pixel.
    static bool isBlank(const QImage& image, int minimumPixels = 16);
    // An item of a view by its object name, searched through the visual tree:
    // rows a Repeater made are only reachable there.
    static QQuickItem* findItem(QQuickItem* root, const QString& name);
    // The texts shown cut off (elided, or past their line limit) under
    // `root`: every visible text item whose layout dropped part of its text.
    static QStringList truncatedTexts(QQuickItem* root);
    // Where the pictures go: <build>/screenshots, or the folder named in
    // MURLANE_SCREENSHOT_DIR.
    static QString screenshotDir();
    // Settles the environment every view test runs in: offscreen platform,
    // software scene graph, Basic style, fixed scale. Call before the
    // application object exists.
    static void prepareEnvironment();
    // The style and the window modules; call once the application exists.
    static void prepareApplication();

private:
    QString m_window;
    WarningTrap m_trap;
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_view;
    QQuickItem* m_root = nullptr;
    QString m_failure;
};

} // namespace murlane

// The main of a view suite (see SuiteMain.h): the environment of
// prepareEnvironment(), a QGuiApplication and the QML modules, then the
// QtTest class.
#define MURLANE_VIEW_TEST_MAIN(TestClass)                                                                    \
    static int run##TestClass(int argc, char** argv) {                                                       \
        murlane::ViewHarness::prepareEnvironment();                                                          \
        QGuiApplication app(argc, argv);                                                                     \
        murlane::ViewHarness::prepareApplication();                                                          \
        TestClass test;                                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&test, argc, argv);                                                              \
    }                                                                                                        \
    MURLANE_TEST_OWN_MAIN(run##TestClass)
