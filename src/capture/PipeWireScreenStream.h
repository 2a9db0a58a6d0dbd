#pragma once

#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace murlane {

// Reads one shared screen from PipeWire: connects through the descriptor the
// portal handed over, agrees on a 32-bit RGB format in ordinary memory (no
// GPU buffers: we read every pixel), and hands each new picture to the
// picture handler on PipeWire's own thread while the buffer is held. A
// compositor that sends only on change may leave seconds between pictures.
// The end handler runs once, on that thread, when the stream goes away: the
// user stopped sharing (the shared screen's node is gone), or the stream
// broke down (an error of the stream or of the connection to PipeWire).
//
// Each picture is dated on the host clock (HostClock, CLOCK_MONOTONIC) by
// when the compositor made it: the presentation time in the buffer's header,
// which compositors give on that clock. The picture then plays with the
// sound that was heard while it was on screen, however long the hand-over
// took. A compositor that gives no such time (or one on another clock) has
// its pictures dated by their arrival instead, which is said in the log once.
class PipeWireScreenStream {
public:
    struct Picture {
        const std::uint8_t* bits = nullptr;
        int stride = 0;
        int width = 0;
        int height = 0;
        // Bytes in R, G, B order rather than B, G, R.
        bool redFirst = false;
        // When the compositor made the picture, on the host clock; its
        // arrival when the compositor did not say.
        std::int64_t hostTimeNanos = 0;
        bool timedByCompositor = false;
    };
    enum class End { sharingStopped, failed };
    using PictureHandler = std::function<void(const Picture&)>;
    // `detail`: PipeWire's own words on a failure, if any.
    using EndHandler = std::function<void(End end, const QString& detail)>;

    // Takes ownership of `fd`.
    PipeWireScreenStream(int fd, std::uint32_t node);
    ~PipeWireScreenStream();
    PipeWireScreenStream(const PipeWireScreenStream&) = delete;
    PipeWireScreenStream& operator=(const PipeWireScreenStream&) = delete;

    // Set before connect().
    void setPictureHandler(PictureHandler handler);
    void setEndHandler(EndHandler handler);

    // Connects and waits until the format is agreed; returns the picture
    // size. Throws CaptureDeviceError.
    QSize connect(std::chrono::milliseconds limit);
    // Stops the stream; no handler runs afterwards.
    void disconnect();

    // Buffers that came without a picture we could read (empty, flagged as
    // broken, or too small for the agreed size); any thread.
    int unreadableBuffers() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace murlane
