#include "recorder/SavePipeline.h"

#include "recorder/RecorderManager.h"
#include "upload/MediaStreamingSession.h"

#include <QPointer>

namespace murlane {

QCoro::Task<> UploadOnlySavePipeline::finalizeStreamedRecording(RecorderManager& recorder) {
    const QPointer<RecorderManager> self(&recorder);
    if (!recorder.mediaStreamingSession() || !recorder.pending().id || !recorder.pending().storageContext) {
        const QString message = QStringLiteral("The cloud recording session is unavailable.");
        co_await recorder.abandonPendingMeeting(message);
        if (self)
            recorder.failProcessing(message, false);
        co_return;
    }
    // A failed append names what went wrong; otherwise the recording is
    // complete and only the processing after it is missing.
    // A failed append or a failed upload names what went wrong; otherwise the
    // recording is complete and only the processing after it is missing.
    QString message = QString::fromUtf8(processingUnavailable);
    if (const std::exception_ptr appendError = recorder.mediaAppendError())
        message = RecorderManager::describe(appendError);
    else if (recorder.mediaStreamingSession()->state().is(MediaStreamingState::Phase::failed))
        message = recorder.mediaStreamingSession()->state().message();
    co_await recorder.failKeepingUploadedMedia(message);
}

QCoro::Task<> UploadOnlySavePipeline::recoverCloudMeeting(RecorderManager& recorder, MeetingRecord record) {
    Q_UNUSED(record);
    recorder.setProcessing(false);
    recorder.setLastErrorMessage(QString::fromUtf8(processingUnavailable));
    Q_EMIT recorder.processingComplete();
    co_return;
}

} // namespace murlane
