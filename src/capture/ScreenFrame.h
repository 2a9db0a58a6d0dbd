#pragma once

#include "capture/BgraFrame.h"

#include <QRect>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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
    // Absent: a whole new picture, every pixel valid. Present (from a capture
    // configured with changesOnly): only these rows, top to bottom and apart,
    // changed since the frame before and only they hold valid pixels; every
    // other row is as it was. An empty list: the picture before, unchanged.
    // Each range starts and ends on a multiple of rowAlignment, or at the
    // bottom edge.
    std::optional<std::vector<RowRange>> changedRows;
    // With changedRows, when the capture knows: the areas within those rows
    // that changed (the pointer's old and new place among them); the rest
    // of each row holds the pixels it held before. Absent: the whole rows.
    std::optional<std::vector<QRect>> changedAreas;

    static constexpr int rowAlignment = 16;

    bool isValid() const { return bits != nullptr && width > 0 && height > 0; }
};

} // namespace murlane
