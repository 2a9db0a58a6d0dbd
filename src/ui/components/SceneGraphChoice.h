#pragma once

#include <QString>

namespace murlane {

// Which scene graph the program's windows draw with, chosen once for the
// whole process before its first window.
//
// With a graphics card Qt Quick draws through OpenGL, and nothing here
// changes that. Where OpenGL itself runs on the CPU (Mesa's llvmpipe,
// softpipe or swrast: a machine or a virtual machine without a GPU, a remote
// session), every frame rasterises the whole window in software and copies
// it to the screen. The control panel's level meter moves ten times a second
// for as long as a call is recorded, and there that alone costs several
// percent of a core. Qt's own software scene graph repaints only the parts
// of a window that changed, and is what Qt advises for machines without a
// GPU; the program takes it there.
//
// A machine with no graphics device at all cannot have OpenGL on a GPU: the
// choice is made there without asking OpenGL, because loading a CPU
// rasteriser only to learn its name costs about 50 MiB that stay mapped for
// the life of a tray program, and a fifth of a second at start-up.
//
// A scene graph chosen from outside (QT_QUICK_BACKEND, or QSG_RHI_BACKEND
// naming a graphics API) stands: nothing is probed then.
namespace SceneGraphChoice {

struct Result {
    // Windows draw with Qt's software scene graph.
    bool software = false;
    // The OpenGL renderer the probe found; empty when none was probed or
    // OpenGL could not be used.
    QString openGLRenderer;
    // The environment chose; the program left Qt to it.
    bool chosenOutside = false;
    // No graphics device was found, so OpenGL was not asked.
    bool noGraphicsDevice = false;

    // One line for a log or a benchmark: what draws, and why.
    QString describe() const;
};

// Whether an OpenGL renderer string (GL_RENDERER) names a rasteriser that
// runs on the CPU.
bool isSoftwareRasteriser(const QString& renderer);

// Whether the machine has a device a GPU driver draws through (a DRM node
// under dev/dri, or NVIDIA's own device files) under `deviceRoot`.
bool hasGraphicsDevice(const QString& deviceRoot = QStringLiteral("/dev"));

// The renderer of an OpenGL context made on an offscreen surface; empty when
// the platform offers no OpenGL or no context could be made.
QString probeOpenGLRenderer();

// Probes and chooses. Call once, after the application object exists and
// before the first Qt Quick window is made.
Result chooseForThisMachine();

} // namespace SceneGraphChoice

} // namespace murlane
