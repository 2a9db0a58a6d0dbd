#pragma once

#include "capture/AudioPacket.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

struct pa_stream;

namespace murlane {

class PulseAudioContext;

// Records one PulseAudio source as 32-bit float. Set up with connect(), which
// sets the stream running, though no packet is handed out before start().
// Packets arrive on the context's thread, about every 10 ms; those captured
// before start() may still be among the first handed out.
class PulseAudioCaptureStream {
public:
    using PacketHandler = std::function<void(const AudioPacket&)>;
    // The server dropped a running stream (it went away, or the source did).
    using FailureHandler = std::function<void(const QString& reason)>;

    PulseAudioCaptureStream(std::shared_ptr<PulseAudioContext> context, QString sourceName, int channels,
                            int sampleRate = 48000);
    ~PulseAudioCaptureStream();
    PulseAudioCaptureStream(const PulseAudioCaptureStream&) = delete;
    PulseAudioCaptureStream& operator=(const PulseAudioCaptureStream&) = delete;

    void setPacketHandler(PacketHandler handler);
    void setFailureHandler(FailureHandler handler);
    // Throws CaptureDeviceError: deviceUnavailable when the source does not
    // exist, outputUnavailable when the server refuses the stream.
    void connect();
    void start();
    // Waits until the source has sent its first sound since connect(), the
    // stream has failed, or `limit` has passed; true once it has sent some.
    // From then on the source delivers at the stream's short latency.
    bool awaitFirstSound(std::chrono::milliseconds limit);
    // Waits until the sound captured up to `hostTime` (CLOCK_MONOTONIC) has
    // been handed out, the stream has failed, or `limit` has passed. The
    // sound server keeps what it captured until we read it, and a busy
    // machine reads late: stopping without this would drop the last moments
    // before a stop. Returns at once for a stream that was never started.
    void awaitSoundUntil(std::int64_t hostTime, std::chrono::milliseconds limit);
    // No packet is handed out once this returns.
    void stop();

    const QString& sourceName() const { return m_sourceName; }

private:
    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onStateChanged(pa_stream* stream, void* self);
    void deliver(const void* data, std::size_t bytes, std::size_t waiting);

    std::shared_ptr<PulseAudioContext> m_context;
    QString m_sourceName;
    int m_channels;
    int m_sampleRate;
    pa_stream* m_stream = nullptr;
    PacketHandler m_handler;
    FailureHandler m_failureHandler;
    bool m_ready = false;
    bool m_started = false; // packets are handed out
    // Stamps follow the sample count from an anchor, so packets line up
    // without the jitter of their arrival, and are re-anchored when the count
    // and the arrival times drift apart (see deliver()).
    std::int64_t m_anchorNanos = 0;
    std::int64_t m_framesSinceAnchor = 0;
    bool m_anchored = false;
    std::int64_t m_smallestLag = 0;
    std::int64_t m_framesInWindow = 0;

    // How far the packets handed out reach, for awaitSoundUntil(); its own
    // lock, as the waiter must not hold the server thread's.
    std::mutex m_progressMutex;
    std::condition_variable m_progressed;
    std::int64_t m_deliveredUntil = 0;
    bool m_flowing = false; // started, and neither failed nor stopped
    bool m_heard = false;   // some sound has arrived since connect()
    bool m_failed = false;  // failed or stopped
};

} // namespace murlane
