#include "recorder/SaveRetries.h"

#include "cloud/CloudStorageManager.h"
#include "core/UserReadableError.h"
#include "recorder/LegacyRecordingSave.h"
#include "recorder/MeetingSaveRecovery.h"
#include "recorder/RecordingRun.h"
#include "recorder/SavePipeline.h"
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
std::optional<CloudStorageContext> storageOf(RecordingRun& run, const MeetingRecord& record,
                                             const SaveServices& services) {
    try {
        return services.cloud.recordingContext(record.storageMode);
    } catch (...) {
        run.setLastErrorMessage(userReadableText(std::current_exception()));
        return std::nullopt;
    }
}

// The recording kept on this computer goes to the cloud first; once it is
// there the meeting is finished from the cloud like any other. When it
// cannot be sent, the meeting keeps its copy and says so.
QCoro::Task<> sendLocalCopyThenRecover(QPointer<RecordingRun> run, SaveServices services,
                                       SavePipeline* pipeline, QUuid meetingID) {
    if (!run)
        co_return;
    co_await services.sendLocalCopy(meetingID);
    if (!run)
        co_return;
    const std::optional<MeetingRecord> stored = services.cloud.meeting(meetingID);
    if (!stored ||
        !MeetingSaveRecovery::forRecord(*stored, {}, services.journal.tailFolder()).cloudMediaAvailable) {
        run->finishProcessing(std::nullopt);
        co_return;
    }
    co_await pipeline->recoverCloudMeeting(*run, services, *stored);
}

// On a later turn of the event loop, so the state the retry set is
// announced before the save starts; nothing when the run is gone.
void saveLegacyOnNextTurn(RecordingRun& run, const SaveServices& services,
                          const LegacyRecordingArtifacts& artifacts) {
    const QPointer<RecordingRun> self(&run);
    QMetaObject::invokeMethod(
        &run,
        [self, services, artifacts] {
            if (self)
                LegacyRecordingSave::run(*self, services, artifacts);
        },
        Qt::QueuedConnection);
}

} // namespace

std::optional<SaveRetries::Retry> SaveRetries::prepare(RecordingRun& last, const MeetingRecord& record,
                                                       const SaveServices& services) {
    if (record.saveStatus != MeetingSaveStatus::failed || !last.isIdle())
        return std::nullopt;
    const MeetingSaveRecovery recovery =
        MeetingSaveRecovery::forRecord(record, {}, services.journal.tailFolder());

    // The launch may be sending the copy on this computer at this very moment.
    if (recovery.localCopyAvailable && services.journal.isClaimed(record.id)) {
        last.setLastErrorMessage(QStringLiteral(
            "The recording kept on this computer is being uploaded now. Retry once it is done."));
        return std::nullopt;
    }
    if (recovery.localCopyAvailable || recovery.cloudMediaAvailable) {
        const std::optional<CloudStorageContext> context = storageOf(last, record, services);
        if (!context)
            return std::nullopt;
        services.transcription.reset();
        return Retry{*context, std::nullopt, recovery.localCopyAvailable};
    }
    if (!recovery.screenURL) {
        last.setLastErrorMessage(recovery.unavailableReason);
        return std::nullopt;
    }

    const LegacyRecordingArtifacts artifacts{*recovery.screenURL, existingFile(record.localAudioPath)};
    const std::optional<CloudStorageContext> context = storageOf(last, record, services);
    if (!context)
        return std::nullopt;
    // The new run takes the files and their folder over from the last one.
    last.setLastArtifacts(artifacts, QFileInfo(artifacts.screenURL.toLocalFile()).absolutePath());
    return Retry{*context, artifacts, false};
}

void SaveRetries::begin(RecordingRun& run, const MeetingRecord& record, const Retry& retry,
                        const SaveServices& services, SavePipeline& pipeline) {
    loadPendingMeeting(run, record, retry.context);
    run.setProcessing(true);
    run.setLastErrorMessage(std::nullopt);
    if (retry.artifacts) {
        saveLegacyOnNextTurn(run, services, *retry.artifacts);
        return;
    }
    const QPointer<RecordingRun> self(&run);
    QMetaObject::invokeMethod(
        &run,
        [self, services, record, sendsCopy = retry.sendsLocalCopy, pipeline = &pipeline] {
            if (!self)
                return;
            if (sendsCopy)
                sendLocalCopyThenRecover(self, services, pipeline, record.id);
            else
                pipeline->recoverCloudMeeting(*self, services, record);
        },
        Qt::QueuedConnection);
}

void SaveRetries::retryLastRecording(RecordingRun& run, const SaveServices& services) {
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
        if (const std::optional<MeetingRecord> stored = services.cloud.meeting(*run.pending().id))
            run.setDetectedCall(callOf(*stored));
    }
    run.setProcessing(true);
    run.setLastErrorMessage(std::nullopt);
    const LegacyRecordingArtifacts artifacts = *last;
    saveLegacyOnNextTurn(run, services, artifacts);
}

} // namespace murlane
