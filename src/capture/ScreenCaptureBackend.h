#pragma once

#include "capture/CaptureDisplay.h"
#include "capture/ScreenCastTokens.h"
#include "capture/ScreenFrame.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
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
    // Hand out only what changed on screen (ScreenFrame::changedRows), for a
    // consumer that keeps the picture before: a still screen then costs
    // neither a grab nor a conversion. A backend that cannot tell what
    // changed hands out whole pictures anyway.
    bool changesOnly = false;
    // The program's own windows, painted over in every frame. Without a
    // registry the capture refuses to start.
    std::shared_ptr<OwnWindowRegistry> ownWindows;
};

// How a desktop session lets us see its screen: an X server we may grab
// from, or (under Wayland) the ScreenCast portal, which asks the user.
enum class CaptureSessionKind { x11, portal };

// Which backend createForSession() makes, and what it needs.
struct CaptureSessionOptions {
    // Empty: told by the session itself (see detectSessionKind()).
    std::optional<CaptureSessionKind> kind;
    // The X display to use; empty means the session's own ($DISPLAY).
    QByteArray x11Display;
    // Where the portal keeps its permission to share without asking.
    ScreenCastTokens screenCastTokens;
};

// A source of display pictures: the X11 grabber and the ScreenCast portal's
// PipeWire stream, behind the same calls.
//
// Order of use: displays(), configure(), startCapture(), stopCapture().
// Every failure is thrown as CaptureDeviceError. Frames and the stop report
// arrive on the backend's own capture thread.
class ScreenCaptureBackend {
public:
    using FrameHandler = std::function<void(const ScreenFrame&)>;
    // Capture ended by itself: the user stopped sharing from the desktop
    // (what was recorded so far is good); the source stopped delivering for
    // good (what was recorded so far is good too, and the text tells the
    // user why the recording ended early); or the source failed (the display
    // went away; the text says why).
    enum class StopCause { endedByUser, interrupted, failed };
    using StoppedHandler = std::function<void(StopCause cause, const QString& reason)>;

    virtual ~ScreenCaptureBackend() = default;

    // The monitors, the primary one first.
    virtual std::vector<CaptureDisplay> displays() = 0;
    virtual void configure(const ScreenCaptureConfiguration& configuration) = 0;
    virtual void setFrameHandler(FrameHandler handler) = 0;
    virtual void setStoppedHandler(StoppedHandler handler) = 0;
    virtual void startCapture() = 0;
    // Returns after the last frame was handed out; no handler runs afterwards.
    virtual void stopCapture() = 0;
    // With changesOnly: the next frame is a whole picture again, for a
    // consumer that lost the one before. Any thread.
    virtual void requestFullPicture() {}

    // The backend for this desktop session. `x11Display` names the X display
    // to use; empty means the session's own ($DISPLAY). Throws when the
    // session offers nothing we can record.
    static std::unique_ptr<ScreenCaptureBackend> createForSession(const QByteArray& x11Display = {});
    static std::unique_ptr<ScreenCaptureBackend> createForSession(const CaptureSessionOptions& options);

    // A Wayland session (WAYLAND_DISPLAY set, or the session type says so
    // and no X display is given) records through the portal: its DISPLAY,
    // if any, is XWayland, which shows only the X clients. Anything else is
    // an X server of its own.
    static CaptureSessionKind detectSessionKind();
};

} // namespace murlane
