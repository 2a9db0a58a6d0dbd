#pragma once

#include "model/MeetingRecord.h"

namespace murlane {

class RecordingRun;

// The two ways to save a failed meeting again. The library's retry loads the
// meeting into the run's pending meeting and starts the cloud recovery
// (its media reached cloud storage) or the legacy save (a local screen
// recording exists), or says why neither can run. The panel's retry runs the
// legacy save again on the files the last legacy retry used. Neither runs
// while a recording starts, runs or is being saved.
class SaveRetries {
public:
    // The retried meeting gets a run of its own once the retry can begin.
    static void retryMeeting(RecordingRun& last, const MeetingRecord& record);
    static void retryLastRecording(RecordingRun& run);
};

} // namespace murlane
