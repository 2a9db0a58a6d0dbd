#include "recorder/LegacyRecordingSave.h"

#include "cloud/CloudStorageManager.h"
#include "core/UserReadableError.h"
#include "recorder/MeetingSave.h"
#include "recorder/RecordingRun.h"
#include "recorder/SaveSteps.h"
#include "recorder/TranscriptCheck.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookDeliveryService.h"
#include "upload/RecordingFileUploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace murlane {

namespace {

// Thrown by a step to stop the run with its text.
struct Stop {
    QString message;
};

QString pathOf(const QUrl& url) {
    return url.toLocalFile();
}

// The pending meeting's stored record, else a new one from the pending
// meeting and the detected call with the recording files beside it; the
// pending meeting gets an id when it has none.
MeetingRecord firstRecord(RecordingRun& run, const MeetingSave& save, const QString& screenPath,
                          const std::optional<QString>& audioPath) {
    PendingMeeting& pending = run.pending();
    const std::optional<DetectedCall>& call = run.detectedCall();
    const std::optional<MeetingRecord> existing =
        pending.id ? save.cloud.meeting(*pending.id) : std::optional<MeetingRecord>();
    if (!pending.id)
        pending.id = QUuid::createUuid();
    if (existing)
        return *existing;
    const QDateTime startedAt = pending.startedAt.value_or(save.now().addSecs(-pending.duration));
    MeetingRecord record;
    record.id = *pending.id;
    record.startedAt = startedAt;
    record.endedAt = pending.endedAt.value_or(startedAt.addSecs(pending.duration));
    record.durationSeconds = pending.duration;
    if (call) {
        record.callApp = call->appName;
        record.callTitle = call->title ? call->title : pending.manualTitle;
    } else {
        record.callTitle = pending.manualTitle;
    }
    record.insights.title = pending.displayTitle(call);
    record.insights.participants = call ? call->participants : QStringList();
    record.screenFileExtension = QFileInfo(screenPath).suffix();
    if (audioPath)
        record.audioFileExtension = QFileInfo(*audioPath).suffix();
    record.localScreenPath = screenPath;
    record.localAudioPath = audioPath;
    record.storageMode = pending.storageMode;
    record.preferences = pending.preferences;
    record.createdAt = save.now();
    return record;
}

// The recording's files on this computer and the folder they lie in.
struct LocalFiles {
    QString folder;
    QString screenPath;
    std::optional<QString> audioPath;

    QString baseName() const { return QFileInfo(screenPath).completeBaseName(); }
};

// The record and its first cloud copy, then the recordings the call keeps,
// uploaded, and (in the user's own bucket) a copy that says they are there.
QCoro::Task<> storeAndUpload(RecordingRun& run, MeetingSave& save, const LocalFiles& files,
                             CloudStorageContext context) {
    MeetingRecord& record = save.record;
    const CallPreferences preferences = run.pending().preferences;
    record = firstRecord(run, save, files.screenPath, files.audioPath);
    // The record carries the choices this save applies.
    record.preferences = preferences;
    record.saveStatus = MeetingSaveStatus::processing;
    record.errorMessage.reset();
    save.enter(MeetingSaveStage::storingMetadata, SavePhase::uploading());
    // Nothing of the call is in the cloud yet, nor is the transcript.
    const MeetingPersistOptions firstCopy{.context = context};
    co_await save.cloud.persistMeeting(record.payload(), firstCopy);
    save.ensureAlive();

    save.enter(MeetingSaveStage::uploadingMedia);
    const std::optional<QString> keptScreen =
        preferences.keepScreenRecording ? std::optional<QString>(files.screenPath) : std::nullopt;
    const std::optional<QString> keptAudio = preferences.keepAudioRecording ? files.audioPath : std::nullopt;
    if (keptScreen || keptAudio) {
        RecordingFileUploader uploader = save.services.fileUploader();
        co_await uploader.uploadLocalMedia(record.id, keptScreen, keptAudio, context);
        save.ensureAlive();
    }
    record.hasScreenRecording = preferences.keepScreenRecording;
    record.hasAudioRecording = preferences.keepAudioRecording && files.audioPath.has_value();
    save.store();
    if (context.mode == StorageMode::ownR2) {
        // The transcript is not made yet: the copy holds none.
        MeetingPersistOptions mediaCopy = MeetingSave::copyOf(record, false, context);
        mediaCopy.storesTranscript = false;
        co_await save.cloud.persistMeeting(record.payload(), mediaCopy);
        save.ensureAlive();
    }
}

// The transcript, from the audio-only file when there is one; a call that
// stores it gets its file beside the recording and in the record. A failed
// transcription stops the save when the call does not store the transcript.
QCoro::Task<QString> transcribeLocal(MeetingSave& save, const LocalFiles& files, bool storesTranscript) {
    save.enter(MeetingSaveStage::transcribing, SavePhase::transcribing());
    std::exception_ptr failure;
    try {
        co_await save.transcription.transcribeFile(
            QUrl::fromLocalFile(files.audioPath.value_or(files.screenPath)));
    } catch (...) {
        failure = std::current_exception();
    }
    save.ensureAlive();
    if (failure) {
        if (!storesTranscript)
            throw Stop{userReadableText(failure)};
        validatedTranscript(QString(), true, failure);
    }
    const QString transcript = validatedTranscript(save.transcription.transcriptText(), storesTranscript);
    if (storesTranscript) {
        save.transcription.saveTranscript(files.folder, files.baseName());
        save.record.transcript = transcript;
    } else {
        save.record.transcript.reset();
    }
    co_return transcript;
}

// The meeting notes. A failed analysis still keeps the meeting; the user
// learns the notes are missing, and the name they gave the call stays its
// title.
QCoro::Task<MeetingInsights> analyse(MeetingSave& save, const PendingMeeting& pending,
                                     std::optional<DetectedCall> call) {
    save.enter(MeetingSaveStage::analyzing, SavePhase::analyzing());
    const std::optional<QString> suggestedTitle = call && call->title ? call->title : pending.manualTitle;
    MeetingSave::Analysis analysis;
    analysis.knownParticipants = call ? call->participants : QStringList();
    analysis.fallback.title = pending.displayTitle(call);
    analysis.fallback.participants = analysis.knownParticipants;
    QCoro::Task<MeetingInsights> request = save.transcription.generateInsights(suggestedTitle);
    co_return co_await save.analyse(std::move(request), analysis);
}

// Retention: what the call does not keep is removed, unless a failed
// delivery holds it for a retry; a transcript the call does not store goes.
void removeUnkept(MeetingSave& save, const LocalFiles& files, const CallPreferences& preferences) {
    MeetingRecord& record = save.record;
    save.enter(MeetingSaveStage::cleaningUp, SavePhase::cleaningUp());
    const bool heldForRetry = record.webhookDeliveryStatus == WebhookDeliveryStatus::failed;
    if (!preferences.keepScreenRecording && !heldForRetry)
        QFile::remove(files.screenPath);
    if (!preferences.keepAudioRecording && !heldForRetry && files.audioPath)
        QFile::remove(*files.audioPath);
    if (!preferences.storeTranscriptInCloud)
        QFile::remove(QDir(files.folder).filePath(files.baseName() + QStringLiteral("_transcript.txt")));
    record.localScreenPath = preferences.keepScreenRecording || heldForRetry
                                 ? std::optional<QString>(files.screenPath)
                                 : std::nullopt;
    record.localAudioPath =
        files.audioPath && (preferences.keepAudioRecording || heldForRetry) ? files.audioPath : std::nullopt;
    record.saveStatus = MeetingSaveStatus::saved;
    record.errorMessage.reset();
    save.enter(MeetingSaveStage::complete);
}

// The webhook with both local recordings as files.
QCoro::Task<> deliverFiles(const SaveServices& services, MeetingPayload payload,
                           LegacyRecordingArtifacts artifacts) {
    const WebhookDeliveryService delivery = SaveSteps::webhookDelivery(services);
    co_await delivery.deliverMultipart(payload, artifacts.screenURL, artifacts.audioURL);
}

} // namespace

