/*
 * Converts part receipts to and from JSON, and checks the part sizes of an upload before it is
 * completed.
 */
#include "cloud/streaming/MediaUploadedPart.h"

#include "model/JsonCoding.h"
#include "model/MurlaneError.h"

#include <QJsonDocument>

#include <algorithm>

namespace murlane {

QByteArray MediaUploadedPart::toJsonBytes() const {
    // QJsonObject sorts its keys; the receipt is written in its own order.
    const QByteArray etagText =
        QJsonDocument(QJsonArray{etag}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return "{\"partNumber\":" + QByteArray::number(partNumber) + ",\"etag\":" + etagText + "}";
}

QJsonObject MediaUploadedPart::toJson() const {
    return {{QStringLiteral("partNumber"), partNumber}, {QStringLiteral("etag"), etag}};
}

MediaUploadedPart MediaUploadedPart::fromJson(const QJsonObject& object) {
    const qint64 number = json::requireInt64(object, QLatin1StringView("partNumber"));
    // The range is checked before narrowing, as 4294967297 would otherwise turn into part 1.
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw JsonDecodeError(QStringLiteral("partNumber"), QStringLiteral("out of range"));
    return {int(number), json::requireString(object, QLatin1StringView("etag"))};
}

void checkEqualPartSizes(const QList<MediaUploadedPart>& parts) {
    QList<MediaUploadedPart> ordered = parts;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.partNumber < b.partNumber; });
    qint64 common = -1;
    for (qsizetype i = 0; i < ordered.size(); ++i) {
        const qint64 size = ordered.at(i).size;
        if (size < 0)
            continue;
        // The last part is the last by position, even if its size is unknown.
        const bool last = i == ordered.size() - 1;
        if (common < 0) {
            common = size;
            continue;
        }
        // Sizes 8, 8, 3 pass; 8, 3, 8 fail at the second part and 8, 8, 9 at the third.
        if (last ? size > common : size != common)
            throw MurlaneError::invalidConfiguration(
                QStringLiteral("Multipart upload parts must all have the same size except the last one."));
    }
}

} // namespace murlane
