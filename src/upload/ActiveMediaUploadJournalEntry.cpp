#include "upload/ActiveMediaUploadJournalEntry.h"

#include "model/JsonCoding.h"

namespace murlane {

namespace {

std::optional<qint64> optionalInt64(const QJsonObject& object, QLatin1StringView key) {
    if (json::isAbsent(object.value(key)))
        return std::nullopt;
    return json::requireInt64(object, key);
}

} // namespace

std::optional<MediaMultipartUpload> ActiveMediaUploadJournalEntry::upload() const {
    const std::optional<MeetingMediaKind> parsedKind = fromRawValue<MeetingMediaKind>(kind);
    if (!parsedKind)
        return std::nullopt;
    return MediaMultipartUpload{meetingID,   *parsedKind, uploadID,    objectKey,
                                contentType, backend,     storageScope};
}

std::optional<MediaStreamingMediaResult> ActiveMediaUploadJournalEntry::completedResult() const {
    const std::optional<MediaMultipartUpload> rowUpload = upload();
    if (!rowUpload || !completedObjectKey)
        return std::nullopt;
    return MediaStreamingMediaResult{rowUpload->kind, *completedObjectKey, contentType,
                                     completedByteCount.value_or(0), completedPartCount.value_or(0)};
}

bool ActiveMediaUploadJournalEntry::matches(const MediaMultipartUpload& other) const {
    return backend == other.backend && storageScope == other.storageScope && meetingID == other.meetingID &&
           kind == rawValue(other.kind) && uploadID == other.uploadID;
}

bool ActiveMediaUploadJournalEntry::matchesAny(const QList<MediaMultipartUpload>& uploads) const {
    for (const MediaMultipartUpload& other : uploads) {
        if (matches(other))
            return true;
    }
    return false;
}

QJsonObject ActiveMediaUploadJournalEntry::toJson() const {
    QJsonObject object{
        {QStringLiteral("backend"), rawValue(backend)},
        {QStringLiteral("storageScope"), storageScope},
        {QStringLiteral("meetingID"), json::uuidText(meetingID)},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("uploadID"), uploadID},
        {QStringLiteral("objectKey"), objectKey},
        {QStringLiteral("contentType"), contentType},
        {QStringLiteral("launchID"), json::uuidText(launchID)},
        {QStringLiteral("createdAt"), json::dateText(createdAt)},
    };
    json::insertOptional(object, QLatin1StringView("meetingStartedAt"), meetingStartedAt);
    json::insertOptional(object, QLatin1StringView("callApp"), callApp);
    json::insertOptional(object, QLatin1StringView("callTitle"), callTitle);
    json::insertOptional(object, QLatin1StringView("completedObjectKey"), completedObjectKey);
    if (completedByteCount)
        object.insert(QStringLiteral("completedByteCount"), *completedByteCount);
    if (completedPartCount)
        object.insert(QStringLiteral("completedPartCount"), *completedPartCount);
    json::insertOptional(object, QLatin1StringView("completedAt"), completedAt);
    return object;
}

ActiveMediaUploadJournalEntry ActiveMediaUploadJournalEntry::fromJson(const QJsonObject& object) {
    ActiveMediaUploadJournalEntry entry;
    entry.backend = json::requireEnum<MediaStreamingBackend>(object, QLatin1StringView("backend"));
    entry.storageScope = json::requireString(object, QLatin1StringView("storageScope"));
    entry.meetingID = json::requireUuid(object, QLatin1StringView("meetingID"));
    entry.kind = json::requireString(object, QLatin1StringView("kind"));
    entry.uploadID = json::requireString(object, QLatin1StringView("uploadID"));
    entry.objectKey = json::requireString(object, QLatin1StringView("objectKey"));
    entry.contentType = json::requireString(object, QLatin1StringView("contentType"));
    entry.launchID = json::requireUuid(object, QLatin1StringView("launchID"));
    entry.createdAt = json::requireDate(object, QLatin1StringView("createdAt"));
    entry.meetingStartedAt = json::optionalDate(object, QLatin1StringView("meetingStartedAt"));
    entry.callApp = json::optionalString(object, QLatin1StringView("callApp"));
    entry.callTitle = json::optionalString(object, QLatin1StringView("callTitle"));
    entry.completedObjectKey = json::optionalString(object, QLatin1StringView("completedObjectKey"));
    entry.completedByteCount = optionalInt64(object, QLatin1StringView("completedByteCount"));
    entry.completedPartCount = optionalInt64(object, QLatin1StringView("completedPartCount"));
    entry.completedAt = json::optionalDate(object, QLatin1StringView("completedAt"));
    return entry;
}

} // namespace murlane
