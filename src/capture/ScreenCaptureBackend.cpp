/*
 * Picks the capture backend for the desktop session: a kind set by the caller wins, otherwise the
 * environment decides between the portal and X11.
 */
#include "capture/ScreenCaptureBackend.h"

#include "capture/PortalScreenCapture.h"
#include "capture/X11ScreenCapture.h"

namespace murlane {

CaptureSessionKind ScreenCaptureBackend::detectSessionKind() {
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return CaptureSessionKind::portal;
    // Both conditions count: a session of type wayland with DISPLAY set to ":0" and no
    // WAYLAND_DISPLAY is still grabbed through X11.
    if (qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland") && qEnvironmentVariableIsEmpty("DISPLAY"))
        return CaptureSessionKind::portal;
    return CaptureSessionKind::x11;
}

std::unique_ptr<ScreenCaptureBackend> ScreenCaptureBackend::createForSession(const QByteArray& x11Display) {
    CaptureSessionOptions options;
    options.x11Display = x11Display;
    // A display named by the caller is an X server to grab from.
    if (!x11Display.isEmpty())
        options.kind = CaptureSessionKind::x11;
    return createForSession(options);
}

std::unique_ptr<ScreenCaptureBackend>
ScreenCaptureBackend::createForSession(const CaptureSessionOptions& options) {
    // The detection runs even when a kind is given, which is harmless as it only reads environment
    // variables.
    const CaptureSessionKind kind = options.kind.value_or(detectSessionKind());
    if (kind == CaptureSessionKind::portal)
        return std::make_unique<PortalScreenCapture>(options.screenCastTokens);
    return std::make_unique<X11ScreenCapture>(options.x11Display);
}

} // namespace murlane
