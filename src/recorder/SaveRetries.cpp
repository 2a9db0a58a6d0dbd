#include "recorder/SaveRetries.h"

#include "cloud/CloudStorageManager.h"
#include "recorder/LegacyRecordingSave.h"
#include "recorder/MeetingSaveRecovery.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecordingRun.h"
#include "recorder/SavePipeline.h"
#include "services/TranscriptionManager.h"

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
    const MeetingSaveRecovery recovery = MeetingSaveRecovery::forRecord(record);

    if (recovery.cloudMediaAvailable) {
        const std::optional<CloudStorageContext> context = storageOf(last, record);
        if (!context)
            return;
        last.recorder().transcriptionManager()->reset();
        RecordingRun& run = beginRetry(last, record, *context);
        const QPointer<RecordingRun> self(&run);
        QMetaObject::invokeMethod(
            &run,
            [self, record] {
                if (self)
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
