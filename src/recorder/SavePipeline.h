#pragma once

#include "model/MeetingRecord.h"

#include <QCoroTask>

namespace murlane {

class RecorderManager;

// What the recorder hands a finished recording to. The stop and the capture
// engine's completion end in finalizeStreamedRecording(); the library's retry
// of a failed meeting whose media reached cloud storage ends in
// recoverCloudMeeting(). Each run ends processing itself: it sets the save's
// outcome on the recorder (its endings, failProcessing() among them), sets
// isProcessing false and announces processingComplete().
class SavePipeline {
public:
    virtual ~SavePipeline() = default;

    virtual QCoro::Task<> finalizeStreamedRecording(RecorderManager& recorder) = 0;
    virtual QCoro::Task<> recoverCloudMeeting(RecorderManager& recorder, MeetingRecord record) = 0;
    // Starts (or restarts) the clean-up that waits until the earlier of the
    // meeting's two deletion dates and then deletes its temporary media.
    virtual void scheduleDeferredMediaCleanup(RecorderManager& recorder, const MeetingRecord& record) = 0;
    // Ends the waiting clean-up of a meeting that left the library.
    virtual void cancelDeferredMediaCleanup(const QUuid& meetingID) = 0;
};

// Until transcription and meeting notes follow a streamed recording, the save
// only finishes its uploads and keeps the meeting as failed with its media in
// cloud storage, so a later version can save it from there. It never
// deletes what was uploaded.
class UploadOnlySavePipeline : public SavePipeline {
public:
    static constexpr const char* processingUnavailable =
        "Meeting notes for cloud recordings are not available in this version yet. The recording "
        "is kept in cloud storage so the meeting can be saved later.";

    QCoro::Task<> finalizeStreamedRecording(RecorderManager& recorder) override;
    QCoro::Task<> recoverCloudMeeting(RecorderManager& recorder, MeetingRecord record) override;
    // No save schedules deletions yet; both are kept for the clean-up to come.
    void scheduleDeferredMediaCleanup(RecorderManager&, const MeetingRecord&) override {}
    void cancelDeferredMediaCleanup(const QUuid&) override {}
};

} // namespace murlane
