/*
 * Turns two unsynchronised audio inputs into one stream of mixed chunks. Appended buffers hop to
 * the processing queue, where ingest() reduces, resamples and places them in a sorted pending list
 * per source; processTick() or finishNow() then cuts windows out of both lists, and mixChunk()
 * sums them and hands the result to the callback queue. The shared position m_outputFrame only
 * moves forward between starts, and everything before it is already mixed, so input is trimmed
 * against it and pending chunks are pruned by it. start() must come first, since input is ignored
 * until then.
 */
#include "capture/AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace murlane {

namespace {

constexpr auto tickInterval = std::chrono::milliseconds(100);

float clampUnit(float value) {
    return std::max(std::min(value, 1.0f), -1.0f);
}

float rootMeanSquare(const std::vector<float>& samples) {
    if (samples.empty())
        return 0;
    double sum = 0;
    for (float s : samples)
        sum += double(s) * double(s);
    return float(std::sqrt(sum / double(samples.size())));
}

template <typename T> T readValue(const char* data, std::int64_t index) {
    T value;
    // Copied bytewise because the data need not be aligned for T; `index` counts values, not
    // bytes.
    std::memcpy(&value, data + index * std::int64_t(sizeof(T)), sizeof(T));
    return value;
}

float decodeValue(const char* data, std::int64_t index, int bits, bool isFloat) {
    if (bits == 16)
        return float(readValue<std::int16_t>(data, index)) / 32767.0f;
    if (bits == 32 && isFloat)
        return readValue<float>(data, index);
    if (bits == 32)
        return float(double(readValue<std::int32_t>(data, index)) * std::ldexp(1.0, -31));
    if (bits == 64 && isFloat)
        return float(readValue<double>(data, index));
    return 0;
}

} // namespace

AudioMixer::AudioMixer()
    : AudioMixer(Options{}) {}

AudioMixer::AudioMixer(Options options)
    : m_options(std::move(options))
    , m_processingQueue(QStringLiteral("audiomixer.processing"))
    , m_callbackQueue(QStringLiteral("audiomixer.callbacks")) {}

AudioMixer::~AudioMixer() {
    // Queued work holds the mixer only as long as it exists: what has not run
    // yet is dropped here, except finish completions, which run in its place.
    m_processingQueue.shutdown(SerialQueue::Shutdown::drop);
    // Shut down after the processing queue, whose tasks post chunks and completions here.
    m_callbackQueue.shutdown(SerialQueue::Shutdown::drop);
}

void AudioMixer::start() {
    m_processingQueue.sync([this] {
        cancelTimer();
        m_running = true;
        m_finishing = false;
        m_timelineOrigin.reset();
        m_outputFrame = 0;
        m_latestInputFrame = 0;
        m_systemChunks.clear();
        m_micChunks.clear();
        {
            std::lock_guard lock(m_timelineLock);
            m_energyTimeline.clear();
        }
        if (m_options.automaticTicks)
            m_timer = m_processingQueue.startTimer(tickInterval, tickInterval, [this] { processTick(); });
    });
}

void AudioMixer::appendSystemAudio(AudioSampleBuffer buffer) {
    m_processingQueue.async([this, buffer = std::move(buffer)] { ingest(buffer, false); });
}

void AudioMixer::appendMicrophoneAudio(AudioSampleBuffer buffer) {
    m_processingQueue.async([this, buffer = std::move(buffer)] { ingest(buffer, true); });
}

void AudioMixer::finish(std::function<void()> completion) {
    // The second callable runs if the queue drops the first, so the caller's completion is not
    // lost when the mixer is destroyed before finishNow() gets its turn.
    m_processingQueue.async([this, completion] { finishNow(completion); },
                            [completion] {
                                if (completion)
                                    completion();
                            });
}

void AudioMixer::stop() {
    m_processingQueue.async([this] { stopNow(); });
}

QList<AudioEnergySnapshot> AudioMixer::energyTimeline() const {
    // The list has its own lock, so readers on other threads need not wait for the processing
    // queue; the returned QList shares its data until the next append detaches it.
    std::lock_guard lock(m_timelineLock);
    return m_energyTimeline;
}

void AudioMixer::setOnChunkReady(std::function<void(const QByteArray&)> handler) {
    m_callbackQueue.sync([&] { m_onChunkReady = std::move(handler); });
}

