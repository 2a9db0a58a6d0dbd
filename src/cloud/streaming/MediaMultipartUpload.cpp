/*
 * Turns an upload handle into a flat JSON object and back, with the enums stored by their raw
 * names. Both directions must use the same keys, or stored handles can no longer be read.
 */
#include "cloud/streaming/MediaMultipartUpload.h"

#include "model/JsonCoding.h"

namespace murlane {

QJsonObject MediaMultipartUpload::toJson() const {
    return {{QStringLiteral("meetingID"), json::uuidText(meetingID)},
            {QStringLiteral("kind"), rawValue(kind)},
            {QStringLiteral("uploadID"), uploadID},
            {QStringLiteral("objectKey"), objectKey},
            {QStringLiteral("contentType"), contentType},
            {QStringLiteral("backend"), rawValue(backend)},
            {QStringLiteral("storageScope"), storageScope}};
}

// The values fill the struct by position, so their order must follow its field declarations. Four
// neighbouring fields are strings, and swapping two of them would still compile.
MediaMultipartUpload MediaMultipartUpload::fromJson(const QJsonObject& object) {
    return {json::requireUuid(object, QLatin1StringView("meetingID")),
            json::requireEnum<MeetingMediaKind>(object, QLatin1StringView("kind")),
            json::requireString(object, QLatin1StringView("uploadID")),
            json::requireString(object, QLatin1StringView("objectKey")),
            json::requireString(object, QLatin1StringView("contentType")),
            json::requireEnum<MediaStreamingBackend>(object, QLatin1StringView("backend")),
            json::requireString(object, QLatin1StringView("storageScope"))};
}

} // namespace murlane
