#pragma once

#include "cloud/ownr2/OwnR2MediaObject.h"
#include "cloud/streaming/MediaStreamingMediaResult.h"
#include "cloud/streaming/MediaStreamingMeetingDescriptor.h"
#include "model/MeetingPayload.h"
#include "model/MeetingRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>

#include <optional>

namespace murlane {

// The bucket's record of one meeting, "meetings/<lower-case id>/meeting.json":
// the payload that leaves this computer, which recordings exist, whether the
// transcript is stored and the save finished, and one entry per recording.
struct OwnR2MeetingManifest {
    qint64 schemaVersion = 2;
    MeetingPayload payload{};
    bool hasScreenRecording = false;
    bool hasAudioRecording = false;
    bool storesTranscript = false;
    bool isComplete = false;
    QDateTime updatedAt{};
    QList<OwnR2MediaObject> media{};

    static QString objectKey(const QUuid& meetingID);

    QJsonObject toJson() const;
    // Pretty-printed, keys sorted.
    QByteArray toDocument() const;
    // "schemaVersion" absent or null reads as 1, "media" absent or null as
    // empty; every other key is required. Throws JsonDecodeError.
    static OwnR2MeetingManifest fromJson(const QJsonObject& object);
    static OwnR2MeetingManifest fromDocument(const QByteArray& bytes);

    // The stored manifest (or none) with the finished uploads merged in: each
    // result replaces the entry of its kind, entries are sorted by kind, flags
    // only turn on, payload and the transcript and completion flags are kept.
    static OwnR2MeetingManifest merged(const std::optional<OwnR2MeetingManifest>& existing,
                                       const MediaStreamingMeetingDescriptor& descriptor,
                                       const QList<MediaStreamingMediaResult>& results, const QDateTime& now);

    // The meeting as the library shows it.
    MeetingRecord meetingRecord() const;
};

} // namespace murlane
