/*
 * Puts a QML view into an offscreen window, turns it into pictures and reports what went wrong on
 * the way as text. A load builds the item from QML source, hands it to a fresh window and waits
 * until that is exposed; a capture then fits the window to the item, grabs it and saves the PNG.
 * Both drain the message trap at set points, so a warning fails the step that caused it. The
 * trap's state is global to the process, because a Qt message handler is a plain function without
 * an object. The environment has to be prepared before the application object, and the style and
 * modules after it.
 */
#include "ViewHarness.h"

#include "ui/QmlModules.h"
#include "ui/components/Theme.h"

#include <QDir>
#include <QMutex>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

namespace murlane {

namespace {

// Guards the three variables below, as Qt calls the handler on whichever thread logs. Traps alive
// at the same time share one list, so a take() through one empties it for the others too.
QMutex trapMutex;
QStringList trappedMessages;
int trapDepth = 0;
QtMessageHandler previousHandler = nullptr;

// Notes of the offscreen platform about window features it lacks.
bool isPlatformNote(const QString& message) {
    return message.startsWith(QLatin1String("This plugin does not support"));
}

} // namespace

WarningTrap::WarningTrap() {
    QMutexLocker lock(&trapMutex);
    // Only the outermost trap installs the handler. A second one just raises the depth from 1 to
    // 2; installing again would record handle() as its own predecessor and make it forward to
    // itself.
    if (trapDepth++ == 0) {
        trappedMessages.clear();
        previousHandler = qInstallMessageHandler(&WarningTrap::handle);
    }
}

WarningTrap::~WarningTrap() {
    QMutexLocker lock(&trapMutex);
    if (--trapDepth == 0) {
        qInstallMessageHandler(previousHandler);
        previousHandler = nullptr;
    }
}

QStringList WarningTrap::take() {
    QMutexLocker lock(&trapMutex);
    QStringList result;
    result.swap(trappedMessages);
    return result;
}

void WarningTrap::handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // QtInfoMsg ranks above QtWarningMsg in the enumeration, so name the types.
    const bool counts = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    // Copied under the lock but called after its release, so other threads can log or take
    // messages while the previous handler writes.
    QtMessageHandler forward = nullptr;
    {
        QMutexLocker lock(&trapMutex);
        if (counts && !isPlatformNote(message)) {
            trappedMessages << message;
        }
        forward = previousHandler;
    }
    if (forward) {
        forward(type, context, message);
    }
}

ViewHarness::ViewHarness(const QString& window)
    : m_window(window) {
    addQmlImportPath(m_engine);
}

ViewHarness::~ViewHarness() {
    // The window owns the root item, so resetting it deletes the item while the engine is still
    // there; the plain pointer is cleared first so that it never dangles.
    m_root = nullptr;
    m_view.reset();
}

Theme& ViewHarness::theme() {
    // The module's types are registered when an engine first imports it.
    QQmlComponent importer(&m_engine);
    importer.setData("import Murlane.Components\nimport QtQml\nQtObject {}\n", QUrl());
    const int id = qmlTypeId("Murlane.Components", 1, 0, "Theme");
    return *m_engine.singletonInstance<Theme*>(id);
}

void ViewHarness::prepareEnvironment() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    // Screenshots are taken at twice the logical size, on every machine.
    qputenv("QT_SCALE_FACTOR", "2");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    qputenv("QT_FONT_DPI", "96");
    // Per-screen factors inherited from the caller would change the scale fixed above.
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
}

void ViewHarness::prepareApplication() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // The style has to be chosen before any QML that imports Qt Quick Controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    importQmlModules();
}

QStringList ViewHarness::truncatedTexts(QQuickItem* root) {
    QStringList cut;
    // An item's visibility includes that of its parents, so stopping here loses no shown text
    // further down.
    if (!root || !root->isVisible())
        return cut;
    // Text items say so themselves; their property is read by name, as the
    // item type is private to Qt Quick.
    if (root->metaObject()->indexOfProperty("truncated") >= 0 && root->property("truncated").toBool() &&
        root->metaObject()->indexOfProperty("text") >= 0)
        cut.append(root->property("text").toString());
    for (QQuickItem* child : root->childItems())
        cut.append(truncatedTexts(child));
    return cut;
}

QString ViewHarness::screenshotDir() {
    // Runs side by side (tests/stress) each name a folder of their own, so
    // that no picture is written by two suites at once.
    return qEnvironmentVariable("MURLANE_SCREENSHOT_DIR", QStringLiteral(MURLANE_SCREENSHOT_DIR));
}

QQuickItem* ViewHarness::loadView(const QString& uri, const QString& type, const QVariantMap& properties,
                                  QSize size) {
    const QByteArray qml = QStringLiteral("import %1\n%2 {}\n").arg(uri, type).toUtf8();
    return load(qml, properties, size);
}

