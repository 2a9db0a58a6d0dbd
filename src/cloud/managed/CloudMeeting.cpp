/*
 * Turns JSON replies of the cloud meetings API into typed values and those values into library
 * records. The two envelopes take the reply apart and hand each meeting object to
 * CloudMeeting::fromJson, and meetingRecord then builds a record from the decoded fields. Decoding
 * either yields a complete value or leaves by exception, so meetingRecord can copy the fields
 * without checking them again. Nothing here keeps state between calls.
 */
#include "cloud/managed/CloudMeeting.h"

#include "model/JsonCoding.h"

#include <QJsonArray>

namespace murlane {

CloudMeeting CloudMeeting::fromJson(const QJsonObject& object) {
    using namespace json;
    CloudMeeting meeting;
    meeting.id = requireUuid(object, QLatin1StringView("id"));
    meeting.startedAt = requireDate(object, QLatin1StringView("startedAt"));
    meeting.endedAt = requireDate(object, QLatin1StringView("endedAt"));
    meeting.durationSeconds = requireDuration(object, QLatin1StringView("durationSeconds"));
    meeting.callApp = optionalString(object, QLatin1StringView("callApp"));
    meeting.callTitle = optionalString(object, QLatin1StringView("callTitle"));
    meeting.transcript = optionalString(object, QLatin1StringView("transcript"));
    const QJsonObject insights = requireObject(object, QLatin1StringView("insights"));
    meeting.insights =
        nested(QStringLiteral("insights"), [&] { return MeetingInsights::fromJson(insights); });
    meeting.hasScreenRecording = requireBool(object, QLatin1StringView("hasScreenRecording"));
    meeting.hasAudioRecording = requireBool(object, QLatin1StringView("hasAudioRecording"));
    meeting.createdAt = requireDate(object, QLatin1StringView("createdAt"));
    meeting.updatedAt = requireDate(object, QLatin1StringView("updatedAt"));
    return meeting;
}

MeetingRecord CloudMeeting::meetingRecord(StorageMode mode) const {
    MeetingRecord record;
    record.id = id;
    record.startedAt = startedAt;
    record.endedAt = endedAt;
    record.durationSeconds = durationSeconds;
    record.callApp = callApp;
    record.callTitle = callTitle;
    record.insights = insights;
    record.hasScreenRecording = hasScreenRecording;
    record.hasAudioRecording = hasAudioRecording;
    record.createdAt = createdAt;
    record.updatedAt = updatedAt;
    // An empty transcript counts as none: for "" the record's transcript stays unset, and
    // storeTranscriptInCloud below becomes false, just as when the key is missing.
    if (transcript && !transcript->isEmpty())
        record.transcript = transcript;
    // The decoded meeting carries no file extension, so a fixed one is filled in, and just for a
    // recording the cloud reports.
    if (hasScreenRecording)
        record.screenFileExtension = QStringLiteral("mp4");
    if (hasAudioRecording)
        record.audioFileExtension = QStringLiteral("m4a");
    record.storageMode = mode;
    // The preferences are derived from what the cloud holds, not from a choice the user made: a
    // meeting with audio and no screen recording gets keepAudioRecording true and
    // keepScreenRecording false.
    record.preferences.keepScreenRecording = hasScreenRecording;
    record.preferences.keepAudioRecording = hasAudioRecording;
    record.preferences.storeTranscriptInCloud = record.transcript.has_value();
    record.preferences.sendToWebhook = false;
    // A meeting decoded from a cloud reply has nothing left to upload, so it starts out as saved
    // and complete.
    record.saveStatus = MeetingSaveStatus::saved;
    record.saveStage = MeetingSaveStage::complete;
    return record;
}

CloudMeetingsEnvelope CloudMeetingsEnvelope::fromJson(const QJsonObject& object) {
    using namespace json;
    const QJsonValue meetingsValue = object.value(QLatin1StringView("meetings"));
    if (isAbsent(meetingsValue))
        throw JsonDecodeError(QStringLiteral("meetings"), QStringLiteral("missing"));
    if (!meetingsValue.isArray())
        throw JsonDecodeError(QStringLiteral("meetings"), QStringLiteral("not an array"));
    CloudMeetingsEnvelope envelope;
    const QJsonArray meetings = meetingsValue.toArray();
    envelope.meetings.reserve(meetings.size());
    // One bad element fails the whole page instead of being dropped. The key carries the index
    // from zero, so a third element that is no object is reported as meetings[2].
    for (qsizetype index = 0; index < meetings.size(); ++index) {
        const QString key = QStringLiteral("meetings[%1]").arg(index);
        const QJsonValue element = meetings.at(index);
        if (!element.isObject())
            throw JsonDecodeError(key, QStringLiteral("not an object"));
        envelope.meetings.append(nested(key, [&] { return CloudMeeting::fromJson(element.toObject()); }));
    }
    const QJsonValue nextOffset = object.value(QLatin1StringView("nextOffset"));
    // A nextOffset that is present has to pass as an integer; a malformed one is not quietly taken
    // for the last page.
    if (!isAbsent(nextOffset))
        envelope.nextOffset = requireInt64(object, QLatin1StringView("nextOffset"));
    return envelope;
}

CloudMeetingDetailEnvelope CloudMeetingDetailEnvelope::fromJson(const QJsonObject& object) {
    const QJsonObject meeting = json::requireObject(object, QLatin1StringView("meeting"));
    return {json::nested(QStringLiteral("meeting"), [&] { return CloudMeeting::fromJson(meeting); })};
}

} // namespace murlane
