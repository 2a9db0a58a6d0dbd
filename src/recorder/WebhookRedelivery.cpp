/*
 * Sends a stored meeting to the webhook again after a failed delivery, then removes the recordings
 * its preferences do not keep. The checks that can refuse run at once and leave the run as it was
 * apart from an error message; only then is the run marked as processing and the coroutine
 * started. That coroutine delivers first and applies retention only after a success, so a failed
 * delivery leaves the media for another try. A clean-up that fails is reported as a warning and
 * does not turn the delivery back into a failure. Since the run may go away during a wait, its
 * liveness is checked before work continues.
 */
#include "recorder/WebhookRedelivery.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "core/UserReadableError.h"
#include "model/MurlaneError.h"
#include "recorder/MeetingSave.h"
#include "recorder/RecordingRun.h"
#include "recorder/SaveSteps.h"
#include "services/WebhookDeliveryService.h"
#include "services/WebhookSettings.h"

#include <QFile>
#include <QPointer>

namespace murlane {

namespace {

// What the call does not keep goes once the webhook has the meeting: links
// leave the media for the receiver's hour; after a multipart form the files
// themselves went, so the local copies and the cloud's go now. A path from a
// meeting file is removed only inside the recordings folder.
QCoro::Task<> applyRetention(MeetingSave& save, CloudStorageContext context, bool multipart) {
    MeetingRecord& record = save.record;
    const CallPreferences preferences = record.preferences;
    record.webhookDeliveryStatus = WebhookDeliveryStatus::delivered;
    record.webhookErrorMessage.reset();
    // Links need the media to stay until the receiver has fetched them, so deletion is put off; a
    // form already carried the files.
    if (!multipart)
        save.scheduleDeletionAfterDelivery();
    // Stored before anything is removed, so the delivered status is on record even if a later step
    // throws.
    save.store();
    save.services.scheduleCleanup(record);

    const RecordingPathPolicy policy = save.cloud.localLibrary().recordingPathPolicy();
    for (const MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
        const bool screen = kind == MeetingMediaKind::screen;
        if (screen ? preferences.keepScreenRecording : preferences.keepAudioRecording)
            continue;
        std::optional<QString>& localPath = screen ? record.localScreenPath : record.localAudioPath;
        bool& inCloud = screen ? record.hasScreenRecording : record.hasAudioRecording;
        if (localPath) {
            // The path is forgotten even when the policy refuses the file, which then stays on
            // disk.
            if (policy.allowsExistingFile(*localPath))
                QFile::remove(*localPath);
            localPath.reset();
        }
        if (multipart && inCloud) {
            // The flag is cleared only after the deletion returns, so a failed one leaves the
            // record still naming the cloud copy. The exception also skips the remaining kind and
            // the update of the cloud record.
            co_await MeetingSave::deleteFrom(save.cloud, context, record.id, kind);
            save.ensureAlive();
            inCloud = false;
        }
    }
    record.updatedAt = save.now();
    // The retry is admitted by webhook status alone, so the meeting's own save may not have ended
    // as saved; the copy follows the status the record really has.
    const MeetingPersistOptions copy =
        MeetingSave::copyOf(record, record.saveStatus == MeetingSaveStatus::saved, context);
    co_await save.cloud.persistMeeting(record.payload(), copy);
    save.ensureAlive();
    save.cloud.saveLocalMeeting(record);
}

} // namespace

void WebhookRedelivery::retry(RecordingRun& run, const SaveServices& services, const MeetingRecord& record) {
    // A pending or delivered record, or a busy run, is ignored without a message.
    if (record.webhookDeliveryStatus != WebhookDeliveryStatus::failed || !run.isIdle())
        return;
    if (!services.webhookSettings.isConfigured()) {
        run.setLastErrorMessage(
            QStringLiteral("Configure a valid HTTPS webhook in Settings before retrying delivery."));
        return;
    }
    CloudStorageContext context;
    try {
        // Resolved from the mode the meeting was stored with, and before processing is published,
        // so a failure here has no processing state to undo.
        context = services.cloud.recordingContext(record.storageMode);
    } catch (...) {
        run.setLastErrorMessage(userReadableText(std::current_exception()));
        return;
    }
    run.setProcessing(true);
    run.setSavePhase(SavePhase::deliveringWebhook());
    run.setLastErrorMessage(std::nullopt);
    services.cloud.setLibraryError(std::nullopt);
    // The task is not awaited, so the coroutine takes the services, record and context by value:
    // they must outlast this call.
    WebhookRedelivery::run(run, services, record, context);
}

QCoro::Task<> WebhookRedelivery::run(RecordingRun& run, SaveServices services, MeetingRecord given,
                                     CloudStorageContext context) {
    // What another run (a deferred clean-up) wrote meanwhile is the record
    // this run continues from.
    const std::unique_ptr<MeetingSave> held =
        co_await MeetingSave::ofStoredMeeting(std::move(services), run.progress(), std::move(given));
    if (!held)
        co_return;
    MeetingSave& save = *held;
    MeetingRecord& record = save.record;

    // Only a failed status is accepted by retry, so a record marked pending cannot start a second
    // delivery.
    record.webhookDeliveryStatus = WebhookDeliveryStatus::pending;
    record.webhookErrorMessage.reset();
    save.storeQuietly();

    // The delivery.
    bool multipart = false;
    std::exception_ptr deliveryError;
    try {
        WebhookMediaURLs media;
        try {
            media = co_await save.cloud.webhookMediaURLs(record, context);
        } catch (...) {
            // A failure to prepare the media gets its own wording and is also shown in the
            // library; thrown on, it reaches the outer handler and ends like any failed delivery.
            const QString reason =
                QStringLiteral("Webhook retry could not prepare the retained recording: ") +
                userReadableText(std::current_exception());
            if (save.alive())
                save.cloud.setLibraryError(reason);
            throw MurlaneError::invalidResponse(reason);
        }
        save.ensureAlive();
        // The result tells whether the files went as a form, which decides below between deleting
        // the cloud media now and scheduling it.
        multipart = co_await save.deliverMediaSet(media, context);
    } catch (...) {
        deliveryError = std::current_exception();
    }
    if (!save.alive())
        co_return;
    if (deliveryError) {
        const QString reason = userReadableText(deliveryError);
        // Back to failed, the status that lets the user retry again. The record keeps the bare
        // reason; the longer sentence is for the run alone.
        record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        record.webhookErrorMessage = reason;
        save.storeQuietly();
        const QString message = QStringLiteral("The meeting is safe, but webhook delivery failed: ") + reason;
        run.endProcessing(SavePhase::completeWithWarning(message), message);
        co_return;
    }

    // The webhook has the meeting: retention.
    std::exception_ptr cleanupError;
    try {
        co_await applyRetention(save, context, multipart);
    } catch (...) {
        cleanupError = std::current_exception();
    }
    if (!save.alive())
        co_return;
    if (cleanupError) {
        // The receiver already has the meeting: marking it failed would invite a second delivery.
        record.webhookDeliveryStatus = WebhookDeliveryStatus::delivered;
        record.webhookErrorMessage.reset();
        // Called after a form as well, because its immediate removal may have stopped partway and
        // left media behind.
        save.scheduleDeletionAfterDelivery(true);
        save.storeQuietly();
        save.services.scheduleCleanup(record);
        const QString message =
            QStringLiteral("The webhook received the meeting, but Murlane could not finish cleanup: ") +
            userReadableText(cleanupError);
        run.endProcessing(SavePhase::completeWithWarning(message), message);
        co_return;
    }
    // Retention may have changed the record since its first scheduling, so the clean-up is started
    // again from the final one.
    save.services.scheduleCleanup(record);
    run.endProcessing(SavePhase::complete(), std::nullopt);
}

} // namespace murlane
