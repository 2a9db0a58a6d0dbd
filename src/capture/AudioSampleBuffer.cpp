/*
 * Packs interleaved float32 audio into the buffer value the mixer reads; the pointer overload
 * works out the byte size and delegates to the byte array one.
 */
#include "capture/AudioSampleBuffer.h"

namespace murlane {

AudioSampleBuffer AudioSampleBuffer::interleavedFloat(const float* samples, std::int64_t frames, int channels,
                                                      double sampleRate,
                                                      std::optional<std::int64_t> presentationTime) {
    // QByteArray copies from the pointer, so the source need live only for the call; 480 stereo
    // frames make 3840 bytes.
    const auto bytes = qsizetype(frames * channels * qsizetype(sizeof(float)));
    return interleavedFloat(QByteArray(reinterpret_cast<const char*>(samples), bytes), channels, sampleRate,
                            presentationTime);
}

AudioSampleBuffer AudioSampleBuffer::interleavedFloat(QByteArray bytes, int channels, double sampleRate,
                                                      std::optional<std::int64_t> presentationTime) {
    AudioSampleBuffer buffer;
    Format format;
    format.sampleRate = sampleRate;
    format.channelsPerFrame = channels;
    buffer.format = format;
    const int frameBytes = std::max(channels, 1) * int(sizeof(float));
    // Counts whole frames, 3840 / 8 = 480 for stereo, and must come before `bytes` is moved away.
    buffer.sampleCount = bytes.size() / frameBytes;
    buffer.buffers.append(Buffer{channels, std::move(bytes)});
    buffer.presentationTime = presentationTime;
    return buffer;
}

} // namespace murlane
