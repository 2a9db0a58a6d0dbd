#include "capture/ScreenCaptureBackend.h"

#include "capture/X11ScreenCapture.h"

namespace murlane {

std::unique_ptr<ScreenCaptureBackend> ScreenCaptureBackend::createForSession(const QByteArray& x11Display) {
    return std::make_unique<X11ScreenCapture>(x11Display);
}

} // namespace murlane
