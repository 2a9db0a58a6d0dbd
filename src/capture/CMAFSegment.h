#pragma once

#include "capture/MediaStream.h"
#include "capture/SegmentKind.h"

#include <QByteArray>

namespace murlane {

// One segment of a stream as a writer emitted it. `sequence` numbers the
// segments of one stream in one recording from 0 without gaps, counting
// initialization and media segments together; `data` is the whole segment.
struct CMAFSegment {
    MediaStream stream = MediaStream::screen;
    SegmentKind kind = SegmentKind::media;
    int sequence = 0;
    QByteArray data;

    bool operator==(const CMAFSegment&) const = default;
};

} // namespace murlane
