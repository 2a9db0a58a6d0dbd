#pragma once

#include <cstdint>

namespace murlane {

// A view of one captured picture: 32-bit BGRA pixels (byte order B, G, R, A),
// `bytesPerLine` apart. The writer converts it before append returns, so the
// pixels need only live for the call.
struct BgraFrame {
    const std::uint8_t* pixels = nullptr;
    int bytesPerLine = 0;
    int width = 0;
    int height = 0;
};

// Rows [top, bottom) of a picture.
struct RowRange {
    int top = 0;
    int bottom = 0;
    bool operator==(const RowRange&) const = default;
};

} // namespace murlane
