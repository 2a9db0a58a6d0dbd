#pragma once

#include "capture/CMAFSegment.h"
#include "recorder/RecordingCapture.h"

#include <QCoroTask>
#include <QPointer>

namespace murlane {

class RecordingRun;

// What the capture engine reports while a call is recorded, taken over to the
// GUI thread: levels become the run's published levels (the newest of each
// tenth of a second, while the run records), each segment is
// appended to the run's upload session under its append group, and the
// completion goes to the run, which throws the recording away, saves it or
// ends it as failed while keeping what was uploaded.
//
// Every callback holds the run weakly; once it is gone they do nothing,
// but a segment's group entry is always left again.
class CaptureCallbacks {
public:
    static void install(RecordingRun& run, RecordingCapture& capture);

    // Appends one segment to the run's upload session; a failure stops
    // the recording with its message. Never throws.
    static void appendSegment(RecordingRun& run, const CMAFSegment& segment);
};

} // namespace murlane
