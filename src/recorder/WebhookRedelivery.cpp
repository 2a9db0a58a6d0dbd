#include "recorder/WebhookRedelivery.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "model/MurlaneError.h"
#include "recorder/MeetingChangeGate.h"
#include "recorder/MeetingSave.h"
#include "recorder/RecorderManager.h"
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
    if (!multipart)
        save.scheduleDeletionAfterDelivery();
    save.store();
    save.recorder.scheduleDeferredMediaCleanup(record);

    const RecordingPathPolicy policy = save.cloud.localLibrary().recordingPathPolicy();
    for (const MeetingMediaKind kind : {MeetingMediaKind::screen, MeetingMediaKind::audio}) {
        const bool screen = kind == MeetingMediaKind::screen;
        if (screen ? preferences.keepScreenRecording : preferences.keepAudioRecording)
            continue;
        std::optional<QString>& localPath = screen ? record.localScreenPath : record.localAudioPath;
        bool& inCloud = screen ? record.hasScreenRecording : record.hasAudioRecording;
        if (localPath) {
            if (policy.allowsExistingFile(*localPath))
                QFile::remove(*localPath);
            localPath.reset();
        }
        if (multipart && inCloud) {
            co_await MeetingSave::deleteFrom(save.cloud, context, record.id, kind);
            save.ensureAlive();
            inCloud = false;
        }
    }
    record.updatedAt = save.now();
    const MeetingPersistOptions copy =
        MeetingSave::copyOf(record, record.saveStatus == MeetingSaveStatus::saved, context);
    co_await save.cloud.persistMeeting(record.payload(), copy);
    save.ensureAlive();
    save.cloud.saveLocalMeeting(record);
}

} // namespace

void WebhookRedelivery::retry(RecordingRun& run, const MeetingRecord& record) {
    RecorderManager& recorder = run.recorder();
    if (record.webhookDeliveryStatus != WebhookDeliveryStatus::failed || !run.isIdle())
        return;
    if (!recorder.webhookSettings()->isConfigured()) {
        run.setLastErrorMessage(
            QStringLiteral("Configure a valid HTTPS webhook in Settings before retrying delivery."));
        return;
    }
    CloudStorageContext context;
    try {
        context = recorder.cloudStorage()->recordingContext(record.storageMode);
    } catch (...) {
        run.setLastErrorMessage(RecorderManager::describe(std::current_exception()));
        return;
    }
    run.setProcessing(true);
    run.setSavePhase(SavePhase::deliveringWebhook());
    run.setLastErrorMessage(std::nullopt);
    recorder.cloudStorage()->setLibraryError(std::nullopt);
    WebhookRedelivery::run(run, record, context);
}

QCoro::Task<> WebhookRedelivery::run(RecordingRun& run, MeetingRecord given, CloudStorageContext context) {
    // What another run (a deferred clean-up) wrote meanwhile is the record
    // this run continues from.
    const std::unique_ptr<MeetingSave> held = co_await MeetingSave::ofStoredMeeting(run, std::move(given));
    if (!held)
        co_return;
    MeetingSave& save = *held;
    MeetingRecord& record = save.record;
    RecorderManager& recorder = run.recorder();
    auto finish = [&](const SavePhase& phase, const std::optional<QString>& message) {
        run.setSavePhase(phase);
        run.setLastErrorMessage(message);
        run.setProcessing(false);
        Q_EMIT recorder.processingComplete();
    };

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
            const QString reason =
                QStringLiteral("Webhook retry could not prepare the retained recording: ") +
                RecorderManager::describe(std::current_exception());
            if (save.alive())
                save.cloud.setLibraryError(reason);
            throw MurlaneError::invalidResponse(reason);
        }
        save.ensureAlive();
        multipart = co_await save.deliverMediaSet(media, context);
    } catch (...) {
        deliveryError = std::current_exception();
    }
    if (!save.alive())
        co_return;
    if (deliveryError) {
        const QString reason = RecorderManager::describe(deliveryError);
        record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        record.webhookErrorMessage = reason;
        save.storeQuietly();
        const QString message = QStringLiteral("The meeting is safe, but webhook delivery failed: ") + reason;
        finish(SavePhase::completeWithWarning(message), message);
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
        record.webhookDeliveryStatus = WebhookDeliveryStatus::delivered;
        record.webhookErrorMessage.reset();
        save.scheduleDeletionAfterDelivery(true);
        save.storeQuietly();
        recorder.scheduleDeferredMediaCleanup(record);
        const QString message =
            QStringLiteral("The webhook received the meeting, but Murlane could not finish cleanup: ") +
            RecorderManager::describe(cleanupError);
        finish(SavePhase::completeWithWarning(message), message);
        co_return;
    }
    recorder.scheduleDeferredMediaCleanup(record);
    finish(SavePhase::complete(), std::nullopt);
}

} // namespace murlane
