/*
 * Converts a meeting manifest between its JSON document, its in-memory form and the library's
 * MeetingRecord. fromDocument parses bytes and hands the object to fromJson, which reads the same
 * keys that toJson writes, so the two must change together. merged combines a stored manifest with
 * new upload results, and meetingRecord derives the record shown in the library. None of them
 * changes its input or touches the network; each returns a new value.
 */
#include "cloud/ownr2/OwnR2MeetingManifest.h"

#include "cloud/library/MeetingFileCoder.h"
#include "cloud/ownr2/R2ObjectKeys.h"
#include "model/JsonCoding.h"

#include <QFileInfo>

#include <map>

namespace murlane {

namespace {

// Kinds are compared as plain text. The flags in merged depend on rawValue giving exactly these
// two spellings.
const QString screenKind = QStringLiteral("screen");
const QString audioKind = QStringLiteral("audio");

bool hasKind(const QList<OwnR2MediaObject>& media, const QString& kind) {
    return std::any_of(media.begin(), media.end(), [&](const auto& entry) { return entry.kind == kind; });
}

// The text after the last dot of the key's last path component, or the fallback.
QString extensionOfFirst(const QList<OwnR2MediaObject>& media, const QString& kind, const QString& fallback) {
    // Only the first entry of the kind decides; later ones are not looked at, even when the first
    // has no extension.
    for (const OwnR2MediaObject& entry : media) {
        if (entry.kind != kind)
            continue;
        // Cutting at the last slash first keeps a dot in a folder name from being taken for the
        // start of an extension.
        const QString last = entry.objectKey.section(QLatin1Char('/'), -1);
        const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
        // For "recording.mp4" the dot is at 9 and mid(10) gives "mp4". "recording" has no dot and
        // "recording." has nothing after it, so both give the fallback.
        const QString extension = dot < 0 ? QString() : last.mid(dot + 1);
        return extension.isEmpty() ? fallback : extension;
    }
    return fallback;
}

} // namespace

QString OwnR2MeetingManifest::objectKey(const QUuid& meetingID) {
    return R2ObjectKeys::manifest(meetingID);
}

QJsonObject OwnR2MeetingManifest::toJson() const {
    QJsonArray entries;
    for (const OwnR2MediaObject& entry : media)
        entries.append(entry.toJson());
    return {{QStringLiteral("schemaVersion"), schemaVersion},
            {QStringLiteral("payload"), payload.toJson()},
            {QStringLiteral("hasScreenRecording"), hasScreenRecording},
            {QStringLiteral("hasAudioRecording"), hasAudioRecording},
            {QStringLiteral("storesTranscript"), storesTranscript},
            {QStringLiteral("isComplete"), isComplete},
            {QStringLiteral("updatedAt"), json::dateText(updatedAt)},
            {QStringLiteral("media"), entries}};
}

QByteArray OwnR2MeetingManifest::toDocument() const {
    return json::prettyBytes(toJson());
}

OwnR2MeetingManifest OwnR2MeetingManifest::fromJson(const QJsonObject& object) {
    OwnR2MeetingManifest manifest;
    // Only an absent version counts as 1; a value that is present must read as an integer. The
    // number selects no different parsing here.
    manifest.schemaVersion = json::isAbsent(object.value(QLatin1StringView("schemaVersion")))
                                 ? 1
                                 : json::requireInt64(object, QLatin1StringView("schemaVersion"));
    manifest.payload = json::requireRecord<MeetingPayload>(object, QLatin1StringView("payload"));
    manifest.hasScreenRecording = json::requireBool(object, QLatin1StringView("hasScreenRecording"));
    manifest.hasAudioRecording = json::requireBool(object, QLatin1StringView("hasAudioRecording"));
    manifest.storesTranscript = json::requireBool(object, QLatin1StringView("storesTranscript"));
    manifest.isComplete = json::requireBool(object, QLatin1StringView("isComplete"));
    manifest.updatedAt = json::requireDate(object, QLatin1StringView("updatedAt"));
    // A manifest without a media list is accepted and leaves the list empty; meetingRecord then
    // uses its default extensions.
    if (const auto entries = json::optionalArray(object, QLatin1StringView("media"))) {
        for (qsizetype i = 0; i < entries->size(); ++i) {
            const QString path = QStringLiteral("media[%1]").arg(i);
            // The index is passed along as a path such as "media[1]", which is why the error
            // thrown inside has an empty path of its own.
            manifest.media.append(json::nested(path, [&] {
                const QJsonValue value = entries->at(i);
                if (!value.isObject())
                    throw JsonDecodeError(QString(), QStringLiteral("not an object"));
                return OwnR2MediaObject::fromJson(value.toObject());
            }));
        }
    }
    return manifest;
}

OwnR2MeetingManifest OwnR2MeetingManifest::fromDocument(const QByteArray& bytes) {
    return fromJson(json::objectFromBytes(bytes));
}

OwnR2MeetingManifest OwnR2MeetingManifest::merged(const std::optional<OwnR2MeetingManifest>& existing,
                                                  const MediaStreamingMeetingDescriptor& descriptor,
                                                  const QList<MediaStreamingMediaResult>& results,
                                                  const QDateTime& now) {
    // std::map keeps the kinds in ascending text order, so "audio" comes before "screen".
    std::map<QString, OwnR2MediaObject> byKind;
    // Stored entries go in first so that the upload results below replace them by kind. A stored
    // screen entry of 10 bytes and a screen result of 50 leave one entry of 50. If the stored list
    // repeats a kind, its last entry wins.
    if (existing) {
        for (const OwnR2MediaObject& entry : existing->media)
            byKind[entry.kind] = entry;
    }
    for (const MediaStreamingMediaResult& result : results) {
        const QString kind = rawValue(result.kind);
        byKind[kind] =
            OwnR2MediaObject{kind, result.objectKey, result.contentType, result.byteCount, result.partCount};
    }

    OwnR2MeetingManifest manifest;
    for (const auto& [kind, entry] : byKind)
        manifest.media.append(entry);
    // A stored payload is kept whole and the descriptor is then ignored. Without one, the
    // descriptor fills in a meeting of zero length: endedAt equals startedAt and the duration is
    // 0.
    if (existing) {
        manifest.payload = existing->payload;
    } else {
        manifest.payload.id = descriptor.meetingID;
        manifest.payload.startedAt = descriptor.startedAt;
        manifest.payload.endedAt = descriptor.startedAt;
        manifest.payload.callApp = descriptor.callApp;
        manifest.payload.callTitle = descriptor.callTitle;
        manifest.payload.transcript = QString();
        manifest.payload.durationSeconds = 0;
        manifest.payload.insights = MeetingInsights{};
    }
    // The flags can only turn on here. A stored true stays true even when no media entry of that
    // kind is listed, and a new upload result sets its flag through the merged list.
    manifest.hasScreenRecording =
        (existing && existing->hasScreenRecording) || hasKind(manifest.media, screenKind);
    manifest.hasAudioRecording =
        (existing && existing->hasAudioRecording) || hasKind(manifest.media, audioKind);
    // With no stored manifest both values are false, so a manifest first made from uploads reads
    // as incomplete until one with isComplete set is written.
    manifest.storesTranscript = existing && existing->storesTranscript;
    manifest.isComplete = existing && existing->isComplete;
    manifest.updatedAt = now;
    // Set to 2 even when the stored manifest was read as version 1.
    manifest.schemaVersion = 2;
    return manifest;
}

MeetingRecord OwnR2MeetingManifest::meetingRecord() const {
    MeetingRecord record = MeetingFileCoder::recordFromPayload(payload, StorageMode::ownR2);
    // The bucket holds a transcript only where the meeting chose to store it there.
    if (!storesTranscript)
        record.transcript.reset();
    record.hasScreenRecording = hasScreenRecording;
    record.hasAudioRecording = hasAudioRecording;
    // The extension is set only for a recording the manifest claims to have, and comes from the
    // object's key rather than its content type.
    if (hasScreenRecording)
        record.screenFileExtension = extensionOfFirst(media, screenKind, QStringLiteral("mp4"));
    if (hasAudioRecording)
        record.audioFileExtension = extensionOfFirst(media, audioKind, QStringLiteral("m4a"));
    record.storageMode = StorageMode::ownR2;
    record.preferences = CallPreferences{hasScreenRecording, hasAudioRecording, storesTranscript, false};
    // The manifest has one flag for two record fields: false becomes a failed save that stopped at
    // the transcribing stage, together with the message below.
    record.saveStatus = isComplete ? MeetingSaveStatus::saved : MeetingSaveStatus::failed;
    record.saveStage = isComplete ? MeetingSaveStage::complete : MeetingSaveStage::transcribing;
    if (!isComplete)
        record.errorMessage = QStringLiteral(
            "The raw recordings are safe in R2, but meeting analysis was interrupted on another computer.");
    // The creation time is the meeting's start, not the time of the upload; the update time is the
    // one stored in the manifest.
    record.createdAt = payload.startedAt;
    record.updatedAt = updatedAt;
    return record;
}

} // namespace murlane
