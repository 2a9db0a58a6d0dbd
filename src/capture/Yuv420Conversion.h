#pragma once

#include "capture/BgraFrame.h"

#include <cstdint>

namespace murlane {

// The three planes of a YUV 4:2:0 picture: luma at full size, each chroma
// plane at half the width and half the height.
struct Yuv420Planes {
    std::uint8_t* planes[3] = {};
    int strides[3] = {};
};

// Rows [top, bottom) and columns [left, right) of `frame` converted into the
// same places of `target`, a picture of the frame's size: full-range RGB to
// limited-range BT.709, as the stream is tagged. Each chroma sample is the
// colour of the lower right pixel of the two by two it covers, the one
// libswscale's point sampling takes at the same size, so the two agree to
// within one step of every sample (at the edge of a picture of an odd size,
// the pixel there). `top` and `left` are even, `bottom` and `right` even or
// the picture's edge.
//
// This is the conversion of nearly every picture a recording takes (the
// display is recorded at its own size), on the hot path of a moving screen:
// vector code for the CPU it runs on, chosen once.
void convertBgraToYuv420(const BgraFrame& frame, const Yuv420Planes& target, int top, int bottom, int left,
                         int right);

} // namespace murlane
