/*
 * Plays sine beeps at the times its marks give through PulseAudio, and works out afterwards when
 * each was heard on the monotonic clock. A thread of its own writes short blocks and notes the
 * stream position where each beep begins; the server's timing reports, handled in PulseAudio's
 * mainloop thread, turn those positions into times. The mainloop lock guards what the two threads
 * share. A beep stays open while reports can still refine its time and is then settled for good.
 * start() connects before it launches the writer, and stop() joins the writer before it
 * disconnects.
 */
#include "SyncBeeps.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace murlane::testing {

namespace {

// A block of 240 frames lasts 5 ms and takes 960 bytes as mono float; 50 of them make a buffer of
// 250 ms. The report interval is in nanoseconds, 20 ms.
constexpr int sampleRate = 48000;
constexpr int blockFrames = 240;
constexpr int bufferBlocks = 50;
constexpr std::size_t blockBytes = blockFrames * sizeof(float);
constexpr std::int64_t reportInterval = 20'000'000;
// How long after a beep played the server's reports still date it.
constexpr std::int64_t datingFrames = sampleRate / 2;

std::int64_t clockNow(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t nanosOf(std::int64_t frames) {
    // Multiplying first keeps the precision: 240 frames give exactly 5,000,000 ns, while a rounded
    // length per frame would drift as frames add up.
    return frames * 1'000'000'000 / sampleRate;
}

} // namespace

SyncBeeps::SyncBeeps(std::string sink, SyncMarks marks)
    : m_sink(std::move(sink))
    , m_marks(marks)
    , m_beeps(1024) {}

SyncBeeps::~SyncBeeps() {
    stop();
}

// On failure this leaves whatever it had created in place; start() then calls disconnect() to free
// it.
bool SyncBeeps::connect() {
    m_mainloop = pa_threaded_mainloop_new();
    if (!m_mainloop || pa_threaded_mainloop_start(m_mainloop) < 0)
        return false;
    pa_threaded_mainloop_lock(m_mainloop);
    // Runs in the mainloop thread and wakes whoever waits on the mainloop; the generic first
    // parameter lets it serve contexts and streams alike.
    const auto signal = [](auto*, void* self) {
        pa_threaded_mainloop_signal(static_cast<SyncBeeps*>(self)->m_mainloop, 0);
    };
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "murlane-sync-beeps");
    bool ready = false;
    if (m_context) {
        pa_context_set_state_callback(m_context, signal, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
            pa_context_state_t state;
            // The wait gives up the lock while it sleeps, which lets the callbacks run. Any signal
            // ends it, so the state is read anew each time.
            while ((state = pa_context_get_state(m_context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
                pa_threaded_mainloop_wait(m_mainloop);
            ready = state == PA_CONTEXT_READY;
        }
    }
    if (ready) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sampleRate, 1};
        m_stream = pa_stream_new(m_context, "sync beeps", &spec, nullptr);
    }
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, signal, this);
        // Wakes play() when the server has room for more.
        pa_stream_set_write_callback(
            m_stream,
            [](pa_stream*, std::size_t, void* self) {
                pa_threaded_mainloop_signal(static_cast<SyncBeeps*>(self)->m_mainloop, 0);
            },
            this);
        pa_stream_set_underflow_callback(
            m_stream, [](pa_stream*, void* self) { static_cast<SyncBeeps*>(self)->underflowed(); }, this);
        // The value -1 leaves a field to the server. Requests come in steps of one block, and with
        // the latency flag below the target length covers the sink's share of the delay too.
        pa_buffer_attr attributes{};
        attributes.maxlength = std::uint32_t(-1);
        attributes.tlength = std::uint32_t(bufferBlocks * blockBytes);
        attributes.prebuf = std::uint32_t(-1);
        attributes.minreq = std::uint32_t(blockBytes);
        attributes.fragsize = std::uint32_t(-1);
        ready = pa_stream_connect_playback(m_stream, m_sink.empty() ? nullptr : m_sink.c_str(), &attributes,
                                           PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) >= 0;
        pa_stream_state_t state;
        while (ready && (state = pa_stream_get_state(m_stream)) != PA_STREAM_READY) {
            ready = PA_STREAM_IS_GOOD(state);
            if (ready)
                pa_threaded_mainloop_wait(m_mainloop);
        }
    } else {
        ready = false;
    }
    if (!ready)
        std::fprintf(stderr, "sync beeps: %s\n",
                     pa_strerror(m_context ? pa_context_errno(m_context) : PA_ERR_INTERNAL));
    pa_threaded_mainloop_unlock(m_mainloop);
    return ready;
}

