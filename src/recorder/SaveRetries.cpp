#include "recorder/SaveRetries.h"

#include "cloud/CloudStorageManager.h"
#include "recorder/MeetingSaveRecovery.h"
#include "recorder/RecorderManager.h"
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

// The pipelines read the call's names back from the pending state and the
// detected call, so a retried meeting keeps them.
void loadPendingMeeting(RecorderManager& recorder, const MeetingRecord& record,
                        const CloudStorageContext& context) {
    PendingMeeting& pending = recorder.pending();
    pending.id = record.id;
    pending.duration = record.durationSeconds;
    pending.startedAt = record.startedAt;
    pending.endedAt = record.endedAt;
    pending.preferences = record.preferences;
    pending.storageMode = record.storageMode;
    pending.storageContext = context;
    pending.manualTitle = record.callTitle;
    recorder.setDetectedCall(callOf(record));
}

std::optional<QUrl> existingFile(const std::optional<QString>& path) {
    if (!path || path->isEmpty() || !QFileInfo(*path).isFile())
        return std::nullopt;
    return QUrl::fromLocalFile(*path);
}

// Both retries need the storage the meeting was recorded to; without it the
// retry ends before anything changes, with the reason shown.
std::optional<CloudStorageContext> storageOf(RecorderManager& recorder, const MeetingRecord& record) {
    try {
        return recorder.cloudStorage()->recordingContext(record.storageMode);
    } catch (...) {
        recorder.setLastErrorMessage(RecorderManager::describe(std::current_exception()));
        return std::nullopt;
    }
}

void beginRetry(RecorderManager& recorder, const MeetingRecord& record, const CloudStorageContext& context) {
    loadPendingMeeting(recorder, record, context);
    recorder.setProcessing(true);
    recorder.setLastErrorMessage(std::nullopt);
}

// On a later turn of the event loop, so the state the retry set is
// announced before the save starts; nothing when the recorder is gone.
void processOnNextTurn(RecorderManager& recorder, const LegacyRecordingArtifacts& artifacts) {
    const QPointer<RecorderManager> self(&recorder);
    QMetaObject::invokeMethod(
        &recorder,
        [self, artifacts] {
            if (self)
                self->processLegacyRecording(artifacts);
        },
        Qt::QueuedConnection);
}

} // namespace

void SaveRetries::retryMeeting(RecorderManager& recorder, const MeetingRecord& record) {
    if (record.saveStatus != MeetingSaveStatus::failed || !recorder.isIdle())
        return;
    const MeetingSaveRecovery recovery = MeetingSaveRecovery::forRecord(record);

    if (recovery.cloudMediaAvailable) {
        const std::optional<CloudStorageContext> context = storageOf(recorder, record);
        if (!context)
            return;
        recorder.transcriptionManager()->reset();
        beginRetry(recorder, record, *context);
        const QPointer<RecorderManager> self(&recorder);
        QMetaObject::invokeMethod(
            &recorder,
            [self, record] {
                if (self)
                    self->savePipeline().recoverCloudMeeting(*self, record);
            },
            Qt::QueuedConnection);
        return;
    }
    if (!recovery.screenURL) {
        recorder.setLastErrorMessage(recovery.unavailableReason);
        return;
    }

    const LegacyRecordingArtifacts artifacts{*recovery.screenURL, existingFile(record.localAudioPath)};
    const std::optional<CloudStorageContext> context = storageOf(recorder, record);
    if (!context)
        return;
    recorder.setLastArtifacts(artifacts);
    recorder.lastOutputDir = QFileInfo(artifacts.screenURL.toLocalFile()).absolutePath();
    beginRetry(recorder, record, *context);
    processOnNextTurn(recorder, artifacts);
}

void SaveRetries::retryLastRecording(RecorderManager& recorder) {
    if (!recorder.lastArtifacts || !QFileInfo(recorder.lastArtifacts->screenURL.toLocalFile()).isFile())
        return;
    // A save that is starting, running or still being saved owns the
    // pending state this retry would reuse.
    if (!recorder.isIdle())
        return;
    // The call's names come back from the stored meeting, since a failed
    // save leaves no call detected.
    if (recorder.pending().id) {
        if (const std::optional<MeetingRecord> stored =
                recorder.cloudStorage()->meeting(*recorder.pending().id))
            recorder.setDetectedCall(callOf(*stored));
    }
    recorder.setProcessing(true);
    recorder.setLastErrorMessage(std::nullopt);
    const LegacyRecordingArtifacts artifacts = *recorder.lastArtifacts;
    processOnNextTurn(recorder, artifacts);
}

} // namespace murlane
