#include "SyncBeeps.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace murlane::testing {

namespace {

constexpr int sampleRate = 48000;
constexpr int blockFrames = 240;
constexpr int bufferBlocks = 50;
constexpr std::int64_t blockNanos = std::int64_t(blockFrames) * 1'000'000'000 / sampleRate;
constexpr std::int64_t bufferNanos = bufferBlocks * blockNanos;

std::int64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

SyncBeeps::SyncBeeps(std::string sink, SyncMarks marks)
    : m_sink(std::move(sink))
    , m_marks(marks)
    , m_beeps(1024)
    , m_late(1024) {}

SyncBeeps::~SyncBeeps() {
    stop();
}

bool SyncBeeps::start() {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, sampleRate, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(bufferBlocks * blockFrames * sizeof(float));
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(blockFrames * sizeof(float));
    attributes.fragsize = std::uint32_t(-1);
    int error = 0;
    m_stream = pa_simple_new(nullptr, "murlane-sync-beeps", PA_STREAM_PLAYBACK, m_sink.c_str(), "sync beeps",
                             &spec, nullptr, &attributes, &error);
    if (!m_stream) {
        std::fprintf(stderr, "sync beeps: %s\n", pa_strerror(error));
        m_failed = true;
        return false;
    }
    m_thread = std::thread([this] { play(); });
    return true;
}

void SyncBeeps::stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_stream) {
        pa_simple_free(m_stream);
        m_stream = nullptr;
    }
}

std::int64_t SyncBeeps::beepTime(int index) const {
    if (index < 0 || m_late[std::size_t(index) % m_late.size()])
        return 0;
    return m_beeps[std::size_t(index) % m_beeps.size()].load();
}

void SyncBeeps::play() {
    std::vector<float> block(blockFrames);
    int error = 0;
    bool started = false;
    while (!m_stop) {
        const pa_usec_t latency = pa_simple_get_latency(m_stream, &error);
        const std::int64_t now = monotonicNow();
        const std::int64_t start = now + std::int64_t(latency) * 1000;
        // Next to nothing left to play: the buffer ran dry (or is about to),
        // and what is written from now on plays late until it is full again.
        if (started && std::int64_t(latency) * 1000 < 2 * blockNanos && m_marks.origin != 0) {
            const std::int64_t from = now - blockNanos;
            const std::int64_t to = now + 2 * bufferNanos;
            for (std::int64_t index = std::max<std::int64_t>(
                     0, (from - m_marks.origin + m_marks.period - 1) / m_marks.period - 1);
                 m_marks.markTime(int(index)) <= to; ++index) {
                if (m_marks.markTime(int(index)) >= from)
                    m_late[std::size_t(index) % m_late.size()] = true;
            }
        }
        started = started || std::int64_t(latency) * 1000 >= bufferNanos / 2;
        for (int i = 0; i < blockFrames; ++i) {
            const std::int64_t t = start + std::int64_t(i) * 1'000'000'000 / sampleRate;
            const int mark = m_marks.markAt(t);
            block[std::size_t(i)] =
                mark >= 0 ? float(0.6 * std::sin(2 * M_PI * SyncMarks::beepFrequency * double(t) / 1e9))
                          : 0.0f;
            if (mark >= 0) {
                std::int64_t none = 0;
                m_beeps[std::size_t(mark) % m_beeps.size()].compare_exchange_strong(none, t);
            }
        }
        if (pa_simple_write(m_stream, block.data(), block.size() * sizeof(float), &error) < 0) {
            std::fprintf(stderr, "sync beeps: %s\n", pa_strerror(error));
            m_failed = true;
            return;
        }
    }
}

} // namespace murlane::testing
