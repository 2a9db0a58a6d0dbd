#pragma once

#include "capture/CMAFSegment.h"
#include "recorder/RecordingCapture.h"

#include <QCoroTask>
#include <QPointer>

namespace murlane {

class RecorderManager;

// What the capture engine reports while a call is recorded, taken over to the
// GUI thread: levels become the recorder's published levels, each segment is
// appended to the upload session under the recorder's append group, and the
// completion either throws the recording away, hands it to the save
// pipeline, or ends it as failed while keeping what was uploaded.
//
// Every callback holds the recorder weakly; once it is gone they do nothing,
// but a segment's group entry is always left again.
class CaptureCallbacks {
public:
    static void install(RecorderManager& recorder, RecordingCapture& capture);

    // Appends one segment to the recorder's upload session; a failure stops
    // the recording with its message. Never throws.
    static void appendSegment(RecorderManager& recorder, const CMAFSegment& segment);
    static QCoro::Task<> handleCompletion(QPointer<RecorderManager> recorder,
                                          RecordingCapture::Result result);
};

} // namespace murlane
