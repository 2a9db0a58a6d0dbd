#include "TestVideoSource.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace murlane::testing {

namespace {

std::int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

constexpr std::int64_t frameInterval = 1'000'000'000 / 30;
// How long a cycle of the graph may take before the next picture goes
// without PipeWire's word that it is done.
constexpr std::int64_t cycleLimit = 2'000'000'000;

} // namespace

struct TestVideoSource::State {
    TestVideoSource* owner = nullptr;
    int width = 0;
    int height = 0;
    bool embedsCursor = false;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_source* timer = nullptr;
    std::atomic<std::uint32_t> colour{0x000000};
    std::atomic<bool> damageOnly{false};
    std::atomic<bool> sending{true};
    std::atomic<bool> dated{false};
    std::atomic<std::int64_t> delay{0};
    // Set when the colour changed and not yet sent, with when it changed.
    std::atomic<bool> dirty{true};
    std::atomic<std::int64_t> changedAt{0};
    // Loop thread only (or under its lock).
    SyncMarks marks;
    int shownMark = -1;
    std::int64_t nextFrame = 0;
    std::int64_t lastDate = 0;
    std::uint32_t sequence = 0;
    bool streaming = false;
    std::shared_ptr<PictureLog> log;
    // Pictures painted and not yet handed over, in memory of their own (a
    // buffer of the stream is taken only to hand one over, so that the
    // delay does not keep the stream's buffers), with when each is due and
    // what kept it back so far.
    struct Held {
        std::vector<std::uint8_t> pixels;
        std::int64_t madeAt = 0;
        std::int64_t due = 0;
        std::uint32_t sequence = 0;
        PictureLog::Replaced keptBack = PictureLog::Replaced::dueTogether;
    };
    std::deque<Held> held;
    std::vector<std::vector<std::uint8_t>> unused;
    // The picture whose cycle of the graph has not yet been said done, and
    // when it was handed over; after cycleLimit without a word the next goes
    // anyway (the log then says the picture went but was never taken, which
    // excuses nothing).
    std::optional<std::pair<std::uint32_t, std::int64_t>> inFlight;

    void fill(std::uint8_t* bits, int x, int y, int w, int h, std::uint32_t rgb) {
        const std::uint8_t pixel[4] = {std::uint8_t(rgb & 0xff), std::uint8_t((rgb >> 8) & 0xff),
                                       std::uint8_t((rgb >> 16) & 0xff), 0xff};
        for (int row = std::max(0, y); row < std::min(height, y + h); ++row) {
            std::uint8_t* line = bits + std::ptrdiff_t(row) * width * 4;
            for (int column = std::max(0, x); column < std::min(width, x + w); ++column)
                std::memcpy(line + std::ptrdiff_t(column) * 4, pixel, 4);
        }
    }

    // Paints what the screen shows now: the colour, or mark `mark`'s flash,
    // dated `madeAt`.
    void paint(int mark, std::int64_t madeAt, std::int64_t now) {
        Held picture;
        if (!unused.empty()) {
            picture.pixels = std::move(unused.back());
            unused.pop_back();
        }
        picture.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
        std::uint8_t* bits = picture.pixels.data();
        if (mark >= 0) {
            fill(bits, 0, 0, width, height, 0xffffff);
            const int side = std::min(width, height) / 4;
            const auto grey = std::uint32_t(SyncMarks::grey(mark));
            fill(bits, (width - side) / 2, (height - side) / 2, side, side, grey << 16 | grey << 8 | grey);
        } else {
            fill(bits, 0, 0, width, height, colour.load());
        }
        if (embedsCursor)
            fill(bits, 8, 8, 16, 16, 0xffffff);
        picture.madeAt = madeAt;
        picture.due = madeAt + delay.load();
        picture.sequence = sequence++;
        log->add({picture.sequence, madeAt, now, 0, mark});
        held.push_back(std::move(picture));
        ++owner->m_framesSent;
    }

