#include "recorder/LegacyRecordingSave.h"

#include "cloud/CloudStorageManager.h"
#include "core/UserDefaults.h"
#include "recorder/RecorderManager.h"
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

} // namespace

QCoro::Task<> LegacyRecordingSave::run(RecorderManager& recorder, LegacyRecordingArtifacts artifacts) {
    const QPointer<RecorderManager> self(&recorder);
    CloudStorageManager& cloud = *recorder.cloudStorage();
    TranscriptionManager& transcription = *recorder.transcriptionManager();
    PendingMeeting& pending = recorder.pending();
    const CallPreferences preferences = pending.preferences;
    const std::optional<DetectedCall> call = recorder.detectedCall();
    const QString screenPath = pathOf(artifacts.screenURL);
    const std::optional<QString> audioPath =
        artifacts.audioURL ? std::optional<QString>(pathOf(*artifacts.audioURL)) : std::nullopt;

    MeetingRecord record;
    // Writes the record with a fresh updatedAt; a failed write stops the run.
    auto checkpoint = [&] {
        record.updatedAt = recorder.now();
        try {
            cloud.saveLocalMeeting(record);
        } catch (...) {
            throw Stop{RecorderManager::describe(std::current_exception())};
        }
    };
    QStringList warnings;
    std::optional<QString> stopMessage;

    try {
        if (!recorder.lastOutputDir)
            throw Stop{QStringLiteral("The recording folder is unavailable.")};
        const QString folder = *recorder.lastOutputDir;
        if (!pending.storageContext)
            throw Stop{QStringLiteral("The storage connection for this legacy recovery is unavailable.")};
        const CloudStorageContext context = *pending.storageContext;

        // The record and the first metadata.
        const std::optional<MeetingRecord> existing =
            pending.id ? cloud.meeting(*pending.id) : std::optional<MeetingRecord>();
        const QDateTime startedAt =
            existing ? existing->startedAt
                     : pending.startedAt.value_or(recorder.now().addSecs(-pending.duration));
        const QDateTime endedAt =
            existing ? existing->endedAt : pending.endedAt.value_or(startedAt.addSecs(pending.duration));
        if (!pending.id)
            pending.id = QUuid::createUuid();
        const QUuid meetingID = *pending.id;
        if (existing) {
            record = *existing;
        } else {
            const QDateTime at = recorder.now();
            record.id = meetingID;
            record.startedAt = startedAt;
            record.endedAt = endedAt;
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
            record.preferences = preferences;
            record.createdAt = at;
        }
        record.saveStatus = MeetingSaveStatus::processing;
        record.saveStage = MeetingSaveStage::storingMetadata;
        record.errorMessage.reset();
        checkpoint();
        recorder.setSavePhase(SavePhase::uploading());
        co_await cloud.persistMeeting(record.payload(), false, false, false, false, std::nullopt, context);
        if (!self)
            co_return;

        // The recordings the call keeps.
        record.saveStage = MeetingSaveStage::uploadingMedia;
        checkpoint();
        const std::optional<QString> keptScreen =
            preferences.keepScreenRecording ? std::optional<QString>(screenPath) : std::nullopt;
        const std::optional<QString> keptAudio = preferences.keepAudioRecording ? audioPath : std::nullopt;
        if (keptScreen || keptAudio) {
            RecordingFileUploader uploader(TransportEnvironment{recorder.http()},
                                           &recorder.storageSettings());
            co_await uploader.uploadLocalMedia(meetingID, keptScreen, keptAudio, context);
            if (!self)
                co_return;
        }
        record.hasScreenRecording = preferences.keepScreenRecording;
        record.hasAudioRecording = preferences.keepAudioRecording && audioPath.has_value();
        checkpoint();
        if (context.mode == StorageMode::ownR2) {
            co_await cloud.persistMeeting(record.payload(), false, record.hasScreenRecording,
                                          record.hasAudioRecording, false, std::nullopt, context);
            if (!self)
                co_return;
        }

        // The transcript, from the audio-only file when there is one.
        recorder.setSavePhase(SavePhase::transcribing());
        record.saveStage = MeetingSaveStage::transcribing;
        checkpoint();
        std::exception_ptr transcriptionFailure;
        try {
            co_await transcription.transcribeFile(QUrl::fromLocalFile(audioPath.value_or(screenPath)));
        } catch (...) {
            transcriptionFailure = std::current_exception();
        }
        if (!self)
            co_return;
        if (transcriptionFailure) {
            if (!preferences.storeTranscriptInCloud)
                throw Stop{RecorderManager::describe(transcriptionFailure)};
            validatedTranscript(QString(), true, transcriptionFailure);
        }
        const QString transcript =
            validatedTranscript(transcription.transcriptText(), preferences.storeTranscriptInCloud);
        const QString baseName = QFileInfo(screenPath).completeBaseName();
        if (preferences.storeTranscriptInCloud) {
            transcription.saveTranscript(folder, baseName);
            record.transcript = transcript;
        } else {
            record.transcript.reset();
        }
        recorder.setSavePhase(SavePhase::analyzing());
        record.saveStage = MeetingSaveStage::analyzing;
        checkpoint();

        // The meeting notes.
        const std::optional<QString> suggestedTitle = call && call->title ? call->title : pending.manualTitle;
        MeetingInsights insights;
        std::exception_ptr analysisFailure;
        try {
            insights = co_await transcription.generateInsights(suggestedTitle);
        } catch (...) {
            analysisFailure = std::current_exception();
        }
        if (!self)
            co_return;
        if (!analysisFailure) {
            insights.participants = SaveSteps::mergedParticipants(call ? call->participants : QStringList(),
                                                                  insights.participants);
            transcription.setInsights(insights);
        } else {
            // The meeting is still worth keeping; the user learns the notes
            // are missing, and the name they gave the call stays its title.
            warnings.append(QStringLiteral("Meeting analysis failed: ") +
                            RecorderManager::describe(analysisFailure));
            insights = MeetingInsights();
            insights.title = pending.displayTitle(call);
            insights.participants = call ? call->participants : QStringList();
        }

        // The final metadata.
        MeetingPayload payload;
        payload.id = meetingID;
        payload.startedAt = startedAt;
        payload.endedAt = endedAt;
        payload.callApp = call ? std::optional<QString>(call->appName) : std::nullopt;
        payload.callTitle = call && call->title ? call->title : pending.manualTitle;
        payload.transcript = transcript;
        payload.insights = insights;
        payload.durationSeconds = pending.duration;
        record.callApp = payload.callApp;
        record.callTitle = payload.callTitle;
        record.insights = insights;
        record.saveStage = MeetingSaveStage::storingMetadata;
        checkpoint();
        co_await cloud.persistMeeting(payload, preferences.storeTranscriptInCloud, record.hasScreenRecording,
                                      record.hasAudioRecording, true, std::nullopt, context);
        if (!self)
            co_return;

        // The webhook, with both local recordings whatever the call keeps.
        if (preferences.sendToWebhook) {
            recorder.setSavePhase(SavePhase::deliveringWebhook());
            SaveSteps::markDeliveringWebhook(record);
            checkpoint();
            std::exception_ptr deliveryFailure;
            try {
                const WebhookDeliveryService delivery = SaveSteps::webhookDelivery(recorder);
                co_await delivery.deliverMultipart(payload, artifacts.screenURL, artifacts.audioURL);
            } catch (...) {
                deliveryFailure = std::current_exception();
            }
            if (!self)
                co_return;
            if (!deliveryFailure) {
                record.webhookDeliveryStatus = WebhookDeliveryStatus::delivered;
            } else {
                const QString reason = RecorderManager::describe(deliveryFailure);
                warnings.append(QStringLiteral("The meeting is safe, but webhook delivery failed: ") +
                                reason);
                record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
                record.webhookErrorMessage = reason;
            }
            checkpoint();
        }

        // Retention.
        recorder.setSavePhase(SavePhase::cleaningUp());
        record.saveStage = MeetingSaveStage::cleaningUp;
        checkpoint();
        const bool heldForRetry = record.webhookDeliveryStatus == WebhookDeliveryStatus::failed;
        if (!preferences.keepScreenRecording && !heldForRetry)
            QFile::remove(screenPath);
        if (!preferences.keepAudioRecording && !heldForRetry && audioPath)
            QFile::remove(*audioPath);
        if (!preferences.storeTranscriptInCloud)
            QFile::remove(QDir(folder).filePath(baseName + QStringLiteral("_transcript.txt")));
        record.localScreenPath = preferences.keepScreenRecording || heldForRetry
                                     ? std::optional<QString>(screenPath)
                                     : std::nullopt;
        record.localAudioPath =
            audioPath && (preferences.keepAudioRecording || heldForRetry) ? audioPath : std::nullopt;
        record.saveStatus = MeetingSaveStatus::saved;
        record.saveStage = MeetingSaveStage::complete;
        record.errorMessage.reset();
        checkpoint();
    } catch (const Stop& stop) {
        stopMessage = stop.message;
    } catch (...) {
        stopMessage = RecorderManager::describe(std::current_exception());
    }
    if (!self)
        co_return;
    if (stopMessage) {
        recorder.failProcessing(*stopMessage, true);
        co_return;
    }

    recorder.setProcessing(false);
    if (warnings.isEmpty()) {
        recorder.setSavePhase(SavePhase::complete());
        recorder.setLastErrorMessage(std::nullopt);
    } else {
        const QString warning = SaveSteps::joinedWarnings(warnings);
        recorder.setSavePhase(SavePhase::completeWithWarning(warning));
        recorder.setLastErrorMessage(warning);
    }
    recorder.setLastSavedMeetingID(record.id);
    pending.id.reset();
    pending.clearDatesNameAndContext();
    recorder.setDetectedCall(std::nullopt);
    Q_EMIT recorder.processingComplete();
}

} // namespace murlane
