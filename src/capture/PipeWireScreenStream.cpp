#include "capture/PipeWireScreenStream.h"

#include "capture/CaptureDeviceError.h"
#include "capture/CaptureLogging.h"
#include "capture/HostClock.h"

#include <QCoreApplication>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace murlane {

namespace {

QString streamText(const char* text) {
    return QCoreApplication::translate("PipeWireScreenStream", text);
}

// A picture's presentation time is taken as on our clock when the picture
// reaches us no later than this after it (a compositor drawing in software
// on a loaded machine hands over within a few hundred milliseconds), and
// not more than a little before (the two clocks are read on different
// cores). Anything else is a time on another clock.
constexpr std::int64_t latestHandOver = 5 * HostClock::nanosecondsPerSecond;
constexpr std::int64_t earliestHandOver = -50'000'000;

} // namespace

struct PipeWireScreenStream::State {
    int fd = -1;
    std::uint32_t node = 0;
    PictureHandler onPicture;
    EndHandler onEnd;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook streamListener{};

    // Written and read on PipeWire's thread, or under its lock.
    bool formatKnown = false;
    bool failed = false;
    bool ended = false;
    bool streaming = false;
    QString failure;
    spa_video_info_raw format{};
    // Whether the log has said that pictures are dated by their arrival.
    bool toldArrivalTimes = false;
    std::atomic<int> unreadable{0};
    // The compositor's count of the picture read last, and when that one
    // was made: a count that jumps says pictures were lost on the way
    // (this process kept off the processor while newer ones replaced them).
    std::optional<std::uint64_t> lastSequence;
    std::uint64_t lost = 0;
    std::int64_t lastPictureTime = 0;

    void end(End how, const char* detail) {
        if (ended)
            return;
        ended = true;
        if (onEnd)
            onEnd(how, QString::fromUtf8(detail ? detail : ""));
        pw_thread_loop_signal(loop, false);
    }

    static void onStateChanged(void* data, pw_stream_state before, pw_stream_state now, const char* error) {
        auto* s = static_cast<State*>(data);
        qCDebug(lcCapture) << "shared screen stream:" << pw_stream_state_as_string(before) << "->"
                           << pw_stream_state_as_string(now) << (error ? error : "");
        if (now == PW_STREAM_STATE_STREAMING)
            s->streaming = true;
        if (now == PW_STREAM_STATE_ERROR) {
            if (!s->formatKnown) {
                s->failed = true;
                s->failure = QString::fromUtf8(error ? error : "");
            }
            if (!s->ended)
                qCWarning(lcCapture) << "the shared screen's stream broke down:" << (error ? error : "");
            s->end(End::failed, error);
        } else if (now == PW_STREAM_STATE_UNCONNECTED && s->formatKnown) {
            // What we were linked to went away: the screen is no longer shared.
            s->end(End::sharingStopped, nullptr);
        }
        pw_thread_loop_signal(s->loop, false);
    }

    // When the compositor made a picture that arrived at `arrival`, on our
    // clock.
    std::int64_t pictureTime(const spa_meta_header* header, std::int64_t arrival, bool* byCompositor) {
        if (header && header->pts > 0) {
            const std::int64_t handOver = arrival - header->pts;
            if (handOver >= earliestHandOver && handOver <= latestHandOver) {
                *byCompositor = true;
                return std::min<std::int64_t>(header->pts, arrival);
            }
        }
        *byCompositor = false;
        if (!toldArrivalTimes) {
            toldArrivalTimes = true;
            qCInfo(lcCapture).nospace()
                << "the compositor "
                << (header && header->pts > 0 ? "dates the shared screen's pictures on another clock"
                                              : "gives the shared screen's pictures no presentation time")
                << ": they are dated by their arrival, so the picture plays late against the sound by the "
                   "compositor's delay";
        }
        return arrival;
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* s = static_cast<State*>(data);
        if (!param || id != SPA_PARAM_Format)
            return;
        std::uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
            mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        s->format = info;
        s->formatKnown = true;

        // Ordinary memory only, one plane, with the header that flags a
        // picture the compositor marked as broken.
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(s->stream, params, 2);
        pw_thread_loop_signal(s->loop, false);
    }

