#pragma once

#include <QSize>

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
// user stopped sharing or the compositor dropped it.
class PipeWireScreenStream {
public:
    struct Picture {
        const std::uint8_t* bits = nullptr;
        int stride = 0;
        int width = 0;
        int height = 0;
        // Bytes in R, G, B order rather than B, G, R.
        bool redFirst = false;
    };
    using PictureHandler = std::function<void(const Picture&)>;
    using EndHandler = std::function<void()>;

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

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace murlane
