#pragma once

#include "model/MeetingInsights.h"
#include "model/MeetingRecord.h"
#include "model/StorageMode.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// One meeting as the Murlane Cloud meetings API lists and returns it.
// Decoded only; fromJson throws JsonDecodeError when a required key is
// missing or of the wrong type.
struct CloudMeeting {
    QUuid id;
    QDateTime startedAt;
    QDateTime endedAt;
    qint64 durationSeconds = 0;
    std::optional<QString> callApp;
    std::optional<QString> callTitle;
    std::optional<QString> transcript;
    MeetingInsights insights;
    bool hasScreenRecording = false;
    bool hasAudioRecording = false;
    QDateTime createdAt;
    QDateTime updatedAt;

    static CloudMeeting fromJson(const QJsonObject& object);

    // The record the library shows for this cloud meeting.
    MeetingRecord meetingRecord(StorageMode mode) const;
};

// One page of the meetings listing; no nextOffset means the last page.
struct CloudMeetingsEnvelope {
    QList<CloudMeeting> meetings;
    std::optional<qint64> nextOffset;

    static CloudMeetingsEnvelope fromJson(const QJsonObject& object);
};

// The reply for one meeting.
struct CloudMeetingDetailEnvelope {
    CloudMeeting meeting;

    static CloudMeetingDetailEnvelope fromJson(const QJsonObject& object);
};

} // namespace murlane
