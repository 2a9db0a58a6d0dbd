#pragma once

#include "capture/AudioEnergySnapshot.h"
#include "capture/AudioSampleBuffer.h"
#include "capture/HostClock.h"
#include "capture/SerialQueue.h"
#include "capture/TimestampedPCMChunk.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace murlane {

// Puts the system audio and the microphone on one 48 kHz mono timeline and
// emits the mix in chunks of 0.1 s (4800 frames): as float samples with their
// host-clock time (onHighQualityChunkReady), as signed 16-bit samples at
// 16 kHz (onChunkReady), plus one AudioEnergySnapshot per chunk.
//
// Each input buffer is reduced to mono, resampled to 48 kHz and placed by its
// own timestamp; the first buffer after start() (of either source) is frame 0.
// Microphone samples are doubled (clamped to -1...1) as they come in. A timer
// on the processing queue mixes every 0.1 s each chunk whose end the newest
// input has passed by more than a chunk (the hold-back), so a source that is a
// little late still lands in its chunk. Input more than 10 s away from the
// mixing position is appended at the end of the input instead; input for a
// span already mixed is trimmed to the part not yet mixed.
//
// Threads: all mixing state lives on processingQueue ("audiomixer.processing");
// the output callbacks and finish completions run on callbackQueue
// ("audiomixer.callbacks"), the 48 kHz callback first. The append, finish and
// stop calls may come from any thread and return at once. The mixer must not
// be destroyed from one of its own callbacks; destroying it elsewhere drops
// the work still queued, except that every finish completion is still called.
class AudioMixer {
public:
    // Pending audio of one source: samples at 48 kHz from `startFrame` on.
    struct TimedSamples {
        std::int64_t startFrame = 0;
        std::vector<float> samples;

        std::int64_t endFrame() const { return startFrame + std::int64_t(samples.size()); }
        bool operator==(const TimedSamples&) const = default;
    };

    // One input buffer reduced to mono, before resampling.
    struct MonoSamples {
        std::vector<float> samples;
        double sampleRate = 0;
        std::optional<std::int64_t> presentationTime;
    };

    // A consistent copy of the mixing state, read on the processing queue.
    struct TimelineState {
        bool running = false;
        bool finishing = false;
        std::optional<std::int64_t> timelineOrigin; // host-clock nanoseconds
        std::int64_t outputFrame = 0;
        std::int64_t latestInputFrame = 0;
        std::vector<TimedSamples> systemChunks;
        std::vector<TimedSamples> micChunks;
    };

    struct Options {
        // Stands in for a missing buffer timestamp.
        HostClock::Function clock = &HostClock::now;
        // False leaves mixing to explicit processTick() calls (tests).
        bool automaticTicks = true;
    };

    static constexpr double outputSampleRate = 48000;
    static constexpr double transcriptionSampleRate = 16000;
    static constexpr std::int64_t framesPerChunk = 4800;
    static constexpr std::int64_t holdbackFrames = 4800;
    static constexpr float micGain = 2;
    // Input further than this from the mixing position is not placed by its time.
    static constexpr std::int64_t maximumJumpFrames = 480000;

    AudioMixer();
    explicit AudioMixer(Options options);
    ~AudioMixer();

    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Resets the timeline, the pending input and the energy timeline and
    // starts mixing. Runs synchronously on the processing queue (inline when
    // called there). May be called again in any state.
    void start();

    void appendSystemAudio(AudioSampleBuffer buffer);
    void appendMicrophoneAudio(AudioSampleBuffer buffer);

    // Mixes everything placed so far (the last chunk possibly shorter than
    // 4800 frames), stops, and then calls `completion` on the callback queue
    // after the callbacks of every flushed chunk. A mixer that is not running,
    // or already finishing, calls the completion without mixing.
    void finish(std::function<void()> completion);

    // Stops without flushing and without a completion; pending input is
    // discarded, chunks already handed to the callback queue are delivered.
    void stop();

    // A copy of the snapshots so far, one per mixed chunk in timeline order.
    QList<AudioEnergySnapshot> energyTimeline() const;

    // The handlers are swapped on the callback queue, so a chunk is delivered
    // either to the old handler or to the new one, never to a half-set one.
    void setOnChunkReady(std::function<void(const QByteArray&)> handler);
    void setOnHighQualityChunkReady(std::function<void(const TimestampedPCMChunk&)> handler);

    SerialQueue& processingQueue() { return m_processingQueue; }
    SerialQueue& callbackQueue() { return m_callbackQueue; }

    // One mixing pass as the timer runs it. Only on the processing queue.
    void processTick();

    TimelineState timelineState();

    // The pieces of the mixing rules, exposed so each can be checked alone.
    static std::optional<MonoSamples> monoSamples(const AudioSampleBuffer& buffer);
    static std::vector<float> resample(const std::vector<float>& samples, double from, double to);
    static void insertChunk(TimedSamples chunk, std::vector<TimedSamples>& list);
    static std::vector<float> samples(const std::vector<TimedSamples>& list, std::int64_t start,
                                      std::int64_t count);
    // A sample in -1...1 (clamped first) as the nearest signed 16-bit value of v × 32767.
    static std::int16_t toSigned16(float value);

private:
    void ingest(const AudioSampleBuffer& buffer, bool isMicrophone);
    void mixChunk(std::int64_t origin, std::int64_t start, std::int64_t count);
    void deliver(const QByteArray& lowRate, const TimestampedPCMChunk& highQuality);
    void finishNow(std::function<void()> completion);
    void stopNow();
    void cancelTimer();
    void pruneMixedInput();

    // Constants and hand-offs.
    const Options m_options;
    SerialQueue m_processingQueue;
    SerialQueue m_callbackQueue;

    // Owned by the processing queue.
    std::optional<SerialQueue::TimerId> m_timer;
    bool m_running = false;
    bool m_finishing = false;
    std::optional<std::int64_t> m_timelineOrigin;
    std::int64_t m_outputFrame = 0;
    std::int64_t m_latestInputFrame = 0;
    std::vector<TimedSamples> m_systemChunks;
    std::vector<TimedSamples> m_micChunks;

    // Guarded by m_timelineLock.
    mutable std::mutex m_timelineLock;
    QList<AudioEnergySnapshot> m_energyTimeline;

    // Owned by the callback queue.
    std::function<void(const QByteArray&)> m_onChunkReady;
    std::function<void(const TimestampedPCMChunk&)> m_onHighQualityChunkReady;
};

} // namespace murlane
