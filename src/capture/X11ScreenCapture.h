#pragma once

#include "capture/ScreenCaptureBackend.h"

#include <QRect>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct xcb_connection_t;

namespace murlane {

// Grabs one monitor of an X11 display through MIT-SHM (plain GetImage when
// the server offers no shared memory), draws the pointer in from XFixes and
// paints over the program's own windows. Pictures come out as BGRA stamped
// with CLOCK_MONOTONIC, from a small ring of shared-memory buffers that the
// consumer hands back by dropping the frame.
//
// With changesOnly the server's damage reports (XDamage) say which rows
// changed since the last frame; only those are grabbed, and a frame of a
// still screen carries no pixels at all. The pointer and the own windows
// count as changes where they were and where they are.
class X11ScreenCapture : public ScreenCaptureBackend {
public:
    // Connects at once; throws CaptureDeviceError without a usable display.
    explicit X11ScreenCapture(const QByteArray& displayName = {});
    ~X11ScreenCapture() override;

    std::vector<CaptureDisplay> displays() override;
    void configure(const ScreenCaptureConfiguration& configuration) override;
    void setFrameHandler(FrameHandler handler) override;
    void setStoppedHandler(StoppedHandler handler) override;
    void startCapture() override;
    void stopCapture() override;
    void requestFullPicture() override;

    // Where the registered windows are now, in desktop coordinates, mapped
    // ones only. Throws when `strict` and a window cannot be found.
    std::vector<QRect> ownWindowAreas(bool strict);

    // Whether pictures travel through MIT-SHM rather than the X socket.
    bool hasSharedMemory() const;

    struct Shared;

private:
    // The steps of configure(), in their order.
    QRect captureArea(const ScreenCaptureConfiguration& configuration);
    void allocateBuffers(int depth);
    void warmUpBuffers();
    void watchDamage();

    void run(std::stop_token stop);
    // One picture, from the buffer taken to the frame handed out, in steps.
    struct Grab;
    bool grab(std::int64_t& failureCount);
    void requestRows(Grab& grab);
    void readPointer(Grab& grab);
    void readDamage(Grab& grab);
    bool awaitRows(Grab& grab);
    void paintOver(Grab& grab);
    void handOut(Grab grab, bool changes);
    // The rows to grab again, and in `areas` the parts of them that changed.
    std::vector<RowRange> changedRows(const std::vector<QRect>& damaged, const QRect& cursor,
                                      std::uint32_t cursorSerial, const std::vector<QRect>& covered,
                                      std::vector<QRect>& areas);

    std::shared_ptr<Shared> m_shared;
    ScreenCaptureConfiguration m_configuration;
    QRect m_area;
    FrameHandler m_frameHandler;
    StoppedHandler m_stoppedHandler;
    std::jthread m_thread;
    std::mutex m_waitMutex;
    std::condition_variable_any m_wait;
    bool m_configured = false;
    bool m_hasCursor = false;

    // What the consumer of changes holds: its last frame's pointer and own
    // windows. Capture thread only.
    bool m_changesOnly = false;
    bool m_sentPicture = false;
    QRect m_lastCursor;
    std::uint32_t m_lastCursorSerial = 0;
    std::vector<QRect> m_lastCovered;
    std::atomic<bool> m_fullPictureRequested{false};

    // How the capture kept pace, for the log. Capture thread only.
    struct Pace {
        std::int64_t grabbed = 0;
        std::int64_t withoutBuffer = 0;
        std::int64_t missedIntervals = 0;
        std::chrono::steady_clock::duration longestGrab{};
    };
    Pace m_pace;
};

} // namespace murlane
