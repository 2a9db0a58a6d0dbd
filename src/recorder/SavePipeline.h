#pragma once

#include "model/MeetingRecord.h"
#include "recorder/DeferredMediaCleanup.h"

#include <QCoroTask>
#include <QList>
#include <QUuid>

namespace murlane {

class RecorderManager;
class RecordingRun;

// What the recorder hands its saves to: the finished recording after the
// capture engine's completion, the library's retry of a failed meeting whose
// media reached cloud storage, and the waiting clean-ups of media kept for a
// webhook's receiver. Each save ends processing itself (its endings set the
// outcome on the run, isProcessing false, then processingComplete()).
// Tests may derive from it to watch what it is asked for.
class SavePipeline {
public:
    virtual ~SavePipeline() = default;

    virtual QCoro::Task<> finalizeStreamedRecording(RecordingRun& run);
    virtual QCoro::Task<> recoverCloudMeeting(RecordingRun& run, MeetingRecord record);
    // Starts (or restarts) the clean-up that waits until the earlier of the
    // meeting's two deletion dates and then deletes its temporary media.
    virtual void scheduleDeferredMediaCleanup(RecorderManager& recorder, const MeetingRecord& record);
    // Ends the waiting clean-up of a meeting that left the library.
    virtual void cancelDeferredMediaCleanup(const QUuid& meetingID);

    bool isDeferredMediaCleanupScheduled(const QUuid& meetingID) const {
        return m_cleanup.isScheduled(meetingID);
    }
    QList<QUuid> scheduledDeferredMediaCleanups() const { return m_cleanup.scheduledMeetings(); }
    QCoro::Task<> cleanupTemporaryWebhookMedia(RecorderManager& recorder, QUuid meetingID);

private:
    DeferredMediaCleanup m_cleanup;
};

} // namespace murlane
