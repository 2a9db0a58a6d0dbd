#pragma once

#include "model/MeetingRecord.h"
#include "recorder/DeferredMediaCleanup.h"
#include "recorder/SaveEnding.h"
#include "recorder/SaveServices.h"

#include <QCoroTask>
#include <QList>
#include <QUuid>

namespace murlane {

class RecordingRun;

// What the recorder hands its saves to: the finished recording after the
// capture engine's completion, the library's retry of a failed meeting whose
// media reached cloud storage, and the waiting clean-ups of media kept for a
// webhook's receiver. The finished recording's save hands back how it ended,
// which ends processing; a recovery ends processing itself (its endings set
// the outcome on the run, isProcessing false, then processingComplete()).
// Each works with the save services it is handed. Tests may derive from it
// to watch what it is asked for.
class SavePipeline {
public:
    virtual ~SavePipeline() = default;

    virtual QCoro::Task<SaveEnding> finalizeStreamedRecording(RecordingRun& run, SaveServices services);
    virtual QCoro::Task<> recoverCloudMeeting(RecordingRun& run, SaveServices services, MeetingRecord record);
    // Starts (or restarts) the clean-up that waits until the earlier of the
    // meeting's two deletion dates and then deletes its temporary media.
    virtual void scheduleDeferredMediaCleanup(const SaveServices& services, const MeetingRecord& record);
    // Ends the waiting clean-up of a meeting that left the library.
    virtual void cancelDeferredMediaCleanup(const QUuid& meetingID);

    bool isDeferredMediaCleanupScheduled(const QUuid& meetingID) const {
        return m_cleanup.isScheduled(meetingID);
    }
    QList<QUuid> scheduledDeferredMediaCleanups() const { return m_cleanup.scheduledMeetings(); }
    QCoro::Task<> cleanupTemporaryWebhookMedia(SaveServices services, QUuid meetingID);

private:
    DeferredMediaCleanup m_cleanup;
};

} // namespace murlane
