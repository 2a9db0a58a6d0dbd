#pragma once

#include "capture/CaptureDisplay.h"
#include "capture/ScreenFrame.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace murlane {

class OwnWindowRegistry;

// What one capture of a display should look like.
struct ScreenCaptureConfiguration {
    std::uint32_t displayId = 0;
    // Size of the delivered frames; the display's area is grabbed at this size
    // from its top-left corner.
    int width = 0;
    int height = 0;
    int maximumFramesPerSecond = 30;
    // Frames handed out and not yet released; when all are in use the next
    // picture is skipped instead of piling up behind a slow consumer.
    int queueDepth = 5;
    bool showsCursor = true;
    // The program's own windows, painted over in every frame. Without a
    // registry the capture refuses to start.
    std::shared_ptr<OwnWindowRegistry> ownWindows;
};

// A source of display pictures. The X11 grabber is the one we ship; another
// desktop technology can be added beside it behind the same calls.
//
// Order of use: displays(), configure(), startCapture(), stopCapture().
// Every failure is thrown as CaptureDeviceError. Frames and the stop report
// arrive on the backend's own capture thread.
class ScreenCaptureBackend {
public:
    using FrameHandler = std::function<void(const ScreenFrame&)>;
    // Capture ended by itself (the display went away); the text says why.
    using StoppedHandler = std::function<void(const QString& reason)>;

    virtual ~ScreenCaptureBackend() = default;

    // The monitors, the primary one first.
    virtual std::vector<CaptureDisplay> displays() = 0;
    virtual void configure(const ScreenCaptureConfiguration& configuration) = 0;
    virtual void setFrameHandler(FrameHandler handler) = 0;
    virtual void setStoppedHandler(StoppedHandler handler) = 0;
    virtual void startCapture() = 0;
    // Returns after the last frame was handed out; no handler runs afterwards.
    virtual void stopCapture() = 0;

    // The backend for this desktop session. `x11Display` names the X display
    // to use; empty means the session's own ($DISPLAY). Throws when the
    // session offers nothing we can record.
    static std::unique_ptr<ScreenCaptureBackend> createForSession(const QByteArray& x11Display = {});
};

} // namespace murlane
