#include "recorder/SavePipeline.h"

#include "recorder/CloudMeetingRecovery.h"
#include "recorder/StreamedRecordingFinalizer.h"

namespace murlane {

QCoro::Task<SaveEnding> SavePipeline::finalizeStreamedRecording(RecordingRun& run) {
    co_return co_await StreamedRecordingFinalizer::run(run);
}

QCoro::Task<> SavePipeline::recoverCloudMeeting(RecordingRun& run, MeetingRecord record) {
    co_await CloudMeetingRecovery::run(run, std::move(record));
}

void SavePipeline::scheduleDeferredMediaCleanup(RecorderManager& recorder, const MeetingRecord& record) {
    m_cleanup.schedule(recorder, record);
}

void SavePipeline::cancelDeferredMediaCleanup(const QUuid& meetingID) {
    m_cleanup.cancel(meetingID);
}

QCoro::Task<> SavePipeline::cleanupTemporaryWebhookMedia(RecorderManager& recorder, QUuid meetingID) {
    co_await m_cleanup.cleanupTemporaryWebhookMedia(recorder, meetingID);
}

} // namespace murlane
