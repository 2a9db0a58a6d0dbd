/*
 * Converts the stored meeting to and from JSON, cuts it down to the payload, picks the title to
 * show and decides whether a recording can be offered. Writing and reading mirror each other key
 * by key, with enumerations stored by the names in their RawValueTable. The title and the
 * availability checks are worked out anew on each call, so they follow a changed record at once. A
 * record that carries transcriptInFile or notesInFile is written as it stands, with no sign in the
 * JSON of what it lacks.
 */
#include "model/MeetingRecord.h"

#include "model/JsonCoding.h"

#include <QFileInfo>

namespace murlane {

namespace {

// Shared by the screen and the audio check. Take a recording that is not in storage, whose file
// exists and which the call did not ask to keep: with status processing or failed the result is
// true, with saved it is false.
bool localRecordingAvailable(bool heldInStorage, const std::optional<QString>& localPath, bool keptByCall,
                             MeetingSaveStatus status) {
    // Comes first, so a recording held in storage is offered without a look at the disk, whatever
    // the local path and the preferences say.
    if (heldInStorage)
        return true;
    // A path alone proves nothing: the file may have gone since the record was written, and then
    // there is nothing to offer even if the call kept it.
    if (!localPath || !QFileInfo::exists(*localPath))
        return false;
    // A file left behind by a finished save is offered only when the call
    // asked to keep it; while saving, or after a failed save, it is the only
    // copy and stays reachable.
    return keptByCall || status != MeetingSaveStatus::saved;
}

} // namespace

QJsonObject MeetingRecord::toJson() const {
    QJsonObject object{
        {QLatin1StringView("id"), json::uuidText(id)},
        {QLatin1StringView("startedAt"), json::dateText(startedAt)},
        {QLatin1StringView("endedAt"), json::dateText(endedAt)},
        {QLatin1StringView("durationSeconds"), json::durationNumber(durationSeconds)},
        {QLatin1StringView("insights"), insights.toJson()},
        {QLatin1StringView("hasScreenRecording"), hasScreenRecording},
        {QLatin1StringView("hasAudioRecording"), hasAudioRecording},
        {QLatin1StringView("storageMode"), rawValue(storageMode)},
        {QLatin1StringView("preferences"), preferences.toJson()},
        {QLatin1StringView("saveStatus"), rawValue(saveStatus)},
        {QLatin1StringView("saveStage"), rawValue(saveStage)},
        {QLatin1StringView("createdAt"), json::dateText(createdAt)},
        {QLatin1StringView("updatedAt"), json::dateText(updatedAt)},
    };
    // The optional fields are added one by one because an entry in the list above always writes
    // its key. fromJson() reads an absent key as none, so an unset field stays unset over a round
    // trip.
    json::insertOptional(object, QLatin1StringView("callApp"), callApp);
    json::insertOptional(object, QLatin1StringView("callTitle"), callTitle);
    json::insertOptional(object, QLatin1StringView("transcript"), transcript);
    json::insertOptional(object, QLatin1StringView("screenFileExtension"), screenFileExtension);
    json::insertOptional(object, QLatin1StringView("audioFileExtension"), audioFileExtension);
    json::insertOptional(object, QLatin1StringView("localScreenPath"), localScreenPath);
    json::insertOptional(object, QLatin1StringView("localAudioPath"), localAudioPath);
    json::insertOptional(object, QLatin1StringView("errorMessage"), errorMessage);
    json::insertOptional(object, QLatin1StringView("webhookDeliveryStatus"), webhookDeliveryStatus);
    json::insertOptional(object, QLatin1StringView("webhookErrorMessage"), webhookErrorMessage);
    json::insertOptional(object, QLatin1StringView("screenDeletionScheduledAt"), screenDeletionScheduledAt);
    json::insertOptional(object, QLatin1StringView("audioDeletionScheduledAt"), audioDeletionScheduledAt);
    json::insertOptional(object, QLatin1StringView("recordingLoss"), recordingLoss);
    return object;
}

MeetingRecord MeetingRecord::fromJson(const QJsonObject& object) {
    using json::optionalDate;
    using json::optionalString;
    // The view points at the characters and copies nothing, so pass string literals, which outlive
    // the call.
    const auto key = [](const char* name) {
        return QLatin1StringView(name);
    };
    // transcriptInFile and notesInFile are left to their initialisers, so a record that was just
    // read counts as whole.
    return MeetingRecord{
        .id = json::requireUuid(object, key("id")),
        .startedAt = json::requireDate(object, key("startedAt")),
        .endedAt = json::requireDate(object, key("endedAt")),
        .durationSeconds = json::requireDuration(object, key("durationSeconds")),
        .callApp = optionalString(object, key("callApp")),
        .callTitle = optionalString(object, key("callTitle")),
        .transcript = optionalString(object, key("transcript")),
        .insights = json::requireRecord<MeetingInsights>(object, key("insights")),
        .hasScreenRecording = json::requireBool(object, key("hasScreenRecording")),
        .hasAudioRecording = json::requireBool(object, key("hasAudioRecording")),
        .screenFileExtension = optionalString(object, key("screenFileExtension")),
        .audioFileExtension = optionalString(object, key("audioFileExtension")),
        .localScreenPath = optionalString(object, key("localScreenPath")),
        .localAudioPath = optionalString(object, key("localAudioPath")),
        .storageMode = json::requireEnum<StorageMode>(object, key("storageMode")),
        .preferences = json::requireRecord<CallPreferences>(object, key("preferences")),
        .saveStatus = json::requireEnum<MeetingSaveStatus>(object, key("saveStatus")),
        .saveStage = json::requireEnum<MeetingSaveStage>(object, key("saveStage")),
        .errorMessage = optionalString(object, key("errorMessage")),
        .webhookDeliveryStatus =
            json::optionalEnum<WebhookDeliveryStatus>(object, key("webhookDeliveryStatus")),
        .webhookErrorMessage = optionalString(object, key("webhookErrorMessage")),
        .screenDeletionScheduledAt = optionalDate(object, key("screenDeletionScheduledAt")),
        .audioDeletionScheduledAt = optionalDate(object, key("audioDeletionScheduledAt")),
        .createdAt = json::requireDate(object, key("createdAt")),
        .updatedAt = json::requireDate(object, key("updatedAt")),
        .recordingLoss = optionalString(object, key("recordingLoss")),
    };
}

QString MeetingRecord::displayTitle() const {
    const QString untitled = MeetingInsights::untitledCallTitle();
    const QString title = insights.title.trimmed();
    // The comparison runs on the trimmed text and heeds case: "  Untitled call " falls through to
    // the call's title, while "untitled call" is shown as it is.
    if (!title.isEmpty() && title != untitled)
        return title;
    if (callTitle) {
        // A call title of nothing but spaces is skipped like a missing one, which keeps the result
        // from being blank.
        const QString trimmedCallTitle = callTitle->trimmed();
        if (!trimmedCallTitle.isEmpty())
            return trimmedCallTitle;
    }
    return untitled;
}

// File paths, preferences and save state stay behind because only the fields named here are
// copied; a new field has to be added both here and to MeetingPayload. A missing transcript
// becomes empty text, and so does one that was left in the meeting file, so call this on a whole
// record.
MeetingPayload MeetingRecord::payload() const {
    return MeetingPayload{
        .id = id,
        .startedAt = startedAt,
        .endedAt = endedAt,
        .callApp = callApp,
        .callTitle = callTitle,
        .transcript = transcript.value_or(QString()),
        .insights = insights,
        .durationSeconds = durationSeconds,
    };
}

// The flag, the path and the preference all have to be those of the screen; only saveStatus is
// shared with the audio check, so one recording can be available without the other.
bool MeetingRecord::screenRecordingAvailable() const {
    return localRecordingAvailable(hasScreenRecording, localScreenPath, preferences.keepScreenRecording,
                                   saveStatus);
}

bool MeetingRecord::audioRecordingAvailable() const {
    return localRecordingAvailable(hasAudioRecording, localAudioPath, preferences.keepAudioRecording,
                                   saveStatus);
}

} // namespace murlane