QCoro::Task<> LegacyRecordingSave::run(RecordingRun& run, SaveServices services,
                                       LegacyRecordingArtifacts artifacts) {
    MeetingSave save(std::move(services), run.progress(), MeetingRecord());
    MeetingRecord& record = save.record;
    const PendingMeeting& pending = run.pending();
    const CallPreferences preferences = pending.preferences;
    const std::optional<DetectedCall> call = run.detectedCall();
    LocalFiles files;
    files.screenPath = pathOf(artifacts.screenURL);
    files.audioPath = artifacts.audioURL ? std::optional<QString>(pathOf(*artifacts.audioURL)) : std::nullopt;
    std::optional<QString> stopMessage;

    try {
        if (!run.lastOutputDir())
            throw Stop{QStringLiteral("The recording folder is unavailable.")};
        files.folder = *run.lastOutputDir();
        if (!pending.storageContext)
            throw Stop{QStringLiteral("The storage connection for this legacy recovery is unavailable.")};
        const CloudStorageContext context = *pending.storageContext;

        co_await storeAndUpload(run, save, files, context);
        const QString transcript = co_await transcribeLocal(save, files, preferences.storeTranscriptInCloud);
        const MeetingInsights insights = co_await analyse(save, pending, call);

        // The final metadata.
        MeetingPayload payload;
        payload.id = record.id;
        payload.startedAt = record.startedAt;
        payload.endedAt = record.endedAt;
        payload.callApp = call ? std::optional<QString>(call->appName) : std::nullopt;
        payload.callTitle = call && call->title ? call->title : pending.manualTitle;
        payload.transcript = transcript;
        payload.insights = insights;
        payload.durationSeconds = pending.duration;
        record.callApp = payload.callApp;
        record.callTitle = payload.callTitle;
        record.insights = insights;
        save.enter(MeetingSaveStage::storingMetadata);
        co_await save.cloud.persistMeeting(payload, MeetingSave::copyOf(record, true, context));
        save.ensureAlive();

        // The webhook, with both local recordings whatever the call keeps.
        if (preferences.sendToWebhook) {
            save.startWebhookDelivery();
            QCoro::Task<> delivery = deliverFiles(save.services, payload, artifacts);
            co_await save.finishWebhookDelivery(
                std::move(delivery), QStringLiteral("The meeting is safe, but webhook delivery failed: "));
            save.store();
        }
        removeUnkept(save, files, preferences);
    } catch (const Stop& stop) {
        stopMessage = stop.message;
    } catch (...) {
        stopMessage = userReadableText(std::current_exception());
    }
    if (!save.alive())
        co_return;
    if (stopMessage) {
        run.failProcessing(*stopMessage, true);
        co_return;
    }
    // Processing ends complete, or complete with the warnings; the pending
    // meeting and the detected call are forgotten.
    run.completeSave(record.id, save.warnings);
}

} // namespace murlane