QQuickItem* ViewHarness::load(const QByteArray& qml, const QVariantMap& properties, QSize size) {
    m_failure.clear();
    m_root = nullptr;
    m_view.reset();
    // Drops messages from before this load, including those from tearing down the previous view,
    // so they are not blamed on the new one.
    m_trap.take();

    QQmlComponent component(&m_engine);
    // The document comes from `qml`, not from this URL, which serves as its name in error messages
    // and as the base for relative URLs.
    component.setData(qml, QUrl(QStringLiteral("qrc:/murlane/tests/%1.qml").arg(m_window)));
    if (component.isError()) {
        m_failure = component.errorString();
        return nullptr;
    }
    QObject* object = component.createWithInitialProperties(properties);
    if (!object) {
        m_failure = component.errorString();
        return nullptr;
    }
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item) {
        delete object;
        m_failure = QStringLiteral("the view's root is not an item");
        return nullptr;
    }
    m_view = std::make_unique<QQuickWindow>();
    m_view->setColor(Qt::transparent);
    // The JavaScript engine must not collect the item. The visual parent set next makes it part of
    // the scene; the QObject parent makes the window delete it.
    QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
    item->setParentItem(m_view->contentItem());
    item->setParent(m_view.get());
    if (size.isValid()) {
        item->setSize(size);
    } else {
        // Each side falls back by itself: a root with width 400 and no height keeps 400 and takes
        // its implicit height.
        if (item->width() <= 0) {
            item->setWidth(item->implicitWidth());
        }
        if (item->height() <= 0) {
            item->setHeight(item->implicitHeight());
        }
    }
    // Rounds up so that no edge is cut: 320.5 becomes 321, and an empty root still gets a 1 by 1
    // window.
    m_view->resize(qMax(1, qCeil(item->width())), qMax(1, qCeil(item->height())));
    m_view->show();
    if (!QTest::qWaitForWindowExposed(m_view.get())) {
        m_failure = QStringLiteral("the view's window was never exposed");
        return nullptr;
    }
    const QStringList warnings = m_trap.take();
    if (!warnings.isEmpty()) {
        m_failure = QStringLiteral("warnings while loading: ") + warnings.join(QStringLiteral(" | "));
        return nullptr;
    }
    // Set only once everything has succeeded, so after a failed load capture() refuses even if a
    // window exists.
    m_root = item;
    return item;
}

QImage ViewHarness::capture(const QString& state) {
    m_failure.clear();
    if (!m_view || !m_root) {
        m_failure = QStringLiteral("no view is loaded");
        return {};
    }
    // Follow the content when a state changed its size.
    const QSize wanted(qMax(1, qCeil(m_root->width())), qMax(1, qCeil(m_root->height())));
    if (m_view->size() != wanted) {
        m_view->resize(wanted);
    }
    QCoreApplication::processEvents();
    // The image is in device pixels: at the scale factor of 2, a 300 by 200 window gives 600 by
    // 400.
    const QImage image = m_view->grabWindow();
    const QStringList warnings = m_trap.take();
    if (!warnings.isEmpty()) {
        m_failure = QStringLiteral("warnings while rendering: ") + warnings.join(QStringLiteral(" | "));
        return {};
    }
    if (image.isNull()) {
        m_failure = QStringLiteral("the view could not be rendered");
        return {};
    }
    const QDir dir(screenshotDir() + QLatin1Char('/') + m_window);
    if (!dir.mkpath(QStringLiteral("."))) {
        m_failure = QStringLiteral("cannot create ") + dir.path();
        return {};
    }
    const QString path = dir.filePath(state + QStringLiteral(".png"));
    if (!image.save(path)) {
        m_failure = QStringLiteral("cannot write ") + path;
        return {};
    }
    // Checked after saving, so that a blank picture can still be looked at under the path in the
    // message.
    if (isBlank(image)) {
        m_failure = QStringLiteral("the view rendered blank: ") + path;
        return {};
    }
    return image;
}

// Goes depth first, so a match inside an earlier child wins over a later sibling. `root` itself is
// not compared and must not be null.
QQuickItem* ViewHarness::findItem(QQuickItem* root, const QString& name) {
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

bool ViewHarness::isBlank(const QImage& image, int minimumPixels) {
    if (image.isNull() || image.width() == 0 || image.height() == 0) {
        return true;
    }
    // One fixed 32-bit format lets each scan line be read as QRgb values, whatever the grab
    // returned.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb background = argb.pixel(0, 0);
    int different = 0;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            // The count rises only on pixels that differ, and the scan ends at the one that
            // reaches the minimum. With 16, a 4 by 4 pixel mark is enough, which is 2 by 2 in
            // logical size at scale 2.
            if (line[x] != background && ++different >= minimumPixels) {
                return false;
            }
        }
    }
    return true;
}

} // namespace murlane