    // What keeps the pictures that are due from going, for the log.
    void keepBack(std::int64_t now, PictureLog::Replaced why) {
        for (Held& picture : held) {
            if (picture.due <= now && picture.keptBack != PictureLog::Replaced::noBuffer)
                picture.keptBack = why;
        }
    }

    // Hands over the newest of the painted pictures that fell due, once the
    // one handed over before it has reached the consumer. Each hand-over
    // runs a cycle of PipeWire's graph, and a cycle run before the consumer
    // took the picture of the one before replaces that picture unread: so
    // the next waits for PipeWire to say the cycle is done (the consumer's
    // side of it included). Pictures that fell due meanwhile, or together
    // (this thread kept off the processor), are replaced by the newest
    // before they go, as a compositor hands over only its newest picture;
    // the log says which never went, and what kept each back.
    void handOverDue(std::int64_t now) {
        if (!streaming || held.empty() || held.front().due > now)
            return;
        if (inFlight && now - inFlight->second < cycleLimit) {
            keepBack(now, PictureLog::Replaced::cycleNotDone);
            return;
        }
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        auto* bits = buffer ? static_cast<std::uint8_t*>(buffer->buffer->datas[0].data) : nullptr;
        if (!bits) {
            if (buffer)
                pw_stream_queue_buffer(stream, buffer);
            keepBack(now, PictureLog::Replaced::noBuffer);
            return;
        }
        while (held.size() > 1 && held[1].due <= now) {
            log->replaced(held.front().sequence, held.front().keptBack);
            unused.push_back(std::move(held.front().pixels));
            held.pop_front();
        }
        Held picture = std::move(held.front());
        held.pop_front();
        spa_buffer* spa = buffer->buffer;
        const int stride = width * 4;
        std::memcpy(bits, picture.pixels.data(), picture.pixels.size());
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
            header->pts = dated ? picture.madeAt : -1;
            header->flags = 0;
            header->seq = picture.sequence;
            header->dts_offset = 0;
        }
        spa->datas[0].chunk->offset = 0;
        spa->datas[0].chunk->size = std::uint32_t(stride * height);
        spa->datas[0].chunk->stride = stride;
        unused.push_back(std::move(picture.pixels));
        pw_stream_queue_buffer(stream, buffer);
        // Once queued it may reach the consumer whatever comes next: the
        // log says it went, and it is no longer the stand-in's to excuse.
        log->handedOver(picture.sequence, now);
        if (pw_stream_trigger_process(stream) >= 0)
            inFlight = {picture.sequence, now};
    }

    static void onTriggerDone(void* data) {
        auto* s = static_cast<State*>(data);
        const std::int64_t now = monotonicNow();
        if (s->inFlight)
            s->log->taken(s->inFlight->first, now);
        s->inFlight.reset();
        s->handOverDue(now);
    }

    // Paints the screen's look if it is due for a picture.
    void paintIfDue(std::int64_t now) {
        if (!streaming || !sending)
            return;
        const int mark = marks.markAt(now);
        const bool changed = dirty.exchange(false);
        if (!changed && mark == shownMark && (damageOnly || now < nextFrame))
            return;
        // When the screen took this look: a flash begins and ends exactly on
        // its marks, a colour when it was set, anything else now.
        std::int64_t madeAt = now;
        if (mark != shownMark)
            madeAt = mark >= 0 ? marks.markTime(mark) : marks.markTime(shownMark) + marks.flash;
        else if (changed)
            madeAt = std::min(now, changedAt.load());
        madeAt = std::max(madeAt, lastDate + 1);
        paint(mark, madeAt, now);
        shownMark = mark;
        lastDate = madeAt;
        nextFrame = now + frameInterval;
    }

    static void onTimeout(void* data, std::uint64_t) {
        auto* s = static_cast<State*>(data);
        const std::int64_t now = monotonicNow();
        s->paintIfDue(now);
        s->handOverDue(now);
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state now, const char*) {
        auto* state = static_cast<State*>(data);
        state->streaming = now == PW_STREAM_STATE_STREAMING;
        state->inFlight.reset();
        if (state->streaming) {
            // A consumer that just arrived gets a picture at once, damage or not.
            state->dirty = true;
            state->changedAt = monotonicNow();
            timespec first{0, 1};
            timespec interval{0, 5'000'000};
            pw_loop_update_timer(pw_thread_loop_get_loop(state->loop), state->timer, &first, &interval,
                                 false);
        }
        pw_thread_loop_signal(state->loop, false);
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* state = static_cast<State*>(data);
        if (!param || id != SPA_PARAM_Format)
            return;
        const int stride = state->width * 4;
        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(16, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * state->height), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        pw_stream_update_params(state->stream, params, 2);
    }
};