    static void onProcess(void* data) {
        auto* s = static_cast<State*>(data);
        const std::int64_t arrival = HostClock::now();
        // Every picture queued, oldest first: when several wait (the
        // compositor handed them over together, or this thread was kept
        // off the processor), the older ones are moments of their own, and
        // the first of a change (a slide turning) dates it.
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(s->stream)) {
            s->read(buffer, arrival);
            pw_stream_queue_buffer(s->stream, buffer);
        }
    }

    void read(pw_buffer* buffer, std::int64_t arrival) {
        spa_buffer* spa = buffer->buffer;
        const spa_data& plane = spa->datas[0];
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)));
        const bool corrupted = (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) ||
                               (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
        if (header) {
            if (lastSequence && header->seq > *lastSequence + 1)
                lost += header->seq - *lastSequence - 1;
            lastSequence = header->seq;
        }
        // A buffer without pixels only says "nothing changed" (or carries
        // only the pointer's place, which we do not ask for). One we cannot
        // read at all (not mapped, or smaller than the agreed picture) is
        // counted, for the message if no picture ever comes.
        if (!plane.data) {
            ++unreadable;
        } else if (plane.chunk->size > 0 && !corrupted) {
            Picture picture;
            picture.width = int(format.size.width);
            picture.height = int(format.size.height);
            picture.stride = plane.chunk->stride > 0 ? plane.chunk->stride : picture.width * 4;
            picture.bits = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
            picture.redFirst =
                format.format == SPA_VIDEO_FORMAT_RGBx || format.format == SPA_VIDEO_FORMAT_RGBA;
            picture.hostTimeNanos = pictureTime(header, arrival, &picture.timedByCompositor);
            if (lost > 0)
                qCDebug(lcCapture).nospace()
                    << "shared screen: " << lost << " picture(s) lost on the way between " << lastPictureTime
                    << " and " << picture.hostTimeNanos;
            lost = 0;
            lastPictureTime = picture.hostTimeNanos;
            const std::size_t needed = std::size_t(picture.stride) * std::size_t(picture.height - 1) +
                                       std::size_t(picture.width) * 4;
            if (picture.width > 0 && picture.height > 0 && plane.chunk->offset + needed <= plane.maxsize) {
                if (onPicture)
                    onPicture(picture);
            } else {
                ++unreadable;
            }
        }
    }

    static void onGlobalRemove(void* data, std::uint32_t id) {
        auto* s = static_cast<State*>(data);
        // The shared screen's node is gone: sharing was stopped.
        if (id == s->node)
            s->end(End::sharingStopped, nullptr);
    }

    static void onCoreError(void* data, std::uint32_t id, int, int, const char* message) {
        auto* s = static_cast<State*>(data);
        if (id != PW_ID_CORE)
            return;
        if (!s->formatKnown) {
            s->failed = true;
            s->failure = QString::fromUtf8(message ? message : "");
        }
        if (!s->ended)
            qCWarning(lcCapture) << "the connection to PipeWire broke down:" << (message ? message : "");
        s->end(End::failed, message);
    }
};

namespace {

const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &PipeWireScreenStream::State::onStateChanged;
    events.param_changed = &PipeWireScreenStream::State::onParamChanged;
    events.process = &PipeWireScreenStream::State::onProcess;
    return events;
}();

const pw_registry_events registryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = &PipeWireScreenStream::State::onGlobalRemove;
    return events;
}();

const pw_core_events coreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = &PipeWireScreenStream::State::onCoreError;
    return events;
}();

} // namespace

PipeWireScreenStream::PipeWireScreenStream(int fd, std::uint32_t node)
    : m_state(std::make_unique<State>()) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    m_state->fd = fd;
    m_state->node = node;
}

PipeWireScreenStream::~PipeWireScreenStream() {
    disconnect();
}

