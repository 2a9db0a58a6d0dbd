#include "recorder/MeetingSave.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "recorder/RecorderManager.h"
#include "recorder/RecordingRun.h"
#include "recorder/SaveSteps.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookDeliveryService.h"

namespace murlane {

MeetingSave::MeetingSave(RecordingRun& run, MeetingRecord record)
    : run(run)
    , recorder(run.recorder())
    , cloud(*recorder.cloudStorage())
    , transcription(*recorder.transcriptionManager())
    , record(std::move(record))
    , m_self(&run)
    , m_clock(recorder.clock()) {}

MeetingSave::MeetingSave(RecordingRun& run, const QUuid& pendingMeetingID)
    : MeetingSave(run, MeetingRecord()) {
    record =
        cloud.meeting(pendingMeetingID).value_or(SaveSteps::makeMeetingRecord(run, pendingMeetingID, now()));
}

QCoro::Task<std::unique_ptr<MeetingSave>> MeetingSave::ofStoredMeeting(RecordingRun& run,
                                                                       MeetingRecord given) {
    const QPointer<RecordingRun> self(&run);
    RecorderManager& recorder = run.recorder();
    MeetingChangeGate::Hold hold = co_await recorder.meetingChanges().hold(given.id);
    if (!self)
        co_return std::unique_ptr<MeetingSave>();
    auto save =
        std::make_unique<MeetingSave>(run, recorder.cloudStorage()->meeting(given.id).value_or(given));
    save->hold = std::move(hold);
    co_return save;
}

void MeetingSave::ensureAlive() const {
    if (!alive())
        throw Gone{};
}

void MeetingSave::store() {
    record.updatedAt = now();
    cloud.saveLocalMeeting(record);
}

void MeetingSave::storeQuietly() {
    try {
        store();
    } catch (...) {
        // The caller's message is shown all the same; the library keeps its
        // last state.
    }
}

void MeetingSave::enter(MeetingSaveStage stage) {
    record.saveStage = stage;
    store();
}

QCoro::Task<MeetingSave::Transcription> MeetingSave::transcribeRemote(QCoro::Task<RemoteMediaAccess> link) {
    std::exception_ptr error;
    try {
        const RemoteMediaAccess access = co_await std::move(link);
        ensureAlive();
        co_await transcription.transcribeRemote(access.url);
    } catch (...) {
        error = std::current_exception();
    }
    ensureAlive();
    if (error)
        warnings.append(QStringLiteral("Transcription failed: ") + RecorderManager::describe(error));
    co_return Transcription{error};
}

QCoro::Task<MeetingInsights> MeetingSave::analyse(QCoro::Task<MeetingInsights> request, Analysis analysis) {
    MeetingInsights insights;
    std::exception_ptr error;
    try {
        insights = co_await std::move(request);
    } catch (...) {
        error = std::current_exception();
    }
    ensureAlive();
    if (error) {
        if (analysis.warnWhenFailed)
            warnings.append(QStringLiteral("Meeting analysis failed: ") + RecorderManager::describe(error));
        co_return analysis.fallback;
    }
    insights.participants = SaveSteps::mergedParticipants(analysis.knownParticipants, insights.participants);
    transcription.setInsights(insights);
    co_return insights;
}

void MeetingSave::startWebhookDelivery() {
    run.setSavePhase(SavePhase::deliveringWebhook());
    SaveSteps::markDeliveringWebhook(record);
    store();
}

QCoro::Task<bool> MeetingSave::finishWebhookDelivery(QCoro::Task<> delivery, QString failurePrefix) {
    std::exception_ptr error;
    try {
        co_await std::move(delivery);
    } catch (...) {
        error = std::current_exception();
    }
    ensureAlive();
    if (!error) {
        record.webhookDeliveryStatus = WebhookDeliveryStatus::delivered;
        co_return true;
    }
    const QString reason = RecorderManager::describe(error);
    record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
    record.webhookErrorMessage = reason;
    warnings.append(failurePrefix + reason);
    co_return false;
}

QCoro::Task<bool> MeetingSave::deliverMediaSet(WebhookMediaURLs media, CloudStorageContext context) {
    if (SaveSteps::isMixed(media)) {
        media = co_await SaveSteps::uploadMixedMedia(recorder, record, media, context);
        ensureAlive();
    }
    const bool multipart = !SaveSteps::noneIsFileURL(SaveSteps::presentEntries(media));
    const WebhookDeliveryService delivery = recorder.webhookDelivery();
    if (multipart)
        co_await delivery.deliverMultipart(record.payload(), media.screen, media.audio);
    else
        co_await delivery.deliverJSON(record.payload(), media.screen, media.audio);
    ensureAlive();
    co_return multipart;
}

void MeetingSave::scheduleDeletionAfterDelivery(bool keepEarlier) {
    const QDateTime due = now().addSecs(SaveSteps::webhookMediaGraceSeconds);
    const CallPreferences& preferences = record.preferences;
    if (!preferences.keepScreenRecording && record.hasScreenRecording &&
        !(keepEarlier && record.screenDeletionScheduledAt))
        record.screenDeletionScheduledAt = due;
    if (!preferences.keepAudioRecording && record.hasAudioRecording &&
        !(keepEarlier && record.audioDeletionScheduledAt))
        record.audioDeletionScheduledAt = due;
}

QCoro::Task<bool> MeetingSave::deleteTemporary(MeetingMediaKind kind, QCoro::Task<> removal) {
    std::exception_ptr error;
    try {
        co_await std::move(removal);
    } catch (...) {
        error = std::current_exception();
    }
    ensureAlive();
    if (!error)
        co_return true;
    const QString name =
        kind == MeetingMediaKind::screen ? QStringLiteral("screen") : QStringLiteral("audio");
    warnings.append(QStringLiteral("The temporary ") + name +
                    QStringLiteral(" recording could not be deleted: ") + RecorderManager::describe(error));
    co_return false;
}

MeetingPersistOptions MeetingSave::copyOf(const MeetingRecord& record, bool isComplete,
                                          const CloudStorageContext& context) {
    return {.storesTranscript = record.preferences.storeTranscriptInCloud,
            .hasScreenRecording = record.hasScreenRecording,
            .hasAudioRecording = record.hasAudioRecording,
            .isComplete = isComplete,
            .context = context};
}

QCoro::Task<RemoteMediaAccess> MeetingSave::linkTo(CloudStorageManager& cloud, CloudStorageContext context,
                                                   QUuid meetingID, MeetingMediaKind kind) {
    const std::shared_ptr<MediaStreamingTransport> transport = cloud.makeStreamingTransport(context);
    co_return co_await transport->mediaAccess(meetingID, kind, SaveSteps::linkLifetimeSeconds);
}

QCoro::Task<> MeetingSave::deleteFrom(CloudStorageManager& cloud, CloudStorageContext context,
                                      QUuid meetingID, MeetingMediaKind kind) {
    const std::shared_ptr<MediaStreamingTransport> transport = cloud.makeStreamingTransport(context);
    co_await transport->deleteMedia(meetingID, kind);
}

} // namespace murlane
