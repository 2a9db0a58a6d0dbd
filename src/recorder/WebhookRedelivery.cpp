#include "recorder/WebhookRedelivery.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/MediaStreamingTransport.h"
#include "model/MurlaneError.h"
#include "recorder/MeetingChangeGate.h"
#include "recorder/RecorderManager.h"
#include "recorder/SaveSteps.h"
#include "services/WebhookDeliveryService.h"
#include "services/WebhookSettings.h"

#include <QFile>
#include <QPointer>

namespace murlane {

namespace {

QString text(std::exception_ptr error) {
    return RecorderManager::describe(std::move(error));
}

} // namespace

void WebhookRedelivery::retry(RecorderManager& recorder, const MeetingRecord& record) {
    if (record.webhookDeliveryStatus != WebhookDeliveryStatus::failed || !recorder.isIdle())
        return;
    if (!recorder.webhookSettings()->isConfigured()) {
        recorder.setLastErrorMessage(
            QStringLiteral("Configure a valid HTTPS webhook in Settings before retrying delivery."));
        return;
    }
    CloudStorageContext context;
    try {
        context = recorder.cloudStorage()->recordingContext(record.storageMode);
    } catch (...) {
        recorder.setLastErrorMessage(text(std::current_exception()));
        return;
    }
    recorder.setProcessing(true);
    recorder.setSavePhase(SavePhase::deliveringWebhook());
    recorder.setLastErrorMessage(std::nullopt);
    recorder.cloudStorage()->setLibraryError(std::nullopt);
    run(recorder, record, context);
}

QCoro::Task<> WebhookRedelivery::run(RecorderManager& recorder, MeetingRecord given,
                                     CloudStorageContext context) {
    const QPointer<RecorderManager> self(&recorder);
    CloudStorageManager& cloud = *recorder.cloudStorage();
    const MeetingChangeGate::Hold hold = co_await recorder.meetingChanges().hold(given.id);
    if (!self)
        co_return;
    MeetingRecord record = cloud.meeting(given.id).value_or(given);
    const CallPreferences preferences = record.preferences;
    auto storeQuietly = [&] {
        record.updatedAt = recorder.now();
        try {
            cloud.saveLocalMeeting(record);
        } catch (...) {
        }
    };
    auto finish = [&](const SavePhase& phase, const std::optional<QString>& message) {
        recorder.setSavePhase(phase);
        recorder.setLastErrorMessage(message);
        recorder.setProcessing(false);
        Q_EMIT recorder.processingComplete();
    };

    record.webhookDeliveryStatus = WebhookDeliveryStatus::pending;
    record.webhookErrorMessage.reset();
    storeQuietly();

    // The delivery.
    bool multipart = false;
    std::exception_ptr deliveryError;
    try {
        WebhookMediaURLs media;
        try {
            media = co_await cloud.webhookMediaURLs(record, context);
        } catch (...) {
            const QString reason =
                QStringLiteral("Webhook retry could not prepare the retained recording: ") +
                text(std::current_exception());
            if (self)
                cloud.setLibraryError(reason);
            throw MurlaneError::invalidResponse(reason);
        }
        if (!self)
            co_return;
        if (SaveSteps::isMixed(media)) {
            media = co_await SaveSteps::uploadMixedMedia(recorder, record, media, context);
            if (!self)
                co_return;
        }
        multipart = !SaveSteps::noneIsFileURL(SaveSteps::presentEntries(media));
        const WebhookDeliveryService delivery = recorder.webhookDelivery();
        if (multipart)
            co_await delivery.deliverMultipart(record.payload(), media.screen, media.audio);
        else
            co_await delivery.deliverJSON(record.payload(), media.screen, media.audio);
    } catch (...) {
        deliveryError = std::current_exception();
    }
    if (!self)
        co_return;
    if (deliveryError) {
        const QString reason = text(deliveryError);
        record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        record.webhookErrorMessage = reason;
        storeQuietly();
        const QString message = QStringLiteral("The meeting is safe, but webhook delivery failed: ") + reason;
        finish(SavePhase::completeWithWarning(message), message);
        co_return;
    }

    // The webhook has the meeting: retention.
    std::exception_ptr cleanupError;
    try {
        record.webhookDeliveryStatus = WebhookDeliveryStatus::delivered;
        record.webhookErrorMessage.reset();
        if (!multipart) {
            // The links live an hour; the media stay a little longer.
            const QDateTime due = recorder.now().addSecs(SaveSteps::webhookMediaGraceSeconds);
            if (!preferences.keepScreenRecording && record.hasScreenRecording)
                record.screenDeletionScheduledAt = due;
            if (!preferences.keepAudioRecording && record.hasAudioRecording)
                record.audioDeletionScheduledAt = due;
        }
        record.updatedAt = recorder.now();
        cloud.saveLocalMeeting(record);
        recorder.scheduleDeferredMediaCleanup(record);

        const RecordingPathPolicy policy = cloud.localLibrary().recordingPathPolicy();
        auto retain = [&](bool keep, std::optional<QString>& localPath, bool& inCloud,
                          MeetingMediaKind kind) -> QCoro::Task<> {
            if (keep)
                co_return;
            // A path from a meeting file is removed only inside the
            // recordings folder, never anywhere else it might point.
            if (localPath) {
                if (policy.allowsExistingFile(*localPath))
                    QFile::remove(*localPath);
                localPath.reset();
            }
            if (multipart && inCloud) {
                co_await cloud.makeStreamingTransport(context)->deleteMedia(record.id, kind);
                inCloud = false;
            }
        };
        co_await retain(preferences.keepScreenRecording, record.localScreenPath, record.hasScreenRecording,
                        MeetingMediaKind::screen);
        if (!self)
            co_return;
        co_await retain(preferences.keepAudioRecording, record.localAudioPath, record.hasAudioRecording,
                        MeetingMediaKind::audio);
        if (!self)
            co_return;
        record.updatedAt = recorder.now();
        co_await cloud.persistMeeting(record.payload(), preferences.storeTranscriptInCloud,
                                      record.hasScreenRecording, record.hasAudioRecording,
                                      record.saveStatus == MeetingSaveStatus::saved, std::nullopt, context);
        if (!self)
            co_return;
        cloud.saveLocalMeeting(record);
    } catch (...) {
        cleanupError = std::current_exception();
    }
    if (!self)
        co_return;
    if (cleanupError) {
        record.webhookDeliveryStatus = WebhookDeliveryStatus::delivered;
        record.webhookErrorMessage.reset();
        const QDateTime due = recorder.now().addSecs(SaveSteps::webhookMediaGraceSeconds);
        if (!preferences.keepScreenRecording && record.hasScreenRecording &&
            !record.screenDeletionScheduledAt)
            record.screenDeletionScheduledAt = due;
        if (!preferences.keepAudioRecording && record.hasAudioRecording && !record.audioDeletionScheduledAt)
            record.audioDeletionScheduledAt = due;
        storeQuietly();
        recorder.scheduleDeferredMediaCleanup(record);
        const QString message =
            QStringLiteral("The webhook received the meeting, but Murlane could not finish cleanup: ") +
            text(cleanupError);
        finish(SavePhase::completeWithWarning(message), message);
        co_return;
    }
    recorder.scheduleDeferredMediaCleanup(record);
    finish(SavePhase::complete(), std::nullopt);
}

} // namespace murlane
