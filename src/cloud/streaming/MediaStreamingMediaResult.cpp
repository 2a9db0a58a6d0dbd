/*
 * Converts the record of a finished stream to JSON and back, under the same five keys in both
 * directions.
 */
#include "cloud/streaming/MediaStreamingMediaResult.h"

#include "model/JsonCoding.h"

namespace murlane {

QJsonObject MediaStreamingMediaResult::toJson() const {
    return {{QStringLiteral("kind"), rawValue(kind)},
            {QStringLiteral("objectKey"), objectKey},
            {QStringLiteral("contentType"), contentType},
            {QStringLiteral("byteCount"), byteCount},
            {QStringLiteral("partCount"), partCount}};
}

MediaStreamingMediaResult MediaStreamingMediaResult::fromJson(const QJsonObject& object) {
    // Values are matched to fields by position: byteCount and partCount have the same type, so
    // exchanging them would compile and silently swap the numbers.
    return {json::requireEnum<MeetingMediaKind>(object, QLatin1StringView("kind")),
            json::requireString(object, QLatin1StringView("objectKey")),
            json::requireString(object, QLatin1StringView("contentType")),
            json::requireInt64(object, QLatin1StringView("byteCount")),
            json::requireInt64(object, QLatin1StringView("partCount"))};
}

} // namespace murlane
