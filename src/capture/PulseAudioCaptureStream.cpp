#include "capture/PulseAudioCaptureStream.h"

#include "capture/CaptureDeviceError.h"
#include "capture/CaptureLogging.h"
#include "capture/HostClock.h"
#include "capture/PulseAudioContext.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace murlane {

namespace {

// How far stamps may stray from the capture time before they are moved.
constexpr std::int64_t reanchorThresholdNanos = 15'000'000;

} // namespace

PulseAudioCaptureStream::PulseAudioCaptureStream(std::shared_ptr<PulseAudioContext> context,
                                                 QString sourceName, int channels, int sampleRate)
    : m_context(std::move(context))
    , m_sourceName(std::move(sourceName))
    , m_channels(channels)
    , m_sampleRate(sampleRate) {}

PulseAudioCaptureStream::~PulseAudioCaptureStream() {
    stop();
}

void PulseAudioCaptureStream::setPacketHandler(PacketHandler handler) {
    m_context->locked([&] { m_handler = std::move(handler); });
}

void PulseAudioCaptureStream::setFailureHandler(FailureHandler handler) {
    m_context->locked([&] { m_failureHandler = std::move(handler); });
}

void PulseAudioCaptureStream::onStateChanged(pa_stream* stream, void* self) {
    auto* capture = static_cast<PulseAudioCaptureStream*>(self);
    pa_threaded_mainloop_signal(capture->m_context->mainloop(), 0);
    if (capture->m_ready && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        capture->m_ready = false;
        {
            std::lock_guard lock(capture->m_progressMutex);
            capture->m_flowing = false;
            capture->m_failed = true;
        }
        capture->m_progressed.notify_all();
        if (capture->m_failureHandler)
            capture->m_failureHandler(QStringLiteral("The audio source \"%1\" stopped delivering sound.")
                                          .arg(capture->m_sourceName));
    }
}

void PulseAudioCaptureStream::connect() {
    if (!m_context->hasSource(m_sourceName))
        throw CaptureDeviceError(
            CaptureDeviceError::Kind::deviceUnavailable,
            QStringLiteral("The audio source \"%1\" is not available.").arg(m_sourceName));

    pa_threaded_mainloop* mainloop = m_context->mainloop();
    QString failure;
    int errorCode = 0;
    m_context->locked([&] {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = std::uint32_t(m_sampleRate);
        spec.channels = std::uint8_t(m_channels);
        m_stream = pa_stream_new(m_context->context(), "Murlane capture", &spec, nullptr);
        if (!m_stream) {
            errorCode = pa_context_errno(m_context->context());
            failure = QString::fromUtf8(pa_strerror(errorCode));
            return;
        }
        pa_stream_set_state_callback(m_stream, &PulseAudioCaptureStream::onStateChanged, this);
        pa_stream_set_read_callback(m_stream, &PulseAudioCaptureStream::onRead, this);

        // About 10 ms per packet keeps the mixer fed evenly without waking
        // the thread more than a hundred times a second.
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.fragsize = std::uint32_t(m_sampleRate / 100 * m_channels * int(sizeof(float)));
        const QByteArray source = m_sourceName.toUtf8();
        // The stream runs from here on, though nothing is handed out before
        // start(): a source nobody listened to may hold its first sound for
        // as long as its last, long block (a monitor of an idle output, up
        // to 2 s), and a stream that only ran from the start would lose
        // those first moments of the call.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(m_stream, source.constData(), &attributes, flags) < 0) {
            errorCode = pa_context_errno(m_context->context());
            failure = QString::fromUtf8(pa_strerror(errorCode));
            return;
        }
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(m_stream);
            if (state == PA_STREAM_READY) {
                m_ready = true;
                return;
            }
            if (!PA_STREAM_IS_GOOD(state)) {
                errorCode = pa_context_errno(m_context->context());
                failure = QString::fromUtf8(pa_strerror(errorCode));
                return;
            }
            pa_threaded_mainloop_wait(mainloop);
        }
    });
    if (!failure.isEmpty()) {
        stop();
        throw CaptureDeviceError(
            errorCode == PA_ERR_NOENTITY ? CaptureDeviceError::Kind::deviceUnavailable
                                         : CaptureDeviceError::Kind::outputUnavailable,
            QStringLiteral("The audio source \"%1\" could not be recorded: %2.").arg(m_sourceName, failure));
    }
}

void PulseAudioCaptureStream::start() {
    m_context->locked([&] {
        if (!m_stream)
            return;
        m_started = true;
        std::lock_guard lock(m_progressMutex);
        m_flowing = m_ready;
    });
}

