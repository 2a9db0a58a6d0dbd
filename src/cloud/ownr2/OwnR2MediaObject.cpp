/*
 * Maps one manifest entry to JSON and back under the same five key names, so both methods must
 * change together.
 */
#include "cloud/ownr2/OwnR2MediaObject.h"

#include "model/JsonCoding.h"

namespace murlane {

QJsonObject OwnR2MediaObject::toJson() const {
    QJsonObject object{{QStringLiteral("kind"), kind},
                       {QStringLiteral("objectKey"), objectKey},
                       {QStringLiteral("contentType"), contentType}};
    // Tests presence, not value: a count of zero is still written.
    if (byteCount)
        object.insert(QStringLiteral("byteCount"), *byteCount);
    if (partCount)
        object.insert(QStringLiteral("partCount"), *partCount);
    return object;
}

OwnR2MediaObject OwnR2MediaObject::fromJson(const QJsonObject& object) {
    // The values follow the order of the struct's fields; two swapped strings would still compile.
    return {json::requireString(object, QLatin1StringView("kind")),
            json::requireString(object, QLatin1StringView("objectKey")),
            json::requireString(object, QLatin1StringView("contentType")),
            json::optionalInt64(object, QLatin1StringView("byteCount")),
            json::optionalInt64(object, QLatin1StringView("partCount"))};
}

} // namespace murlane
