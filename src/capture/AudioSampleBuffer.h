#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

namespace murlane {

// A buffer of captured PCM audio as the audio layers hand it to the mixer and
// to the recorder's sample callbacks: its stream description, its data (one
// entry per buffer: interleaved audio has one, non-interleaved one per
// channel), its frame count and its host-clock presentation time.
//
// The PulseAudio layer delivers interleaved float32, for which
// interleavedFloat() builds the whole value; the other layouts exist because
// the mixer reads any linear PCM it is given.
struct AudioSampleBuffer {
    struct Format {
        bool linearPCM = true;
        double sampleRate = 48000;
        int channelsPerFrame = 1;
        int bitsPerChannel = 32;
        bool isFloat = true;
        bool isSignedInteger = false;
        bool isNonInterleaved = false;
    };
    struct Buffer {
        int channels = 1;
        QByteArray data; // empty means the buffer has no data
    };

    std::optional<Format> format; // absent: the buffer has no format description
    QList<Buffer> buffers;
    std::int64_t sampleCount = 0;                 // frames
    std::optional<std::int64_t> presentationTime; // host-clock nanoseconds; absent when not numeric

    // `frames` × `channels` interleaved float samples at `sampleRate`.
    static AudioSampleBuffer interleavedFloat(const float* samples, std::int64_t frames, int channels,
                                              double sampleRate,
                                              std::optional<std::int64_t> presentationTime);
    // The same, taking the bytes as they came from the device (native-endian
    // float32, whole frames).
    static AudioSampleBuffer interleavedFloat(QByteArray bytes, int channels, double sampleRate,
                                              std::optional<std::int64_t> presentationTime);
};

} // namespace murlane
