#include "recorder/CloudMeetingRecovery.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/MediaStreamingTransport.h"
#include "model/MurlaneError.h"
#include "recorder/MeetingChangeGate.h"
#include "recorder/RecorderManager.h"
#include "recorder/SaveSteps.h"
#include "recorder/TranscriptCheck.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookDeliveryService.h"
#include "services/WebhookSettings.h"

#include <QPointer>

namespace murlane {

namespace {

QString text(std::exception_ptr error) {
    return RecorderManager::describe(std::move(error));
}

// Meeting memory counts when it says something beyond a title and names.
bool hasInsights(const MeetingInsights& insights) {
    return !insights.summary.isEmpty() || !insights.actionItems.isEmpty() || !insights.decisions.isEmpty();
}

} // namespace

QCoro::Task<> CloudMeetingRecovery::run(RecorderManager& recorder, MeetingRecord given) {
    const QPointer<RecorderManager> self(&recorder);
    CloudStorageManager& cloud = *recorder.cloudStorage();
    TranscriptionManager& transcription = *recorder.transcriptionManager();

    const MeetingChangeGate::Hold hold = co_await recorder.meetingChanges().hold(given.id);
    if (!self)
        co_return;
    // What another run (a deferred clean-up) wrote meanwhile is the record
    // this run continues from.
    MeetingRecord record = cloud.meeting(given.id).value_or(given);

    if (!recorder.pending().storageContext) {
        record.errorMessage = QStringLiteral("The cloud recording context is unavailable.");
        record.updatedAt = recorder.now();
        try {
            cloud.saveLocalMeeting(record);
        } catch (...) {
        }
        recorder.finishProcessing(std::nullopt);
        co_return;
    }
    const CloudStorageContext context = *recorder.pending().storageContext;
    const CallPreferences preferences = record.preferences;
    const bool storesTranscript = preferences.storeTranscriptInCloud;
    auto store = [&] {
        record.updatedAt = recorder.now();
        cloud.saveLocalMeeting(record);
    };
    QStringList warnings;
    std::exception_ptr failure;

    // The panel shows how this save goes, as it does for a recording's own
    // save: a failure of the earlier attempt must not stay beside the notes
    // this run produces.
    recorder.setSavePhase(SavePhase::transcribing());
    try {
        record.saveStatus = MeetingSaveStatus::processing;
        record.saveStage = MeetingSaveStage::transcribing;
        record.errorMessage.reset();
        store();

        // Only what the record lacks is done again.
        const bool insightsPresent = hasInsights(record.insights);
        const bool transcriptPresent = record.transcript && !record.transcript->trimmed().isEmpty();
        std::exception_ptr transcriptionError;
        if ((record.hasAudioRecording || record.hasScreenRecording) && !transcriptPresent &&
            (storesTranscript || !insightsPresent)) {
            const MeetingMediaKind kind =
                record.hasAudioRecording ? MeetingMediaKind::audio : MeetingMediaKind::screen;
            try {
                const std::shared_ptr<MediaStreamingTransport> transport =
                    cloud.makeStreamingTransport(context);
                const RemoteMediaAccess link =
                    co_await transport->mediaAccess(record.id, kind, SaveSteps::linkLifetimeSeconds);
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
        }
        QString checked = transcription.transcriptText();
        if (checked.isEmpty())
            checked = record.transcript.value_or(QString());
        const QString transcript = validatedTranscript(checked, storesTranscript, transcriptionError);
        record.transcript = storesTranscript ? std::optional<QString>(transcript) : std::nullopt;
        record.saveStage = MeetingSaveStage::analyzing;
        store();
        recorder.setSavePhase(SavePhase::analyzing());

        if (insightsPresent) {
            transcription.setInsights(record.insights);
        } else if (!transcript.isEmpty()) {
            try {
                MeetingInsights memory =
                    co_await transcription.generateMeetingMemory(transcript, record.callTitle);
                if (!self)
                    co_return;
                memory.participants =
                    SaveSteps::mergedParticipants(record.insights.participants, memory.participants);
                record.insights = memory;
                transcription.setInsights(memory);
            } catch (...) {
                warnings.append(QStringLiteral("Meeting analysis failed: ") + text(std::current_exception()));
            }
            if (!self)
                co_return;
        }

        record.saveStage = MeetingSaveStage::storingMetadata;
        store();
        recorder.setSavePhase(SavePhase::uploading());
        co_await cloud.persistMeeting(record.payload(), storesTranscript, record.hasScreenRecording,
                                      record.hasAudioRecording, false, std::nullopt, context);
        if (!self)
            co_return;

        bool webhookFailed = false;
        if (preferences.sendToWebhook && record.webhookDeliveryStatus != WebhookDeliveryStatus::delivered) {
            SaveSteps::markDeliveringWebhook(record);
            store();
            recorder.setSavePhase(SavePhase::deliveringWebhook());
            std::exception_ptr deliveryError;
            try {
                const QString address = recorder.webhookSettings()->urlString();
                if (!WebhookSettings::isConfiguredAddress(address))
                    throw MurlaneError::invalidConfiguration(
                        QStringLiteral("Configure the HTTPS webhook in Settings, then retry this meeting."));
                WebhookMediaURLs media = co_await cloud.webhookMediaURLs(record, context);
                if (!self)
                    co_return;
                if (SaveSteps::isMixed(media)) {
                    media = co_await SaveSteps::uploadMixedMedia(recorder, record, media, context);
                    if (!self)
                        co_return;
                }
                const WebhookDeliveryService delivery = recorder.webhookDelivery();
                if (SaveSteps::noneIsFileURL(SaveSteps::presentEntries(media)))
                    co_await delivery.deliverJSON(record.payload(), media.screen, media.audio);
                else
                    co_await delivery.deliverMultipart(record.payload(), media.screen, media.audio);
                if (!self)
                    co_return;
                record.webhookDeliveryStatus = WebhookDeliveryStatus::delivered;
                record.webhookErrorMessage.reset();
            } catch (...) {
                deliveryError = std::current_exception();
            }
            if (!self)
                co_return;
            if (deliveryError) {
                const QString reason = text(deliveryError);
                record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
                record.webhookErrorMessage = reason;
                warnings.append(QStringLiteral("Webhook delivery failed: ") + reason);
                webhookFailed = true;
            }
        }

        // Retention: after a delivery the receiver has its hour; otherwise
        // what the call does not keep goes now, unless a failed delivery
        // holds it for a retry or an earlier run already gave it a date.
        if (record.webhookDeliveryStatus == WebhookDeliveryStatus::delivered) {
            const QDateTime due = recorder.now().addSecs(SaveSteps::webhookMediaGraceSeconds);
            if (!preferences.keepScreenRecording && record.hasScreenRecording)
                record.screenDeletionScheduledAt = due;
            if (!preferences.keepAudioRecording && record.hasAudioRecording)
                record.audioDeletionScheduledAt = due;
        }
        record.saveStage = MeetingSaveStage::cleaningUp;
        store();
        recorder.setSavePhase(SavePhase::cleaningUp());
        for (const MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
            const bool screen = kind == MeetingMediaKind::screen;
            bool& inCloud = screen ? record.hasScreenRecording : record.hasAudioRecording;
            const bool kept = screen ? preferences.keepScreenRecording : preferences.keepAudioRecording;
            const bool scheduled =
                (screen ? record.screenDeletionScheduledAt : record.audioDeletionScheduledAt).has_value();
            if (scheduled || kept || webhookFailed || !inCloud)
                continue;
            try {
                co_await cloud.makeStreamingTransport(context)->deleteMedia(record.id, kind);
                if (!self)
                    co_return;
                inCloud = false;
            } catch (...) {
                warnings.append(QStringLiteral("The temporary ") +
                                (screen ? QStringLiteral("screen") : QStringLiteral("audio")) +
                                QStringLiteral(" recording could not be deleted: ") +
                                text(std::current_exception()));
            }
            if (!self)
                co_return;
        }
        co_await cloud.persistMeeting(record.payload(), storesTranscript, record.hasScreenRecording,
                                      record.hasAudioRecording, true, std::nullopt, context);
        if (!self)
            co_return;

        record.saveStatus = MeetingSaveStatus::saved;
        record.saveStage = MeetingSaveStage::complete;
        const QString joined = SaveSteps::joinedWarnings(warnings);
        record.errorMessage = joined.isEmpty() ? std::nullopt : std::optional<QString>(joined);
        record.localScreenPath.reset();
        record.localAudioPath.reset();
        store();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (failure) {
        record.saveStatus = MeetingSaveStatus::failed;
        record.errorMessage = QStringLiteral("Cloud recovery stopped: ") + text(failure);
        record.updatedAt = recorder.now();
        try {
            cloud.saveLocalMeeting(record);
        } catch (...) {
        }
        recorder.setSavePhase(SavePhase::failed(*record.errorMessage));
        recorder.finishProcessing(std::nullopt);
        co_return;
    }
    recorder.setSavePhase(record.errorMessage ? SavePhase::completeWithWarning(*record.errorMessage)
                                              : SavePhase::complete());
    recorder.scheduleDeferredMediaCleanup(record);
    recorder.finishProcessing(record.id);
}

} // namespace murlane
