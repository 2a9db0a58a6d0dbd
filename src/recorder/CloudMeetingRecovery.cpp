#include "recorder/CloudMeetingRecovery.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "core/UserReadableError.h"
#include "model/MurlaneError.h"
#include "recorder/MeetingSave.h"
#include "recorder/RecorderLogging.h"
#include "recorder/RecordingRun.h"
#include "recorder/SaveSteps.h"
#include "recorder/TranscriptCheck.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookDeliveryService.h"
#include "services/WebhookSettings.h"

#include <QPointer>

namespace murlane {

namespace {

// Meeting memory counts when it says something beyond a title and names.
bool hasInsights(const MeetingInsights& insights) {
    return !insights.summary.isEmpty() || !insights.actionItems.isEmpty() || !insights.decisions.isEmpty();
}

// The transcript this run goes on with: the record's own when it has one,
// else one made again from an uploaded recording when the call stores it or
// the meeting memory still needs it.
QCoro::Task<QString> transcribeWhereMissing(MeetingSave& save, CloudStorageContext context) {
    const MeetingRecord& record = save.record;
    const bool storesTranscript = record.preferences.storeTranscriptInCloud;
    const bool transcriptPresent = record.transcript && !record.transcript->trimmed().isEmpty();
    std::exception_ptr transcriptionError;
    if ((record.hasAudioRecording || record.hasScreenRecording) && !transcriptPresent &&
        (storesTranscript || !hasInsights(record.insights))) {
        const MeetingMediaKind kind =
            record.hasAudioRecording ? MeetingMediaKind::audio : MeetingMediaKind::screen;
        QCoro::Task<RemoteMediaAccess> link = MeetingSave::linkTo(save.cloud, context, record.id, kind);
        transcriptionError = (co_await save.transcribeRemote(std::move(link))).error;
    }
    QString checked = save.transcription.transcriptText();
    if (checked.isEmpty())
        checked = record.transcript.value_or(QString());
    co_return validatedTranscript(checked, storesTranscript, transcriptionError);
}

// The webhook with the media set the record has now, once Settings hold a
// usable address.
QCoro::Task<> deliverStoredMedia(MeetingSave& save, CloudStorageContext context) {
    const QString address = save.services.webhookSettings.urlString();
    if (!WebhookSettings::isConfiguredAddress(address))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Configure the HTTPS webhook in Settings, then retry this meeting."));
    const WebhookMediaURLs media = co_await save.cloud.webhookMediaURLs(save.record, context);
    save.ensureAlive();
    co_await save.deliverMediaSet(media, context);
}

// The record's cloud copy, with what the record holds.
QCoro::Task<> persist(MeetingSave& save, CloudStorageContext context, bool isComplete) {
    const MeetingRecord& record = save.record;
    const MeetingPersistOptions copy = MeetingSave::copyOf(record, isComplete, context);
    co_await save.cloud.persistMeeting(record.payload(), copy);
    save.ensureAlive();
}

// Retention: after a delivery the receiver has its hour; otherwise what the
// call does not keep goes now, unless a failed delivery holds it for a retry
// or an earlier run already gave it a date.
QCoro::Task<> applyRetention(MeetingSave& save, CloudStorageContext context) {
    MeetingRecord& record = save.record;
    const bool webhookFailed =
        record.preferences.sendToWebhook && record.webhookDeliveryStatus == WebhookDeliveryStatus::failed;
    if (record.webhookDeliveryStatus == WebhookDeliveryStatus::delivered)
        save.scheduleDeletionAfterDelivery();
    save.enter(MeetingSaveStage::cleaningUp, SavePhase::cleaningUp());
    for (const MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
        const bool screen = kind == MeetingMediaKind::screen;
        bool& inCloud = screen ? record.hasScreenRecording : record.hasAudioRecording;
        const bool kept =
            screen ? record.preferences.keepScreenRecording : record.preferences.keepAudioRecording;
        const bool scheduled =
            (screen ? record.screenDeletionScheduledAt : record.audioDeletionScheduledAt).has_value();
        if (scheduled || kept || webhookFailed || !inCloud)
            continue;
        QCoro::Task<> removal = MeetingSave::deleteFrom(save.cloud, context, record.id, kind);
        if (co_await save.deleteTemporary(kind, std::move(removal)))
            inCloud = false;
    }
}

} // namespace

QCoro::Task<> CloudMeetingRecovery::run(RecordingRun& run, SaveServices services, MeetingRecord given) {
    // What another run (a deferred clean-up) wrote meanwhile is the record
    // this run continues from.
    const std::unique_ptr<MeetingSave> held =
        co_await MeetingSave::ofStoredMeeting(std::move(services), run.progress(), std::move(given));
    if (!held)
        co_return;
    MeetingSave& save = *held;
    MeetingRecord& record = save.record;

    if (!run.pending().storageContext) {
        record.errorMessage = QStringLiteral("The cloud recording context is unavailable.");
        qCInfo(lcRecorder).noquote() << "Save failed:" << *record.errorMessage;
        save.storeQuietly();
        run.finishProcessing(std::nullopt);
        co_return;
    }
    const CloudStorageContext context = *run.pending().storageContext;
    std::exception_ptr failure;

    // The panel shows how this save goes, as it does for a recording's own
    // save: a failure of the earlier attempt must not stay beside the notes
    // this run produces.
    try {
        record.saveStatus = MeetingSaveStatus::processing;
        record.errorMessage.reset();
        save.enter(MeetingSaveStage::transcribing, SavePhase::transcribing());
        const QString transcript = co_await transcribeWhereMissing(save, context);
        const bool storesTranscript = record.preferences.storeTranscriptInCloud;
        record.transcript = storesTranscript ? std::optional<QString>(transcript) : std::nullopt;
        save.enter(MeetingSaveStage::analyzing, SavePhase::analyzing());

        if (hasInsights(record.insights)) {
            save.transcription.setInsights(record.insights);
        } else if (!transcript.isEmpty()) {
            MeetingSave::Analysis analysis;
            analysis.knownParticipants = record.insights.participants;
            analysis.fallback = record.insights;
            QCoro::Task<MeetingInsights> request =
                save.transcription.generateMeetingMemory(transcript, record.callTitle);
            record.insights = co_await save.analyse(std::move(request), analysis);
        }

        save.enter(MeetingSaveStage::storingMetadata, SavePhase::uploading());
        co_await persist(save, context, false);

        if (record.preferences.sendToWebhook &&
            record.webhookDeliveryStatus != WebhookDeliveryStatus::delivered) {
            save.startWebhookDelivery();
            QCoro::Task<> delivery = deliverStoredMedia(save, context);
            co_await save.finishWebhookDelivery(std::move(delivery),
                                                QStringLiteral("Webhook delivery failed: "));
        }

        co_await applyRetention(save, context);
        co_await persist(save, context, true);

        record.saveStatus = MeetingSaveStatus::saved;
        const QString joined = SaveSteps::joinedWarnings(save.warnings);
        record.errorMessage = joined.isEmpty() ? std::nullopt : std::optional<QString>(joined);
        record.localScreenPath.reset();
        record.localAudioPath.reset();
        save.enter(MeetingSaveStage::complete);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!save.alive())
        co_return;

    if (failure) {
        record.saveStatus = MeetingSaveStatus::failed;
        record.errorMessage = QStringLiteral("Cloud recovery stopped: ") + userReadableText(failure);
        save.storeQuietly();
        run.setSavePhase(SavePhase::failed(*record.errorMessage));
        run.finishProcessing(std::nullopt);
        co_return;
    }
    run.setSavePhase(record.errorMessage ? SavePhase::completeWithWarning(*record.errorMessage)
                                         : SavePhase::complete());
    save.services.scheduleCleanup(record);
    run.finishProcessing(record.id);
}

} // namespace murlane
