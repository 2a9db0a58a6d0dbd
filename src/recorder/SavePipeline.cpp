#include "recorder/SavePipeline.h"

#include "recorder/CloudMeetingRecovery.h"
#include "recorder/RecordingRun.h"
#include "recorder/StreamedRecordingFinalizer.h"

namespace murlane {

QCoro::Task<SaveEnding> SavePipeline::finalizeStreamedRecording(RecordingRun& run) {
    RecorderManager& recorder = run.recorder();
    SaveEnding ending = co_await StreamedRecordingFinalizer::run(run);
    // A saved meeting whose recordings wait for a webhook's receiver gets
    // its clean-up before the run hears of the ending. A save whose run
    // went away never ends as saved.
    if (ending.kind == SaveEnding::Kind::saved)
        scheduleDeferredMediaCleanup(recorder, ending.record);
    co_return ending;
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