void AudioMixer::setOnHighQualityChunkReady(std::function<void(const TimestampedPCMChunk&)> handler) {
    m_callbackQueue.sync([&] { m_onHighQualityChunkReady = std::move(handler); });
}

AudioMixer::TimelineState AudioMixer::timelineState() {
    TimelineState state;
    m_processingQueue.sync([&] {
        state.running = m_running;
        state.finishing = m_finishing;
        state.timelineOrigin = m_timelineOrigin;
        state.outputFrame = m_outputFrame;
        state.latestInputFrame = m_latestInputFrame;
        state.systemChunks = m_systemChunks;
        state.micChunks = m_micChunks;
    });
    return state;
}

void AudioMixer::ingest(const AudioSampleBuffer& buffer, bool isMicrophone) {
    if (!m_running || m_finishing)
        return;
    // Refused or empty buffers leave here before the origin is set, so they cannot define frame 0.
    const auto mono = monoSamples(buffer);
    if (!mono || mono->samples.empty())
        return;
    std::vector<float> samples = resample(mono->samples, mono->sampleRate, outputSampleRate);
    if (samples.empty())
        return;
    if (isMicrophone) {
        // Gain is applied before placing, so the microphone level in the energy timeline includes
        // it: 0.7 becomes 1.4 and is clamped to 1.
        for (float& s : samples)
            s = clampUnit(s * micGain);
    }

    const std::int64_t time = mono->presentationTime ? *mono->presentationTime : m_options.clock();
    if (!m_timelineOrigin)
        m_timelineOrigin = time;

    // A stamp so far off that the distance does not fit counts as a jump.
    std::int64_t distance = 0;
    const bool representable = !__builtin_sub_overflow(time, *m_timelineOrigin, &distance);
    std::int64_t startFrame =
        representable ? HostClock::toTicks(distance, std::int64_t(outputSampleRate)) : 0;
    // Measured from the mixing position, not from the newest input: a distance of exactly 480000
    // frames is still placed by time, 480001 is not.
    const std::int64_t delta = startFrame - m_outputFrame;
    if (!representable || delta > maximumJumpFrames || delta < -maximumJumpFrames) {
        // A clock jump or a stale stamp: keep the audio, at the end of the input.
        startFrame = std::max(m_latestInputFrame, m_outputFrame);
    } else if (startFrame < m_outputFrame) {
        // With 4800 frames already mixed, 480 samples stamped at frame 4700 lose their first 100
        // and start at 4800 with 380 left; a buffer wholly in the past becomes empty and is
        // dropped below without moving m_latestInputFrame.
        const auto late = std::min<std::int64_t>(m_outputFrame - startFrame, std::int64_t(samples.size()));
        samples.erase(samples.begin(), samples.begin() + late);
        startFrame += late;
    }

    if (samples.empty())
        return;
    m_latestInputFrame = std::max(m_latestInputFrame, startFrame + std::int64_t(samples.size()));
    insertChunk(TimedSamples{startFrame, std::move(samples)}, isMicrophone ? m_micChunks : m_systemChunks);
}

void AudioMixer::processTick() {
    if (!m_running || !m_timelineOrigin)
        return;
    // A chunk is mixed once the newest input, from either source, lies beyond its end: with input
    // up to frame 9600 the limit is 4800, so the chunk at 0 is mixed and the one at 4800 waits. A
    // source that delivers nothing therefore does not hold the other back.
    const std::int64_t limit = m_latestInputFrame - holdbackFrames;
    while (m_outputFrame < limit) {
        mixChunk(*m_timelineOrigin, m_outputFrame, framesPerChunk);
        m_outputFrame += framesPerChunk;
        pruneMixedInput();
    }
}

void AudioMixer::pruneMixedInput() {
    const auto mixed = [this](const TimedSamples& chunk) {
        // Compared with the position after it has advanced, so callers move m_outputFrame first. A
        // chunk from 4700 to 5180 survives a position of 4800, as its tail belongs to the next
        // window.
        return chunk.endFrame() <= m_outputFrame;
    };
    std::erase_if(m_systemChunks, mixed);
    std::erase_if(m_micChunks, mixed);
}

