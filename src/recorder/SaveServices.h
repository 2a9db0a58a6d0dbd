#pragma once

#include "core/Clock.h"
#include "core/Sleeper.h"
#include "model/SavePhase.h"
#include "recorder/MeetingChangeGate.h"
#include "services/WebhookDeliveryService.h"
#include "upload/RecordingFileUploader.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>

namespace murlane {

class CloudStorageManager;
class MediaStreamingUploadJournal;
class TranscriptionManager;
class WebhookSettings;
struct MeetingRecord;

// What the saves of a meeting work with, and nothing more: the storage they
// write the record to, the transcription, the webhook, the upload journal
// (and the copies of recordings waiting beside it), the clock every record
// is dated by (and how a waiting clean-up waits on it), the gate that lets
// one piece of work at a time change a meeting, and the one thing a save
// asks beyond itself: that recordings kept for a webhook's receiver wait
// for their clean-up. The recorder makes them from the program's services;
// a run and each of its saves receive them.
struct SaveServices {
    CloudStorageManager& cloud;
    TranscriptionManager& transcription;
    // The webhook set in Settings, and a delivery to it with its secret.
    WebhookSettings& webhookSettings;
    std::function<WebhookDeliveryService()> webhookDelivery;
    // Uploads of a recording's files on this computer.
    std::function<RecordingFileUploader()> fileUploader;
    // The upload journal, beside which wait the copies of recordings the
    // cloud could not take, and the sending of such a copy (which marks the
    // meeting as the upload ends).
    MediaStreamingUploadJournal& journal;
    std::function<QCoro::Task<>(QUuid)> sendLocalCopy;
    WallClock clock;
    Sleeper sleeper;
    // Lives as long as the recorder that made these services: once it is
    // gone, a clean-up still waiting touches none of them.
    QPointer<MeetingChangeGate> meetingChanges;
    // Starts (or restarts) the waiting clean-up of the meeting's recordings.
    std::function<void(const MeetingRecord&)> scheduleCleanup;

    QDateTime now() const { return clock(); }
};

// Where a save tells how far it came (the phase the panel shows), and whom
// it saves for: once the owner is gone, the save ends without touching
// anything again.
struct SaveProgress {
    QPointer<QObject> owner;
    std::function<void(const SavePhase&)> publish;
};

} // namespace murlane
