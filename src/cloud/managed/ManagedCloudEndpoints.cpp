/*
 * Builds addresses in two ways that must not be mixed. appendingPath takes plain text and lets
 * QUrl encode it, which suits meetingsPage and meeting. endpoint takes a path that is encoded
 * already and keeps its escapes, which multipartUpload needs for an upload ID that holds a slash.
 * The functions are static, send nothing and work from their arguments alone.
 */
#include "cloud/managed/ManagedCloudEndpoints.h"

#include "core/UuidText.h"

namespace murlane {

QUrl ManagedCloudEndpoints::appendingPath(const QUrl& base, const QString& component) {
    QUrl url = base;
    QString path = base.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += component;
    // setPath reads decoded text here, so a "%2F" in component would come out as "%252F".
    url.setPath(path);
    return url;
}

QUrl ManagedCloudEndpoints::endpoint(const QUrl& base, const QString& encodedPath) {
    QString prefix = base.path(QUrl::FullyEncoded);
    while (prefix.startsWith(QLatin1Char('/')))
        prefix.remove(0, 1);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    QUrl url = base;
    // Tolerant mode keeps "%2F" as an escape instead of encoding its percent sign again. A base
    // path of "/api/" with "v1/x" gives "/api/v1/x"; an empty base path or "/" gives "/v1/x".
    url.setPath((prefix.isEmpty() ? QString() : QLatin1Char('/') + prefix) + QLatin1Char('/') + encodedPath,
                QUrl::TolerantMode);
    return url;
}

QUrl ManagedCloudEndpoints::meetingsPage(const QUrl& base, qint64 offset,
                                         const std::optional<QString>& query) {
    QUrl url = appendingPath(base, QStringLiteral("v1/meetings"));
    QString rawQuery = QStringLiteral("offset=") + QString::number(offset);
    // Encoding the text first keeps it inside q: "a&b" becomes "a%26b" and cannot start another
    // item.
    if (query && !query->isEmpty())
        rawQuery += QStringLiteral("&q=") + QString::fromLatin1(QUrl::toPercentEncoding(*query));
    url.setQuery(rawQuery, QUrl::StrictMode);
    return url;
}

std::optional<QUrl> ManagedCloudEndpoints::meeting(const QUrl& base, const QUuid& id) {
    if (id.isNull())
        return std::nullopt;
    return appendingPath(base, QStringLiteral("v1/meetings/") + lowerCaseUuidText(id));
}

QString ManagedCloudEndpoints::mediaPath(const QUuid& meetingID, const QString& kind) {
    return QStringLiteral("v1/meetings/") + lowerCaseUuidText(meetingID) + QStringLiteral("/media/") + kind;
}

QString ManagedCloudEndpoints::encodedUploadID(const QString& uploadID) {
    // Everything a path segment may not hold is encoded, "/" too.
    return QString::fromLatin1(QUrl::toPercentEncoding(uploadID, "!$&'()*+,;=:@"));
}

QUrl ManagedCloudEndpoints::multipartUpload(const QUrl& base, const QUuid& meetingID, const QString& kind,
                                            const QString& uploadID, const QString& suffix) {
    QString path = mediaPath(meetingID, kind) + QStringLiteral("/multipart/") + encodedUploadID(uploadID);
    if (!suffix.isEmpty())
        path += QLatin1Char('/') + suffix;
    return endpoint(base, path);
}

} // namespace murlane
