#include "recorder/SalvagedMeetings.h"

#include "cloud/CloudStorageManager.h"
#include "core/UserReadableError.h"
#include "recorder/RecorderLogging.h"

#include <QDateTime>

#include <cmath>

namespace murlane {

QString SalvagedMeetings::interruptedMessage() {
    return QStringLiteral("The recording was interrupted. Everything uploaded before the interruption is "
                          "safe in the cloud; retry to finish this meeting.");
}

QString SalvagedMeetings::keptLocallyMessage() {
    return QStringLiteral("The recording is kept on this computer because cloud storage could not be "
                          "reached. Retry to upload it and finish this meeting; the next launch tries too.");
}

void SalvagedMeetings::markInterrupted(CloudStorageManager& manager, const QUuid& meetingID,
                                       const QList<MediaStreamingMediaResult>& media,
                                       std::optional<double> keptSeconds, const QString& dropped) {
    std::optional<MeetingRecord> record = manager.meeting(meetingID);
    // A meeting that reached the end of its save keeps what it has.
    if (!record || record->saveStatus == MeetingSaveStatus::saved)
        return;
    record->saveStatus = MeetingSaveStatus::failed;
    // What is left is the whole save from the transcript on: the stored
    // media are final now.
    record->saveStage = MeetingSaveStage::transcribing;
    if (!dropped.isEmpty())
        record->recordingLoss = dropped;
    record->errorMessage =
        media.isEmpty() ? QStringLiteral("The recording was interrupted, and nothing of it could be kept.")
                        : interruptedMessage();
    // The record of a call that never stopped knows no end; its length is
    // what the kept media hold.
    if (keptSeconds && record->durationSeconds == 0) {
        record->durationSeconds = std::llround(*keptSeconds);
        record->endedAt = record->startedAt.addSecs(record->durationSeconds);
    }
    for (const MediaStreamingMediaResult& result : media) {
        if (result.kind == MeetingMediaKind::screen)
            record->hasScreenRecording = true;
        else
            record->hasAudioRecording = true;
    }
    record->updatedAt = QDateTime::currentDateTimeUtc();
    try {
        manager.saveLocalMeeting(*record);
    } catch (...) {
        qCWarning(lcRecorder).noquote() << "The record of a salvaged meeting was not saved:"
                                        << userReadableText(std::current_exception());
        // The manifest or the service holds the media; the record is mended on a later save.
    }
}

void SalvagedMeetings::markKeptLocally(CloudStorageManager& manager, const QUuid& meetingID) {
    std::optional<MeetingRecord> record = manager.meeting(meetingID);
    if (!record || record->saveStatus == MeetingSaveStatus::saved)
        return;
    record->saveStatus = MeetingSaveStatus::failed;
    record->errorMessage = keptLocallyMessage();
    record->updatedAt = QDateTime::currentDateTimeUtc();
    try {
        manager.saveLocalMeeting(*record);
    } catch (...) {
        qCWarning(lcRecorder).noquote() << "The record of a meeting kept on this computer was not saved:"
                                        << userReadableText(std::current_exception());
    }
}

} // namespace murlane
