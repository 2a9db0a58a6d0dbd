#include "recorder/StreamedRecordingFinalizer.h"

#include "cloud/CloudStorageManager.h"
#include "recorder/RecorderManager.h"
#include "recorder/SaveSteps.h"
#include "recorder/TranscriptCheck.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookDeliveryService.h"
#include "upload/MediaStreamingSession.h"

#include <QPointer>

namespace murlane {

namespace {

QString text(std::exception_ptr error) {
    return RecorderManager::describe(std::move(error));
}

} // namespace

QCoro::Task<> StreamedRecordingFinalizer::run(RecorderManager& recorder) {
    const QPointer<RecorderManager> self(&recorder);
    PendingMeeting& pending = recorder.pending();
    const std::shared_ptr<MediaStreamingSession> session = recorder.mediaStreamingSession();

    if (!session || !pending.id || !pending.storageContext) {
        const QString message = QStringLiteral("The cloud recording session is unavailable.");
        co_await recorder.abandonPendingMeeting(message);
        if (self)
            recorder.failProcessing(message, false);
        co_return;
    }

    co_await recorder.mediaAppendGroup()->waitUntilEmpty();
    if (!self)
        co_return;
    // A segment that could not be appended, or an upload that gave up, ends
    // the save; what did reach the bucket stays, with the meeting kept as
    // failed so it can be finished later.
    if (const std::exception_ptr appendError = recorder.mediaAppendError()) {
        co_await recorder.failKeepingUploadedMedia(text(appendError));
        co_return;
    }
    if (session->state().is(MediaStreamingState::Phase::failed)) {
        co_await recorder.failKeepingUploadedMedia(session->state().message());
        co_return;
    }

    CloudStorageManager& cloud = *recorder.cloudStorage();
    TranscriptionManager& transcription = *recorder.transcriptionManager();
    const QUuid meetingID = *pending.id;
    const CloudStorageContext context = *pending.storageContext;
    const CallPreferences preferences = pending.preferences;
    const std::optional<DetectedCall> call = recorder.detectedCall();
    const bool storesTranscript = preferences.storeTranscriptInCloud;

    MeetingRecord record =
        cloud.meeting(meetingID).value_or(SaveSteps::makeMeetingRecord(recorder, meetingID));
    auto store = [&] {
        record.updatedAt = recorder.now();
        cloud.saveLocalMeeting(record);
    };
    QStringList warnings;
    std::exception_ptr failure;

    try {
        // Upload.
        recorder.setSavePhase(SavePhase::uploading());
        record.saveStatus = MeetingSaveStatus::processing;
        record.saveStage = MeetingSaveStage::uploadingMedia;
        store();
        co_await session->finish();
        if (!self)
            co_return;
        record.hasScreenRecording = true;
        record.hasAudioRecording = true;
        store();

        // Transcription, through a link to the uploaded audio.
        recorder.setSavePhase(SavePhase::transcribing());
        record.saveStage = MeetingSaveStage::transcribing;
        store();
        std::exception_ptr transcriptionError;
        try {
            const RemoteMediaAccess link =
                co_await session->mediaAccess(MeetingMediaKind::audio, SaveSteps::linkLifetimeSeconds);
            if (!self)
                co_return;
            co_await transcription.transcribeRemote(link.url);
        } catch (...) {
            transcriptionError = std::current_exception();
        }
        if (!self)
            co_return;
        if (transcriptionError)
            warnings.append(QStringLiteral("Transcription failed: ") + text(transcriptionError));
        const QString transcript =
            validatedTranscript(transcription.transcriptText(), storesTranscript, transcriptionError);

        // Meeting memory.
        record.transcript = storesTranscript ? std::optional<QString>(transcript) : std::nullopt;
        recorder.setSavePhase(SavePhase::analyzing());
        record.saveStage = MeetingSaveStage::analyzing;
        store();
        const std::optional<QString> suggestedTitle = call && call->title ? call->title : pending.manualTitle;
        const QStringList knownParticipants = call ? call->participants : record.insights.participants;
        MeetingInsights insights;
        std::exception_ptr analysisError;
        try {
            insights = co_await transcription.generateInsights(suggestedTitle);
        } catch (...) {
            analysisError = std::current_exception();
        }
        if (!self)
            co_return;
        if (!analysisError) {
            insights.participants = SaveSteps::mergedParticipants(knownParticipants, insights.participants);
            transcription.setInsights(insights);
        } else {
            MeetingInsights fallback;
            if (call) {
                const QString title = call->title.value_or(QString()).trimmed();
                fallback.title = title.isEmpty() ? QStringLiteral("Call detected") : title;
            } else {
                fallback.title = pending.manualTitle.value_or(record.displayTitle());
            }
            fallback.participants = knownParticipants;
            insights = fallback;
            if (!transcript.isEmpty())
                warnings.append(QStringLiteral("Meeting analysis failed: ") + text(analysisError));
        }

        // Metadata and the first cloud copy.
        const QDateTime startedAt = pending.startedAt.value_or(record.startedAt);
        const QDateTime endedAt = pending.endedAt.value_or(recorder.now());
        const std::optional<QString> callApp = call ? std::optional<QString>(call->appName) : record.callApp;
        const std::optional<QString> callTitle = call && call->title   ? call->title
                                                 : pending.manualTitle ? pending.manualTitle
                                                                       : record.callTitle;
        MeetingPayload payload;
        payload.id = meetingID;
        payload.startedAt = startedAt;
        payload.endedAt = endedAt;
        payload.callApp = callApp;
        payload.callTitle = callTitle;
        // The webhook and the cloud copy's own rule decide where the
        // transcript goes; the payload always carries it.
        payload.transcript = transcript;
        payload.insights = insights;
        payload.durationSeconds = pending.duration;
        record.startedAt = startedAt;
        record.endedAt = endedAt;
        record.durationSeconds = pending.duration;
        record.callApp = callApp;
        record.callTitle = callTitle;
        record.insights = insights;
        record.saveStage = MeetingSaveStage::storingMetadata;
        store();
        co_await cloud.persistMeeting(payload, storesTranscript, true, true, false, std::nullopt, context);
        if (!self)
            co_return;

        // The webhook, with hour-long links to both recordings.
        if (preferences.sendToWebhook) {
            recorder.setSavePhase(SavePhase::deliveringWebhook());
            SaveSteps::markDeliveringWebhook(record);
            store();
            std::exception_ptr deliveryError;
            try {
                const WebhookDeliveryService delivery = SaveSteps::webhookDelivery(recorder);
                const auto [screenLink, audioLink] = co_await SaveSteps::mediaLinkPair(session);
                if (!self)
                    co_return;
                co_await delivery.deliverJSON(payload, screenLink.url, audioLink.url);
            } catch (...) {
                deliveryError = std::current_exception();
            }
            if (!self)
                co_return;
            if (!deliveryError) {
                record.webhookDeliveryStatus = WebhookDeliveryStatus::delivered;
                const QDateTime due = recorder.now().addSecs(SaveSteps::webhookMediaGraceSeconds);
                if (!preferences.keepScreenRecording)
                    record.screenDeletionScheduledAt = due;
                if (!preferences.keepAudioRecording)
                    record.audioDeletionScheduledAt = due;
            } else {
                const QString reason = text(deliveryError);
                record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
                record.webhookErrorMessage = reason;
                warnings.append(QStringLiteral("Webhook delivery failed: ") + reason);
            }
        }

        // Retention. A recording the call does not keep goes at once only
        // when no webhook was asked for: a delivered webhook's receiver has
        // an hour to fetch it, and a failed delivery keeps it for a retry.
        recorder.setSavePhase(SavePhase::cleaningUp());
        record.saveStage = MeetingSaveStage::cleaningUp;
        store();
        bool screenKept = preferences.keepScreenRecording || record.screenDeletionScheduledAt.has_value() ||
                          preferences.sendToWebhook;
        bool audioKept = preferences.keepAudioRecording || record.audioDeletionScheduledAt.has_value() ||
                         preferences.sendToWebhook;
        if (!screenKept) {
            try {
                co_await session->deleteMedia(MeetingMediaKind::screen);
            } catch (...) {
                warnings.append(QStringLiteral("The temporary screen recording could not be deleted: ") +
                                text(std::current_exception()));
                screenKept = true;
            }
            if (!self)
                co_return;
        }
        if (!audioKept) {
            try {
                co_await session->deleteMedia(MeetingMediaKind::audio);
            } catch (...) {
                warnings.append(QStringLiteral("The temporary audio recording could not be deleted: ") +
                                text(std::current_exception()));
                audioKept = true;
            }
            if (!self)
                co_return;
        }
        co_await cloud.persistMeeting(payload, storesTranscript, screenKept, audioKept, true, std::nullopt,
                                      context);
        if (!self)
            co_return;
        record.hasScreenRecording = screenKept;
        record.hasAudioRecording = audioKept;
        record.localScreenPath.reset();
        record.localAudioPath.reset();
        record.saveStatus = MeetingSaveStatus::saved;
        record.saveStage = MeetingSaveStage::complete;
        record.errorMessage.reset();
        store();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (!failure) {
        recorder.scheduleDeferredMediaCleanup(record);
        recorder.setMediaStreamingSession(nullptr);
        recorder.completeSave(meetingID, warnings);
        co_return;
    }

    // Failure: nothing uploaded is deleted.
    const QString reason = text(failure);
    const QList<MeetingMediaKind> completed = session->completedKinds();
    if (completed.isEmpty()) {
        // The uploads did not complete: complete what can be, or leave them
        // to the next launch's recovery, and keep the meeting as failed.
        co_await recorder.failKeepingUploadedMedia(reason);
        co_return;
    }
    co_await session->cancel(false);
    if (!self)
        co_return;
    const QString message =
        QStringLiteral("The recording reached cloud storage, but meeting processing stopped: ") + reason;
    record.hasScreenRecording = completed.contains(MeetingMediaKind::screen);
    record.hasAudioRecording = completed.contains(MeetingMediaKind::audio);
    record.saveStatus = MeetingSaveStatus::failed;
    record.errorMessage = message;
    record.updatedAt = recorder.now();
    try {
        cloud.saveLocalMeeting(record);
    } catch (...) {
        // The message is shown all the same; the library keeps its last state.
    }
    recorder.setMediaStreamingSession(nullptr);
    recorder.failProcessing(message, false);
}

} // namespace murlane
