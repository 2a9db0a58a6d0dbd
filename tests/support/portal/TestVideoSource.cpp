#include "TestVideoSource.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace murlane::testing {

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
    // Set when the picture changed and not yet sent.
    std::atomic<bool> dirty{true};
    std::uint32_t sequence = 0;
    bool streaming = false;

    void paint() {
        pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
        if (!buffer)
            return;
        spa_buffer* spa = buffer->buffer;
        auto* bits = static_cast<std::uint8_t*>(spa->datas[0].data);
        if (!bits) {
            pw_stream_queue_buffer(stream, buffer);
            return;
        }
        const int stride = width * 4;
        const std::uint32_t rgb = colour.load();
        const std::uint8_t pixel[4] = {std::uint8_t(rgb & 0xff), std::uint8_t((rgb >> 8) & 0xff),
                                       std::uint8_t((rgb >> 16) & 0xff), 0xff};
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = bits + std::ptrdiff_t(y) * stride;
            for (int x = 0; x < width; ++x)
                std::memcpy(row + std::ptrdiff_t(x) * 4, pixel, 4);
        }
        if (embedsCursor) {
            for (int y = 8; y < std::min(24, height); ++y)
                std::memset(bits + std::ptrdiff_t(y) * stride + 8 * 4, 0xff,
                            std::size_t(std::max(0, std::min(24, width) - 8)) * 4);
        }
        if (auto* header = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
            header->pts = -1;
            header->flags = 0;
            header->seq = sequence++;
            header->dts_offset = 0;
        }
        spa->datas[0].chunk->offset = 0;
        spa->datas[0].chunk->size = std::uint32_t(stride * height);
        spa->datas[0].chunk->stride = stride;
        pw_stream_queue_buffer(stream, buffer);
        dirty = false;
        ++owner->m_framesSent;
    }

    static void onTimeout(void* data, std::uint64_t) {
        auto* state = static_cast<State*>(data);
        if (!state->streaming)
            return;
        if (state->damageOnly && !state->dirty)
            return;
        state->paint();
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state now, const char*) {
        auto* state = static_cast<State*>(data);
        state->streaming = now == PW_STREAM_STATE_STREAMING;
        if (state->streaming) {
            // A consumer that just arrived gets a picture at once, damage or not.
            state->dirty = true;
            timespec first{0, 1};
            timespec interval{0, 33'333'333};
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
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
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
    return events;
}();

} // namespace

TestVideoSource::TestVideoSource(int width, int height, bool embedsCursor)
    : m_state(std::make_unique<State>()) {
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
    m_state->dirty = true;
}

void TestVideoSource::setDamageOnly(bool damageOnly) {
    m_state->damageOnly = damageOnly;
}

} // namespace murlane::testing
