#include "recorder/SaveRetries.h"

#include "cloud/CloudStorageManager.h"
#include "recorder/LegacyRecordingSave.h"
#include "recorder/MeetingSaveRecovery.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecordingRun.h"
#include "recorder/SavePipeline.h"
#include "services/Services.h"
#include "services/TranscriptionManager.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QFileInfo>
#include <QPointer>

namespace murlane {

namespace {

std::optional<DetectedCall> callOf(const MeetingRecord& record) {
    if (!record.callApp)
        return std::nullopt;
    return DetectedCall{*record.callApp, record.callTitle, record.insights.participants};
}

// The pipelines read the call's names back from the pending meeting and the
// detected call, so a retried meeting keeps them.
void loadPendingMeeting(RecordingRun& run, const MeetingRecord& record, const CloudStorageContext& context) {
    PendingMeeting& pending = run.pending();
    pending.id = record.id;
    pending.duration = record.durationSeconds;
    pending.startedAt = record.startedAt;
    pending.endedAt = record.endedAt;
    pending.preferences = record.preferences;
    pending.storageMode = record.storageMode;
    pending.storageContext = context;
    pending.manualTitle = record.callTitle;
    run.setDetectedCall(callOf(record));
}

std::optional<QUrl> existingFile(const std::optional<QString>& path) {
    if (!path || path->isEmpty() || !QFileInfo(*path).isFile())
        return std::nullopt;
    return QUrl::fromLocalFile(*path);
}

// Both retries need the storage the meeting was recorded to; without it the
// retry ends before anything changes, with the reason shown.
std::optional<CloudStorageContext> storageOf(RecordingRun& run, const MeetingRecord& record) {
    try {
        return run.recorder().cloudStorage()->recordingContext(record.storageMode);
    } catch (...) {
        run.setLastErrorMessage(RecorderManager::describe(std::current_exception()));
        return std::nullopt;
    }
}

// The retried meeting is saved on a run of its own, the last one's legacy
// files taken over.
RecordingRun& beginRetry(RecordingRun& last, const MeetingRecord& record,
                         const CloudStorageContext& context) {
    RecordingRun& run = last.recorder().beginRun();
    loadPendingMeeting(run, record, context);
    run.setProcessing(true);
    run.setLastErrorMessage(std::nullopt);
    return run;
}

// The recording kept on this computer goes to the cloud first; once it is
// there the meeting is finished from the cloud like any other. When it
// cannot be sent, the meeting keeps its copy and says so.
QCoro::Task<> sendLocalCopyThenRecover(QPointer<RecordingRun> run, QUuid meetingID) {
    if (!run)
        co_return;
    co_await run->recorder().services().sendLocalCopy(meetingID);
    if (!run)
        co_return;
    const std::optional<MeetingRecord> stored = run->recorder().cloudStorage()->meeting(meetingID);
    if (!stored || !MeetingSaveRecovery::forRecord(*stored, {}, run->recorder().journal().tailFolder())
                        .cloudMediaAvailable) {
        run->finishProcessing(std::nullopt);
        co_return;
    }
    co_await run->recorder().savePipeline().recoverCloudMeeting(*run, *stored);
}

// On a later turn of the event loop, so the state the retry set is
// announced before the save starts; nothing when the run is gone.
void processOnNextTurn(RecordingRun& run, const LegacyRecordingArtifacts& artifacts) {
    const QPointer<RecordingRun> self(&run);
    QMetaObject::invokeMethod(
        &run,
        [self, artifacts] {
            if (self)
                LegacyRecordingSave::run(*self, artifacts);
        },
        Qt::QueuedConnection);
}

} // namespace

void SaveRetries::retryMeeting(RecordingRun& last, const MeetingRecord& record) {
    if (record.saveStatus != MeetingSaveStatus::failed || !last.isIdle())
        return;
    const MeetingSaveRecovery recovery =
        MeetingSaveRecovery::forRecord(record, {}, last.recorder().journal().tailFolder());

    // The launch may be sending the copy on this computer at this very moment.
    if (recovery.localCopyAvailable && last.recorder().journal().isClaimed(record.id)) {
        last.setLastErrorMessage(QStringLiteral(
            "The recording kept on this computer is being uploaded now. Retry once it is done."));
        return;
    }
    if (recovery.localCopyAvailable || recovery.cloudMediaAvailable) {
        const std::optional<CloudStorageContext> context = storageOf(last, record);
        if (!context)
            return;
        last.recorder().transcriptionManager()->reset();
        RecordingRun& run = beginRetry(last, record, *context);
        const QPointer<RecordingRun> self(&run);
        const bool sendsCopy = recovery.localCopyAvailable;
        QMetaObject::invokeMethod(
            &run,
            [self, record, sendsCopy] {
                if (!self)
                    return;
                if (sendsCopy)
                    sendLocalCopyThenRecover(self, record.id);
                else
                    self->recorder().savePipeline().recoverCloudMeeting(*self, record);
            },
            Qt::QueuedConnection);
        return;
    }
    if (!recovery.screenURL) {
        last.setLastErrorMessage(recovery.unavailableReason);
        return;
    }

    const LegacyRecordingArtifacts artifacts{*recovery.screenURL, existingFile(record.localAudioPath)};
    const std::optional<CloudStorageContext> context = storageOf(last, record);
    if (!context)
        return;
    last.setLastArtifacts(artifacts);
    last.lastOutputDir = QFileInfo(artifacts.screenURL.toLocalFile()).absolutePath();
    RecordingRun& run = beginRetry(last, record, *context);
    processOnNextTurn(run, artifacts);
}

void SaveRetries::retryLastRecording(RecordingRun& run) {
    const std::optional<LegacyRecordingArtifacts>& last = run.lastArtifacts();
    if (!last || !QFileInfo(last->screenURL.toLocalFile()).isFile())
        return;
    // A save that is starting, running or still being saved owns the
    // pending meeting this retry would reuse.
    if (!run.isIdle())
        return;
    // The call's names come back from the stored meeting, since a failed
    // save leaves no call detected.
    if (run.pending().id) {
        if (const std::optional<MeetingRecord> stored =
                run.recorder().cloudStorage()->meeting(*run.pending().id))
            run.setDetectedCall(callOf(*stored));
    }
    run.setProcessing(true);
    run.setLastErrorMessage(std::nullopt);
    const LegacyRecordingArtifacts artifacts = *last;
    processOnNextTurn(run, artifacts);
}

} // namespace murlane
