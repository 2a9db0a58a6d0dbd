/*
 * Runs the stages of a save around one record kept in memory. A stage awaits its request, calls
 * ensureAlive() before it changes the record, and turns a failed transcription, analysis, delivery
 * or deletion into a warning instead of an exception. Stages that only change the record leave
 * writing it to the caller. Errors from deliverMediaSet() and the upload under it are thrown, so
 * its task can be handed to finishWebhookDelivery(), which records the outcome.
 */
#include "recorder/MeetingSave.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "core/UserReadableError.h"
#include "recorder/SaveSteps.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookDeliveryService.h"
#include "upload/RecordingFileUploader.h"

namespace murlane {

// The references are taken from the member because the parameter of the same name has already been
// moved from. This relies on `services` being declared before them in the class.
MeetingSave::MeetingSave(SaveServices services, SaveProgress progress, MeetingRecord record)
    : services(std::move(services))
    , cloud(this->services.cloud)
    , transcription(this->services.transcription)
    , record(std::move(record))
    , m_progress(std::move(progress)) {}

QCoro::Task<std::unique_ptr<MeetingSave>>
MeetingSave::ofStoredMeeting(SaveServices services, SaveProgress progress, MeetingRecord given) {
    const QPointer<QObject> owner = progress.owner;
    const QPointer<MeetingChangeGate> gate = services.meetingChanges;
    if (!owner || !gate)
        co_return std::unique_ptr<MeetingSave>();
    MeetingChangeGate::Hold hold = co_await gate->hold(given.id);
    // Returning here drops the local hold, which frees the meeting for the next waiter.
    if (!owner)
        co_return std::unique_ptr<MeetingSave>();
    // Read only after the wait: the record passed in may be older than what the previous holder
    // wrote. It is used only when the library has no record of the meeting.
    const std::optional<MeetingRecord> stored = services.cloud.meeting(given.id);
    auto save =
        std::make_unique<MeetingSave>(std::move(services), std::move(progress), stored.value_or(given));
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

// The phase goes out before the write, so the panel shows it even when store() throws.
void MeetingSave::enter(MeetingSaveStage stage, const SavePhase& phase) {
    publish(phase);
    enter(stage);
}

void MeetingSave::publish(const SavePhase& phase) {
    if (m_progress.publish)
        m_progress.publish(phase);
}

// Returns the failure instead of throwing it, so the caller can go on and judge the transcript
// itself. A Gone thrown inside the try is caught there as well, but the check after it throws
// again, so a vanished run never becomes a warning.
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
        warnings.append(QStringLiteral("Transcription failed: ") + userReadableText(error));
    co_return Transcription{error};
}

// On failure the fallback is returned as it is: the known names are not merged into it and the
// transcription's insights are not set here.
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
            warnings.append(QStringLiteral("Meeting analysis failed: ") + userReadableText(error));
        co_return analysis.fallback;
    }
    insights.participants = SaveSteps::mergedParticipants(analysis.knownParticipants, insights.participants);
    transcription.setInsights(insights);
    co_return insights;
}

void MeetingSave::startWebhookDelivery() {
    publish(SavePhase::deliveringWebhook());
    SaveSteps::markDeliveringWebhook(record);
    store();
}

// Sets the outcome in memory only; the caller has to store the record afterwards. A failed
// delivery gives false, so the only exception this check lets out is Gone.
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
    const QString reason = userReadableText(error);
    record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
    record.webhookErrorMessage = reason;
    warnings.append(failurePrefix + reason);
    co_return false;
}

QCoro::Task<bool> MeetingSave::deliverMediaSet(WebhookMediaURLs media, CloudStorageContext context) {
    if (SaveSteps::isMixed(media)) {
        media = co_await uploadMixedMedia(media, context);
        ensureAlive();
    }
    // Decided after a mixed set has been exchanged. A local screen file beside an audio link
    // normally comes back as two links and goes as JSON, while a set of local files alone skips
    // the exchange and goes as multipart.
    const bool multipart = !SaveSteps::noneIsFileURL(SaveSteps::presentEntries(media));
    const WebhookDeliveryService delivery = services.webhookDelivery();
    if (multipart)
        co_await delivery.deliverMultipart(record.payload(), media.screen, media.audio);
    else
        co_await delivery.deliverJSON(record.payload(), media.screen, media.audio);
    ensureAlive();
    co_return multipart;
}

// Both recordings share one due time. If the call keeps audio but not the screen, only the screen
// gets a date. A second delivery moves that date later unless `keepEarlier` is set. The dates take
// effect in the library once the caller stores the record.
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

// Leaves the record's recording flags and deletion dates alone; the caller updates them from the
// result.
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
                    QStringLiteral(" recording could not be deleted: ") + userReadableText(error));
    co_return false;
}

QCoro::Task<WebhookMediaURLs> MeetingSave::uploadMixedMedia(WebhookMediaURLs media,
                                                            CloudStorageContext context) {
    // Only local files are uploaded; an entry that is already a link becomes nullopt here and its
    // recording flag stays as it was.
    const std::optional<QString> screenFile = media.screen && media.screen->isLocalFile()
                                                  ? std::optional(media.screen->toLocalFile())
                                                  : std::nullopt;
    const std::optional<QString> audioFile =
        media.audio && media.audio->isLocalFile() ? std::optional(media.audio->toLocalFile()) : std::nullopt;
    RecordingFileUploader uploader = services.fileUploader();
    co_await uploader.uploadLocalMedia(record.id, screenFile, audioFile, context);
    ensureAlive();
    // Set only once the upload has succeeded, and before the cloud copy is written, because
    // copyOf() reads these flags.
    if (screenFile)
        record.hasScreenRecording = true;
    if (audioFile)
        record.hasAudioRecording = true;
    co_await cloud.persistMeeting(record.payload(), copyOf(record, false, context));
    ensureAlive();
    WebhookMediaURLs fresh = co_await cloud.webhookMediaURLs(record, context);
    ensureAlive();
    // The lookup prefers a local file while it exists; the receiver gets the
    // uploaded copy instead, so the delivery needs no multipart body.
    const std::shared_ptr<MediaStreamingTransport> transport = cloud.makeStreamingTransport(context);
    // Capturing by reference works because each link is awaited in this function, whose frame
    // keeps the record and the transport until then.
    const auto linkOf = [&](MeetingMediaKind kind) {
        return transport->mediaAccess(record.id, kind, SaveSteps::linkLifetimeSeconds);
    };
    // A local file whose recording is not flagged as uploaded stays in the set, which makes
    // deliverMediaSet() choose multipart.
    if (fresh.screen && fresh.screen->isLocalFile() && record.hasScreenRecording)
        fresh.screen = (co_await linkOf(MeetingMediaKind::screen)).url;
    if (fresh.audio && fresh.audio->isLocalFile() && record.hasAudioRecording)
        fresh.audio = (co_await linkOf(MeetingMediaKind::audio)).url;
    co_return fresh;
}

// Reads the flags at the moment of the call, so a change to them must come first to reach the
// cloud copy.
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
    // Awaited here rather than returning the inner task, so the local transport lives until the
    // link has arrived. The manager is used only before this wait.
    co_return co_await transport->mediaAccess(meetingID, kind, SaveSteps::linkLifetimeSeconds);
}

QCoro::Task<> MeetingSave::deleteFrom(CloudStorageManager& cloud, CloudStorageContext context,
                                      QUuid meetingID, MeetingMediaKind kind) {
    const std::shared_ptr<MediaStreamingTransport> transport = cloud.makeStreamingTransport(context);
    co_await transport->deleteMedia(meetingID, kind);
}

} // namespace murlane
