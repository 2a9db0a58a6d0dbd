/*
 * Turns a part receipt into JSON and back; only number and etag are written, so a receipt read
 * back has the default size of -1.
 */
#include "cloud/MediaUploadedPart.h"

#include "model/JsonCoding.h"

namespace murlane {

QJsonObject MediaUploadedPart::toJson() const
{
    return QJsonObject{{QStringLiteral("partNumber"), partNumber}, {QStringLiteral("etag"), etag}};
}

MediaUploadedPart MediaUploadedPart::fromJson(const QJsonObject& object)
{
    return {int(json::requireInt64(object, QLatin1StringView("partNumber"))),
            json::requireString(object, QLatin1StringView("etag"))};
}

} // namespace murlane
