#pragma once

#include <cstdint>
#include <memory>

namespace murlane {

// One captured picture in 32-bit BGRA, rows of `stride` bytes. The pixels stay
// valid while any copy of the frame is alive: `storage` keeps the capture
// buffer out of the grabber's reach until the last holder lets go.
struct ScreenFrame {
    const std::uint8_t* bits = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
    // CLOCK_MONOTONIC at the moment the picture was taken.
    std::int64_t hostTimeNanos = 0;
    std::shared_ptr<const void> storage;

    bool isValid() const { return bits != nullptr && width > 0 && height > 0; }
};

} // namespace murlane
