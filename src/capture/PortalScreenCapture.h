#pragma once

#include "capture/PipeWireScreenStream.h"
#include "capture/ScreenCaptureBackend.h"
#include "capture/ScreenCastPortal.h"

#include <QRect>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace murlane {

// Records the screen of a Wayland session through the ScreenCast portal:
// displays() asks the portal (and through it the user, unless a kept restore
// token lets it skip the dialog), opens the shared monitor's PipeWire stream
// and waits for its first picture; the pictures then come out as BGRA at a
// steady rate, like the X11 grabber's, however seldom the compositor sends
// one: a compositor that sends only on change leaves the last picture
// standing. Areas of our own windows registered in desktop coordinates are
// painted over; X11 window ids are not followed here, since under Wayland
// their places are not ours to know.
//
// Each new picture is handed out with the time the compositor made it
// (PipeWireScreenStream), not when it reached us, so it plays with the sound
// of that moment. The picture repeated in between is dated further behind
// now than the compositor's pictures have lately been coming late, so that
// the next new one is still later than it.
//
// A stream that sends no picture within firstPictureLimit fails displays()
// with a message that names the desktop's portal: recording could not show
// anything. Once a picture came, a still screen may send none for as long as
// it stays still; only the stream's end counts. When the user stops sharing
// from the desktop the stopped handler hears StopCause::endedByUser; when the
// stream breaks down, StopCause::interrupted with what to tell the user.
class PortalScreenCapture : public ScreenCaptureBackend {
public:
    explicit PortalScreenCapture(ScreenCastTokens tokens);
    ~PortalScreenCapture() override;

    std::vector<CaptureDisplay> displays() override;
    void configure(const ScreenCaptureConfiguration& configuration) override;
    void setFrameHandler(FrameHandler handler) override;
    void setStoppedHandler(StoppedHandler handler) override;
    void startCapture() override;
    void stopCapture() override;

    // The cursor mode the portal agreed to (1 hidden, 2 drawn into the
    // picture); 0 before displays().
    unsigned cursorMode() const { return m_cursorMode; }

    // A compositor that is sharing sends its first picture at once, a still
    // screen included; one that has sent nothing by then is not going to.
    static constexpr std::chrono::seconds firstPictureLimit{10};

    struct Pool;

private:
    void takePicture(const PipeWireScreenStream::Picture& picture);
    void publish();
    void run(std::stop_token stop);
    void shutDown();

    ScreenCastTokens m_tokens;
    std::unique_ptr<ScreenCastPortal> m_portal;
    // The desktop's portal program, for messages; empty if unknown.
    QString m_backendName;
    std::unique_ptr<PipeWireScreenStream> m_stream;
    std::optional<CaptureDisplay> m_display;
    unsigned m_cursorMode = 0;

    ScreenCaptureConfiguration m_configuration;
    bool m_configured = false;
    std::shared_ptr<Pool> m_pool;
    // The newest picture as PipeWire delivered it, packed rows.
    struct RawPicture {
        std::vector<std::uint8_t> bits;
        int width = 0;
        int height = 0;
        bool redFirst = false;
        std::int64_t hostTimeNanos = 0;
        bool valid = false;
    };
    // What to tell the user when sharing broke down, naming the portal:
    // while `recording`, or before the first picture.
    QString interruptionText(const QString& detail, bool recording) const;
    void wake();
    std::mutex m_rawMutex;
    RawPicture m_raw;
    std::atomic<bool> m_pictureArrived{false};
    FrameHandler m_frameHandler;
    StoppedHandler m_stoppedHandler;
    std::jthread m_thread;
    std::mutex m_waitMutex;
    std::condition_variable_any m_wait;
};

} // namespace murlane
