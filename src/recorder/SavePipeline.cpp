/*
 * Forwards each request to the code that carries it out: saves and recoveries go to static run
 * functions, while scheduling, cancelling and running clean-ups share the one m_cleanup.
 */
#include "recorder/SavePipeline.h"

#include "recorder/CloudMeetingRecovery.h"
#include "recorder/StreamedRecordingFinalizer.h"

namespace murlane {

QCoro::Task<SaveEnding> SavePipeline::finalizeStreamedRecording(RecordingRun& run, SaveServices services) {
    co_return co_await StreamedRecordingFinalizer::run(run, std::move(services));
}

// Services and record are taken by value, so the coroutine owns them until it moves them on; the
// run is only referenced.
QCoro::Task<> SavePipeline::recoverCloudMeeting(RecordingRun& run, SaveServices services,
                                                MeetingRecord record) {
    co_await CloudMeetingRecovery::run(run, std::move(services), std::move(record));
}

void SavePipeline::scheduleDeferredMediaCleanup(const SaveServices& services, const MeetingRecord& record) {
    m_cleanup.schedule(services, record);
}

void SavePipeline::cancelDeferredMediaCleanup(const QUuid& meetingID) {
    m_cleanup.cancel(meetingID);
}

QCoro::Task<> SavePipeline::cleanupTemporaryWebhookMedia(SaveServices services, QUuid meetingID) {
    co_await m_cleanup.cleanupTemporaryWebhookMedia(std::move(services), meetingID);
}

} // namespace murlane