void AudioMixer::mixChunk(std::int64_t origin, std::int64_t start, std::int64_t count) {
    const std::vector<float> system = samples(m_systemChunks, start, count);
    const std::vector<float> mic = samples(m_micChunks, start, count);

    {
        std::lock_guard lock(m_timelineLock);
        m_energyTimeline.append(AudioEnergySnapshot{double(start) / outputSampleRate, rootMeanSquare(mic),
                                                    rootMeanSquare(system)});
    }

    std::vector<float> mixed(size_t(count), 0.0f);
    for (size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = clampUnit(system[i] + mic[i]);

    TimestampedPCMChunk chunk;
    // Derived from the absolute frame number rather than added up chunk by chunk, so rounding does
    // not accumulate; frame 4800 lies 0.1 s after the origin.
    chunk.presentationTime = origin + HostClock::fromTicks(start, std::int64_t(outputSampleRate));
    chunk.frameCount = int(count);
    chunk.data =
        QByteArray(reinterpret_cast<const char*>(mixed.data()), qsizetype(mixed.size() * sizeof(float)));

    const std::vector<float> lowRate = resample(mixed, outputSampleRate, transcriptionSampleRate);
    QByteArray lowRateBytes(qsizetype(lowRate.size() * sizeof(std::int16_t)), Qt::Uninitialized);
    for (size_t i = 0; i < lowRate.size(); ++i) {
        const std::int16_t value = toSigned16(lowRate[i]);
        std::memcpy(lowRateBytes.data() + i * sizeof(std::int16_t), &value, sizeof value);
    }

    m_callbackQueue.async([this, lowRateBytes, chunk] { deliver(lowRateBytes, chunk); });
}

void AudioMixer::deliver(const QByteArray& lowRate, const TimestampedPCMChunk& highQuality) {
    if (m_onHighQualityChunkReady)
        m_onHighQualityChunkReady(highQuality);
    if (m_onChunkReady)
        m_onChunkReady(lowRate);
}

void AudioMixer::finishNow(std::function<void()> completion) {
    // Posted behind the chunks that mixChunk() has queued, which is what makes the completion come
    // after their callbacks.
    const auto complete = [this, completion] {
        m_callbackQueue.async(
            [completion] {
                if (completion)
                    completion();
            },
            [completion] {
                if (completion)
                    completion();
            });
    };
    if (!m_running || m_finishing) {
        complete();
        return;
    }
    m_finishing = true;
    cancelTimer();
    if (m_timelineOrigin) {
        // No hold-back here, since no more input is accepted: with the position at 4800 and input
        // ending at 11000, the loop mixes 4800 frames and then 1400.
        const std::int64_t end = m_latestInputFrame;
        while (m_outputFrame < end) {
            const std::int64_t count = std::min(end - m_outputFrame, framesPerChunk);
            mixChunk(*m_timelineOrigin, m_outputFrame, count);
            m_outputFrame += count;
            pruneMixedInput();
        }
    }
    m_running = false;
    m_systemChunks.clear();
    m_micChunks.clear();
    complete();
}

// Leaves m_finishing, the timeline origin and the energy timeline as they are; start() resets
// them.
void AudioMixer::stopNow() {
    cancelTimer();
    m_running = false;
    m_systemChunks.clear();
    m_micChunks.clear();
}

void AudioMixer::cancelTimer() {
    if (m_timer) {
        m_processingQueue.cancelTimer(*m_timer);
        m_timer.reset();
    }
}

std::optional<AudioMixer::MonoSamples> AudioMixer::monoSamples(const AudioSampleBuffer& buffer) {
    if (!buffer.format)
        return std::nullopt;
    const AudioSampleBuffer::Format& format = *buffer.format;
    if (!format.linearPCM || !(format.sampleRate > 0) || format.channelsPerFrame == 0)
        return std::nullopt;
    const std::int64_t n = buffer.sampleCount;
    // The width check also keeps bytesPerValue below from becoming 0 and being divided by.
    if (n <= 0 || buffer.buffers.isEmpty() || format.bitsPerChannel < 8)
        return std::nullopt;
    if (!format.isFloat && !format.isSignedInteger)
        return std::nullopt;

    const int bits = format.bitsPerChannel;
    const std::int64_t bytesPerValue = bits / 8;
    std::vector<float> mono(size_t(n), 0.0f);
    std::int64_t channelsSeen = 0;
    for (const AudioSampleBuffer::Buffer& entry : buffer.buffers) {
        if (entry.data.isEmpty())
            continue;
        const std::int64_t channels = std::max(entry.channels, 1);
        const std::int64_t values = entry.data.size() / bytesPerValue;
        const std::int64_t stride = format.isNonInterleaved ? 1 : channels;
        if (values < stride)
            continue;
        const std::int64_t frames = std::min(values / stride, n);
        const char* data = entry.data.constData();
        for (std::int64_t c = 0; c < channels; ++c) {
            for (std::int64_t f = 0; f < frames; ++f) {
                const std::int64_t index = format.isNonInterleaved ? f : f * channels + c;
                mono[size_t(f)] += decodeValue(data, index, bits, format.isFloat);
            }
        }
        channelsSeen += channels;
    }
    if (channelsSeen == 0)
        return std::nullopt;
    // Averages over all channels read, whether interleaved or in separate buffers: 0.2 and 0.6
    // give 0.4.
    for (float& s : mono)
        s /= float(channelsSeen);
    return MonoSamples{std::move(mono), format.sampleRate, buffer.presentationTime};
}

std::vector<float> AudioMixer::resample(const std::vector<float>& samples, double from, double to) {
    if (std::abs(from - to) <= 0.5 || !(from > 0))
        return samples;
    const double ratio = to / from;
    const auto outputCount = std::llround(double(samples.size()) * ratio);
    if (outputCount <= 0)
        return {};
    std::vector<float> output(size_t(outputCount), 0.0f);
    const auto inputCount = std::int64_t(samples.size());
    for (std::int64_t i = 0; i < outputCount; ++i) {
        // Linear interpolation between the two input samples around the position. From 16 to 48
        // kHz the ratio is 3, so output 4 sits at 1.333 and takes two thirds of sample 1 and one
        // third of sample 2; past the last pair the final sample is held.
        const double position = double(i) / ratio;
        const auto k = std::int64_t(position);
        const double fraction = position - double(k);
        if (k + 1 < inputCount)
            output[size_t(i)] = float(double(samples[size_t(k)]) * (1 - fraction) +
                                      double(samples[size_t(k + 1)]) * fraction);
        else if (k < inputCount)
            output[size_t(i)] = samples[size_t(k)];
    }
    return output;
}

void AudioMixer::insertChunk(TimedSamples chunk, std::vector<TimedSamples>& list) {
    // Keeps the list ordered by startFrame; arrivals in order take the push_back path. A chunk
    // with an equal start goes after the existing one, which matters because samples() lets later
    // elements overwrite earlier ones.
    if (!list.empty() && chunk.startFrame < list.back().startFrame) {
        const auto position = std::upper_bound(
            list.begin(), list.end(), chunk.startFrame,
            [](std::int64_t start, const TimedSamples& element) { return start < element.startFrame; });
        list.insert(position, std::move(chunk));
        return;
    }
    list.push_back(std::move(chunk));
}

std::vector<float> AudioMixer::samples(const std::vector<TimedSamples>& list, std::int64_t start,
                                       std::int64_t count) {
    std::vector<float> window(size_t(std::max<std::int64_t>(count, 0)), 0.0f);
    const std::int64_t end = start + count;
    for (const TimedSamples& element : list) {
        // Copies the overlap of element and window: for a window from 4800 to 9600 and an element
        // from 4700 to 5180, 380 samples from offset 100 go to the window's start. Overlapping
        // elements overwrite rather than add up.
        const std::int64_t from = std::max(start, element.startFrame);
        const std::int64_t to = std::min(end, element.endFrame());
        if (from >= to)
            continue;
        std::copy(element.samples.begin() + (from - element.startFrame),
                  element.samples.begin() + (to - element.startFrame), window.begin() + (from - start));
    }
    return window;
}

std::int16_t AudioMixer::toSigned16(float value) {
    // Scaling by 32767 keeps both ends in range: -1 gives -32767, and 0.5 gives 16383.5, which
    // lround takes away from zero to 16384.
    const double scaled = double(clampUnit(value)) * 32767.0;
    return std::int16_t(std::lround(scaled));
}

} // namespace murlane
