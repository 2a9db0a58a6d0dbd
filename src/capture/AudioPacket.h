#pragma once

#include <cstdint>

namespace murlane {

// A stretch of captured audio as the sound server handed it over: interleaved
// 32-bit float samples. Only valid during the callback that carries it.
struct AudioPacket {
    const float* samples = nullptr;
    int frames = 0;
    int channels = 0;
    int sampleRate = 0;
    // CLOCK_MONOTONIC of the first frame's capture.
    std::int64_t hostTimeNanos = 0;
};

} // namespace murlane