void PipeWireScreenStream::setPictureHandler(PictureHandler handler) {
    m_state->onPicture = std::move(handler);
}

void PipeWireScreenStream::setEndHandler(EndHandler handler) {
    m_state->onEnd = std::move(handler);
}

QSize PipeWireScreenStream::connect(std::chrono::milliseconds limit) {
    State& s = *m_state;
    const auto unavailable = [](const QString& detail) {
        return CaptureDeviceError(
            CaptureDeviceError::Kind::outputUnavailable,
            detail.isEmpty() ? streamText("The shared screen's stream could not be opened.")
                             : streamText("The shared screen's stream could not be opened: %1").arg(detail));
    };
    s.loop = pw_thread_loop_new("murlane-screen", nullptr);
    if (!s.loop)
        throw unavailable({});
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context || pw_thread_loop_start(s.loop) < 0)
        throw unavailable({});

    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect_fd(s.context, s.fd, nullptr, 0);
    s.fd = -1; // PipeWire owns it now, connected or not
    if (!s.core) {
        pw_thread_loop_unlock(s.loop);
        throw unavailable(streamText("PipeWire refused the connection"));
    }
    pw_core_add_listener(s.core, &s.coreListener, &coreEvents, &s);
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(s.registry, &s.registryListener, &registryEvents, &s);

    s.stream =
        pw_stream_new(s.core, "Murlane screen",
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                        PW_KEY_MEDIA_ROLE, "Screen", "node.dont-reconnect", "true", nullptr));
    pw_stream_add_listener(s.stream, &s.streamListener, &streamEvents, &s);

    // 32-bit pixels in either byte order, any size and rate the compositor
    // chooses. The rectangles and fractions are named locals: PipeWire's
    // compound-literal macros are not C++.
    std::uint8_t storage[2048];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle defaultSize{1920, 1080};
    spa_rectangle smallest{1, 1};
    spa_rectangle largest{16384, 16384};
    spa_fraction defaultRate{30, 1};
    spa_fraction slowest{0, 1};
    spa_fraction fastest{1000, 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &slowest, &fastest)));
    const int connected = pw_stream_connect(
        s.stream, PW_DIRECTION_INPUT, s.node,
        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (connected < 0) {
        pw_thread_loop_unlock(s.loop);
        throw unavailable({});
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!s.formatKnown && !s.failed && !s.ended && std::chrono::steady_clock::now() < deadline)
        pw_thread_loop_timed_wait(s.loop, 1);
    const bool known = s.formatKnown;
    const QString failure = s.failure;
    const QSize size(int(s.format.size.width), int(s.format.size.height));
    pw_thread_loop_unlock(s.loop);
    if (!known)
        throw unavailable(failure.isEmpty() ? streamText("no picture format was agreed in time") : failure);
    qCInfo(lcCapture) << "shared screen stream:" << size << "format" << s.format.format;
    return size;
}

int PipeWireScreenStream::unreadableBuffers() const {
    return m_state->unreadable.load();
}

void PipeWireScreenStream::disconnect() {
    State& s = *m_state;
    if (s.loop) {
        pw_thread_loop_lock(s.loop);
        s.onPicture = nullptr;
        s.onEnd = nullptr;
        pw_thread_loop_unlock(s.loop);
        pw_thread_loop_stop(s.loop);
        if (s.stream) {
            spa_hook_remove(&s.streamListener);
            pw_stream_destroy(s.stream);
            s.stream = nullptr;
        }
        if (s.registry) {
            spa_hook_remove(&s.registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
            s.registry = nullptr;
        }
        if (s.core) {
            spa_hook_remove(&s.coreListener);
            pw_core_disconnect(s.core);
            s.core = nullptr;
        }
        if (s.context) {
            pw_context_destroy(s.context);
            s.context = nullptr;
        }
        pw_thread_loop_destroy(s.loop);
        s.loop = nullptr;
    }
    if (s.fd >= 0) {
        ::close(s.fd);
        s.fd = -1;
    }
}

} // namespace murlane
