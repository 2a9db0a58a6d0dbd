#pragma once

#include "capture/CMAFSegment.h"
#include "recorder/MediaAppendGroup.h"
#include "recorder/RecordingCapture.h"

#include <functional>
#include <memory>

namespace murlane {

// What the capture engine reports while a call is recorded, taken over from
// the engine's threads to the GUI thread, where the handlers run on a later
// turn of its event loop: the levels (the newest of each tenth of a
// second), each segment and the completion. A segment is counted in the
// append group from its delivery until its handler has run, so a wait on
// the group that begins after a delivery always includes it.
class CaptureCallbacks {
public:
    struct Handlers {
        std::function<void(float mic, float system)> levels;
        std::function<void(const CMAFSegment&)> segment;
        std::function<void(const RecordingCapture::Result&)> completed;
    };

    static void install(RecordingCapture& capture, std::shared_ptr<MediaAppendGroup> group,
                        Handlers handlers);
};

} // namespace murlane