bool PulseAudioCaptureStream::awaitFirstSound(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_progressMutex);
    return m_progressed.wait_for(lock, limit, [&] { return m_heard || m_failed; }) && m_heard;
}

void PulseAudioCaptureStream::awaitSoundUntil(std::int64_t hostTime, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_progressMutex);
    m_progressed.wait_for(lock, limit, [&] { return !m_flowing || m_deliveredUntil >= hostTime; });
}

void PulseAudioCaptureStream::stop() {
    {
        std::lock_guard lock(m_progressMutex);
        m_flowing = false;
        m_failed = true;
    }
    m_progressed.notify_all();
    m_context->locked([&] {
        if (!m_stream)
            return;
        m_ready = false;
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    });
}

void PulseAudioCaptureStream::onRead(pa_stream* stream, std::size_t, void* self) {
    auto* capture = static_cast<PulseAudioCaptureStream*>(self);
    const void* data = nullptr;
    std::size_t bytes = 0;
    for (;;) {
        const std::size_t waiting = pa_stream_readable_size(stream);
        if (waiting == std::size_t(-1) || waiting == 0)
            return;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            return;
        // A hole (no data) is skipped; the next packet's stamp places it.
        if (data)
            capture->deliver(data, bytes, waiting);
        else
            capture->m_anchored = false;
        pa_stream_drop(stream);
    }
}

void PulseAudioCaptureStream::deliver(const void* data, std::size_t bytes, std::size_t waiting) {
    const int frameBytes = m_channels * int(sizeof(float));
    const int frames = int(bytes / std::size_t(frameBytes));
    if (frames <= 0)
        return;

    // Everything waiting to be read was captured before now, the newest of
    // it at the latest just now, so now less the length of all that waits is
    // a late bound of this packet's first frame's capture. (Sound servers
    // hand over a backlog in a burst when a stream starts.) Stamps follow the
    // sample count; a bound that shows them running ahead moves them back at
    // once, and a count that falls behind for a whole second (a device clock
    // slower than ours) moves them forward by the smallest lag of that second.
    const std::int64_t waitingFrames = std::int64_t(std::max(waiting, bytes) / std::size_t(frameBytes));
    const std::int64_t arrival = HostClock::now() - waitingFrames * 1'000'000'000 / m_sampleRate;
    std::int64_t stamp = m_anchorNanos + m_framesSinceAnchor * 1'000'000'000 / m_sampleRate;
    const std::int64_t lag = arrival - stamp;
    if (!m_anchored || lag < -reanchorThresholdNanos) {
        if (m_anchored)
            qCDebug(lcCapture).nospace()
                << "Sound of \"" << m_sourceName << "\" stamped " << double(-lag) / 1e6
                << " ms earlier: it came sooner than its count allowed";
        m_anchorNanos = arrival;
        m_framesSinceAnchor = 0;
        m_anchored = true;
        m_smallestLag = std::numeric_limits<std::int64_t>::max();
        m_framesInWindow = 0;
        stamp = arrival;
    } else {
        m_smallestLag = std::min(m_smallestLag, lag);
        m_framesInWindow += frames;
        if (m_framesInWindow >= m_sampleRate) {
            if (m_smallestLag > reanchorThresholdNanos) {
                qCDebug(lcCapture).nospace()
                    << "Sound of \"" << m_sourceName << "\" stamped " << double(m_smallestLag) / 1e6
                    << " ms later: every packet of a second came later than its count";
                m_anchorNanos += m_smallestLag;
                stamp += m_smallestLag;
            }
            m_smallestLag = std::numeric_limits<std::int64_t>::max();
            m_framesInWindow = 0;
        }
    }
    m_framesSinceAnchor += frames;

    if (!m_started) {
        {
            std::lock_guard lock(m_progressMutex);
            m_heard = true;
        }
        m_progressed.notify_all();
        return;
    }
    if (m_handler) {
        AudioPacket packet;
        packet.samples = static_cast<const float*>(data);
        packet.frames = frames;
        packet.channels = m_channels;
        packet.sampleRate = m_sampleRate;
        packet.hostTimeNanos = stamp;
        m_handler(packet);
    }
    {
        std::lock_guard lock(m_progressMutex);
        m_heard = true;
        m_deliveredUntil =
            std::max(m_deliveredUntil, stamp + std::int64_t(frames) * 1'000'000'000 / m_sampleRate);
    }
    m_progressed.notify_all();
}

} // namespace murlane
