#include "ui/components/SceneGraphChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace murlane {

namespace {

Q_LOGGING_CATEGORY(lcSceneGraph, "murlane.ui.scenegraph")

// Whether the environment already tells Qt Quick what to draw with.
bool chosenOutside() {
    if (!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") || !qEnvironmentVariableIsEmpty("QMLSCENE_DEVICE"))
        return true;
    return !qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND");
}

bool namesSoftware(const QString& backend) {
    return backend.compare(QLatin1String("software"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString SceneGraphChoice::Result::describe() const {
    if (chosenOutside)
        return software ? QStringLiteral("software scene graph (chosen in the environment)")
                        : QStringLiteral("Qt Quick's default scene graph (chosen in the environment)");
    if (noGraphicsDevice)
        return QStringLiteral("software scene graph (no graphics device)");
    if (openGLRenderer.isEmpty())
        return software ? QStringLiteral("software scene graph (no OpenGL)")
                        : QStringLiteral("Qt Quick's default scene graph (no OpenGL renderer found)");
    return software
               ? QStringLiteral("software scene graph (OpenGL renders on the CPU: %1)").arg(openGLRenderer)
               : QStringLiteral("OpenGL (%1)").arg(openGLRenderer);
}

bool SceneGraphChoice::isSoftwareRasteriser(const QString& renderer) {
    // Mesa's CPU drivers: llvmpipe, the older softpipe, and swrast (the name
    // older Mesa and its DRI loader give the same software path).
    for (const char* name : {"llvmpipe", "softpipe", "swrast"}) {
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool SceneGraphChoice::hasGraphicsDevice(const QString& deviceRoot) {
    const QDir dri(deviceRoot + QStringLiteral("/dri"));
    if (!dri.entryList({QStringLiteral("card*"), QStringLiteral("renderD*")}, QDir::System | QDir::Files)
             .isEmpty())
        return true;
    return QFileInfo::exists(deviceRoot + QStringLiteral("/nvidiactl"));
}

QString SceneGraphChoice::probeOpenGLRenderer() {
    QOffscreenSurface surface;
    surface.create();
    if (!surface.isValid())
        return {};
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return {};
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    QString renderer = text ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    return renderer;
}

SceneGraphChoice::Result SceneGraphChoice::chooseForThisMachine() {
    Result result;
    if (chosenOutside()) {
        result.chosenOutside = true;
        result.software = namesSoftware(qEnvironmentVariable("QT_QUICK_BACKEND")) ||
                          namesSoftware(qEnvironmentVariable("QMLSCENE_DEVICE"));
    } else if (!hasGraphicsDevice()) {
        result.noGraphicsDevice = true;
        result.software = true;
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    } else {
        result.openGLRenderer = probeOpenGLRenderer();
        // Without OpenGL at all Qt Quick makes its own choice, as it always
        // did; a renderer that rasterises on the CPU is handed over here.
        result.software = isSoftwareRasteriser(result.openGLRenderer);
        if (result.software)
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    // The played picture is then painted from frames that Qt Multimedia
    // turns into images, with OpenGL wherever the platform offers it: on
    // Mesa's CPU driver that loads LLVM and keeps a context for the rest of
    // the GUI thread's life, well over 100 MiB after one play. Under this
    // attribute it converts on the CPU, as the windows draw.
    if (result.software)
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    // The software scene graph asks for each frame with a window update
    // request, which Qt delivers 5 ms later so that more changes gather into
    // the frame: a wake-up of the GUI thread of its own for every frame drawn,
    // and the level meter alone draws ten a second while a call is recorded.
    // Changes that come together come in one turn of the event loop here,
    // and the frame is drawn on the next turn. Read at the first update
    // request; a value set outside stands.
    if (result.software && !qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    qCInfo(lcSceneGraph).noquote() << "Windows draw with" << result.describe();
    return result;
}

} // namespace murlane
