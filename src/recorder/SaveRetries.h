#pragma once

#include "cloud/CloudStorageContext.h"
#include "model/MeetingRecord.h"
#include "recorder/LegacyRecordingArtifacts.h"
#include "recorder/SaveServices.h"

#include <optional>

namespace murlane {

class RecordingRun;
class SavePipeline;

// The two ways to save a failed meeting again. The library's retry loads the
// meeting into the pending meeting of a run of its own and starts the cloud
// recovery (its media reached cloud storage, or a copy kept on this computer
// is sent there first) or the legacy save (a local screen recording exists),
// or says why neither can run. The panel's retry runs the legacy save again
// on the files the last legacy retry used. Neither runs while a recording
// starts, runs or is being saved.
class SaveRetries {
public:
    // What the library's retry of a meeting saves from: the storage the
    // meeting was recorded to and, for the legacy save, its local files.
    struct Retry {
        CloudStorageContext context;
        // None: the media that reached cloud storage.
        std::optional<LegacyRecordingArtifacts> artifacts;
        // The copy of the recording kept on this computer goes to the cloud
        // first, then the meeting is saved from there.
        bool sendsLocalCopy = false;
    };

    // Whether the library's retry of `record` can begin, checked against
    // the last run, which keeps the legacy files the retry uses; none when
    // it cannot, the reason (if any) shown on the last run.
    static std::optional<Retry> prepare(RecordingRun& last, const MeetingRecord& record,
                                        const SaveServices& services);
    // The retry on the run begun for it: the meeting becomes its pending
    // meeting, processing is published and the save starts on a later turn
    // of the event loop.
    static void begin(RecordingRun& run, const MeetingRecord& record, const Retry& retry,
                      const SaveServices& services, SavePipeline& pipeline);
    static void retryLastRecording(RecordingRun& run, const SaveServices& services);
};

} // namespace murlane