namespace {

const pw_stream_events streamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = &TestVideoSource::State::onStateChanged;
    events.param_changed = &TestVideoSource::State::onParamChanged;
    events.trigger_done = &TestVideoSource::State::onTriggerDone;
    return events;
}();

} // namespace

TestVideoSource::TestVideoSource(int width, int height, bool embedsCursor, std::shared_ptr<PictureLog> log)
    : m_state(std::make_unique<State>()) {
    m_state->log = std::move(log);
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    m_state->owner = this;
    m_state->width = width;
    m_state->height = height;
    m_state->embedsCursor = embedsCursor;
}

TestVideoSource::~TestVideoSource() {
    State& s = *m_state;
    if (!s.loop)
        return;
    pw_thread_loop_stop(s.loop);
    if (s.stream)
        pw_stream_destroy(s.stream);
    if (s.core)
        pw_core_disconnect(s.core);
    if (s.context)
        pw_context_destroy(s.context);
    pw_thread_loop_destroy(s.loop);
}

std::uint32_t TestVideoSource::start() {
    State& s = *m_state;
    s.loop = pw_thread_loop_new("murlane-test-screen", nullptr);
    if (!s.loop)
        return 0;
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context)
        return 0;
    s.timer = pw_loop_add_timer(pw_thread_loop_get_loop(s.loop), &State::onTimeout, &s);
    if (pw_thread_loop_start(s.loop) < 0)
        return 0;
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect(s.context, nullptr, 0);
    if (!s.core) {
        pw_thread_loop_unlock(s.loop);
        return 0;
    }
    s.stream = pw_stream_new(s.core, "murlane-test-screen",
                             pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_NODE_NAME,
                                               "murlane-test-screen", nullptr));
    pw_stream_add_listener(s.stream, &s.listener, &streamEvents, &s);

    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    spa_rectangle size{std::uint32_t(s.width), std::uint32_t(s.height)};
    spa_fraction variable{0, 1};
    spa_fraction maximum{30, 1};
    spa_fraction lowest{1, 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
        SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable),
        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&maximum, &lowest, &maximum)));
    pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);

    // The node has its id once the stream is paused, waiting for a consumer.
    std::uint32_t node = SPA_ID_INVALID;
    for (int i = 0; i < 100 && node == SPA_ID_INVALID; ++i) {
        node = pw_stream_get_node_id(s.stream);
        if (node == SPA_ID_INVALID)
            pw_thread_loop_timed_wait(s.loop, 1);
    }
    pw_thread_loop_unlock(s.loop);
    return node == SPA_ID_INVALID ? 0 : node;
}

void TestVideoSource::setColour(std::uint32_t rgb) {
    m_state->colour = rgb;
    m_state->changedAt = monotonicNow();
    m_state->dirty = true;
}

void TestVideoSource::setDamageOnly(bool damageOnly) {
    m_state->damageOnly = damageOnly;
}

void TestVideoSource::setSending(bool sending) {
    m_state->sending = sending;
}

void TestVideoSource::setTiming(bool dated, std::int64_t delayNanos) {
    m_state->dated = dated;
    m_state->delay = delayNanos;
}

void TestVideoSource::setMarks(const SyncMarks& marks) {
    State& s = *m_state;
    if (!s.loop) {
        s.marks = marks;
        return;
    }
    pw_thread_loop_lock(s.loop);
    s.marks = marks;
    pw_thread_loop_unlock(s.loop);
}

} // namespace murlane::testing