void SyncBeeps::disconnect() {
    if (!m_mainloop)
        return;
    // Stopping ends the mainloop thread, so no callback can run while the objects go. It must be
    // called without the lock. The stream goes before its context and the context before the
    // mainloop, as each depends on the next.
    pa_threaded_mainloop_stop(m_mainloop);
    if (m_stream) {
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_free(m_mainloop);
    m_mainloop = nullptr;
}

bool SyncBeeps::start() {
    // The reports carry the wall clock. How far it is ahead of ours is read
    // between two readings of ours, the closest pair of a few: a thread
    // pre-empted between them would skew every report.
    std::int64_t closest = -1;
    for (int i = 0; i < 8; ++i) {
        const std::int64_t before = clockNow(CLOCK_MONOTONIC);
        const std::int64_t wall = clockNow(CLOCK_REALTIME);
        const std::int64_t after = clockNow(CLOCK_MONOTONIC);
        if (closest < 0 || after - before < closest) {
            closest = after - before;
            // The wall reading is set against the midpoint of ours: with 1000 before, 1200 after
            // and a wall clock of 5000, it is 3900 ahead, wrong by at most half the gap of 200.
            m_wallAhead = wall - (before + after) / 2;
        }
    }
    if (!connect()) {
        m_failed = true;
        disconnect();
        return false;
    }
    m_thread = std::thread([this] { play(); });
    return true;
}

void SyncBeeps::stop() {
    m_stop = true;
    if (m_mainloop) {
        // play() tests the stop flag with the lock held and releases it only by waiting, so a
        // signal sent under the lock cannot slip in between the test and the wait.
        pa_threaded_mainloop_lock(m_mainloop);
        pa_threaded_mainloop_signal(m_mainloop, 0);
        pa_threaded_mainloop_unlock(m_mainloop);
    }
    // Joined without the lock, which play() needs to get out of its wait.
    if (m_thread.joinable())
        m_thread.join();
    if (m_mainloop) {
        pa_threaded_mainloop_lock(m_mainloop);
        // No report will be used for the remaining beeps, so each keeps the time it has so far.
        for (; m_firstOpen <= m_lastWritten; ++m_firstOpen)
            settle(m_firstOpen);
        pa_threaded_mainloop_unlock(m_mainloop);
    }
    disconnect();
}

std::int64_t SyncBeeps::beepTime(int index) const {
    // Slots are reused in a ring of 1024: index 1030 reads slot 6, the one beep 6 had. The result
    // is 0 for a beep without a time.
    return index < 0 ? 0 : m_beeps[std::size_t(index) % m_beeps.size()].dated.load();
}

bool SyncBeeps::settled(int index) const {
    return index >= 0 && m_beeps[std::size_t(index) % m_beeps.size()].settled;
}

void SyncBeeps::settle(int index) {
    Beep& beep = this->beep(index);
    // The time goes in before the flag, since settled() tells a caller that beepTime() is final.
    beep.dated = beep.heard;
    beep.settled = true;
}

void SyncBeeps::underflowed() {
    // The buffer ran dry: everything written has played, and no report from
    // now on dates it (the server paused, for how long nobody says). What
    // the reports so far dated stays dated.
    for (; m_firstOpen <= m_lastWritten; ++m_firstOpen)
        settle(m_firstOpen);
}

void SyncBeeps::timingUpdated() {
    // Cleared even if the report turns out unusable, or play() would not ask again.
    m_timingPending = false;
    const pa_timing_info* info = pa_stream_get_timing_info(m_stream);
    if (!info || !info->playing || info->read_index_corrupt)
        return;
    // The report's time is the server's wall clock as it answered.
    const std::int64_t wall =
        std::int64_t(info->timestamp.tv_sec) * 1'000'000'000 + std::int64_t(info->timestamp.tv_usec) * 1000;
    const std::int64_t reported = wall - m_wallAhead;
    const std::int64_t playing = info->read_index / std::int64_t(sizeof(float));
    // When the frame at the read position is heard: a report at 1000 ms with 20 ms of sink delay
    // gives 1020 ms.
    const std::int64_t leaves = reported + std::int64_t(info->sink_usec) * 1000;
    // When the next frame to be written will be heard. With 12000 frames written and 9600 read,
    // 2400 are queued, 50 ms, so 1070 ms in the example above.
    m_playAt = leaves + nanosOf(m_writeIndex - playing);
    for (int index = m_firstOpen; index <= m_lastWritten; ++index) {
        Beep& beep = this->beep(index);
        const std::int64_t written = beep.written;
        if (beep.settled) {
            m_firstOpen += index == m_firstOpen ? 1 : 0;
            continue;
        }
        // Not reached by the server yet, and the beeps after it lie further on in the stream.
        if (written < 0 || playing <= written)
            break;
        // More than 24000 frames, half a second, past its start, the beep keeps the time it has.
        if (playing - written > datingFrames) {
            settle(index);
            m_firstOpen = index + 1;
            continue;
        }
        // Counted back from the read position: a beep at frame 8160 with 9600 read began 1440
        // frames, 30 ms, earlier. Of several reports the earliest time stands.
        const std::int64_t heard = leaves - nanosOf(playing - written);
        if (beep.heard == 0 || heard < beep.heard)
            beep.heard = heard;
    }
}

void SyncBeeps::play() {
    std::vector<float> block(blockFrames);
    // Held for the whole loop except during the wait, so the callbacks find the indices and times
    // as they are between blocks.
    pa_threaded_mainloop_lock(m_mainloop);
    std::int64_t lastRequest = 0;
    while (!m_stop) {
        const std::int64_t now = clockNow(CLOCK_MONOTONIC);
        if (!m_timingPending && now - lastRequest >= reportInterval) {
            if (pa_operation* operation = pa_stream_update_timing_info(
                    m_stream,
                    [](pa_stream*, int, void* self) { static_cast<SyncBeeps*>(self)->timingUpdated(); },
                    this)) {
                // This drops only our reference; the callback still comes.
                pa_operation_unref(operation);
                m_timingPending = true;
                lastRequest = now;
            }
        }
        const std::size_t writable = pa_stream_writable_size(m_stream);
        if (writable == std::size_t(-1)) {
            std::fprintf(stderr, "sync beeps: %s\n", pa_strerror(pa_context_errno(m_context)));
            m_failed = true;
            break;
        }
        // Less than a block of room: sleep until signalled, then test the stop flag again.
        if (writable < blockBytes) {
            pa_threaded_mainloop_wait(m_mainloop);
            continue;
        }
        // Where the beeps go needs no more than the last report: when they
        // played is measured afterwards.
        const std::int64_t start = std::max(m_playAt, now);
        for (int i = 0; i < blockFrames; ++i) {
            const std::int64_t t = start + nanosOf(i);
            const int mark = m_marks.markAt(t);
            // The phase follows from the absolute time, not from the place in the block, so a beep
            // runs on smoothly across blocks whose times join up.
            block[std::size_t(i)] =
                mark >= 0 ? float(0.6 * std::sin(2 * M_PI * SyncMarks::beepFrequency * double(t) / 1e9))
                          : 0.0f;
            // The first frame of a new mark. At most 16 skipped marks are settled: after mark 3, a
            // jump to 40 settles 24 to 39.
            if (mark > m_lastWritten) {
                // Marks that fell between two blocks (a thread starved for
                // longer than a beep) are never heard: settled, undated.
                for (int skipped = std::max(m_lastWritten + 1, mark - 16); skipped < mark; ++skipped)
                    settle(skipped);
                // Counted in frames since the stream began, the same scale as the read position in
                // timingUpdated().
                beep(mark).written = m_writeIndex + i;
                m_lastWritten = mark;
            }
        }
        // Without a free callback PulseAudio copies the data, so the block can be filled again at
        // once.
        if (pa_stream_write(m_stream, block.data(), blockBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            std::fprintf(stderr, "sync beeps: %s\n", pa_strerror(pa_context_errno(m_context)));
            m_failed = true;
            break;
        }
        m_writeIndex += blockFrames;
        // Carries the estimate on by 5 ms per block until the next report corrects it.
        m_playAt = start + nanosOf(blockFrames);
    }
    pa_threaded_mainloop_unlock(m_mainloop);
}

} // namespace murlane::testing
