/*
 * Builds request URLs from a base URL by extending its path, and sends nothing itself.
 */
#include "cloud/ManagedCloudEndpoints.h"

#include "cloud/MeetingFileCoder.h"

namespace murlane {

QUrl ManagedCloudEndpoints::appendingPath(const QUrl& base, const QString& component) {
    QUrl url = base;
    QString path = base.path();
    // Bases with the paths "/api" and "/api/" both give "/api/v1/meetings", and an empty path
    // gives "/v1/meetings".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    path += component;
    url.setPath(path);
    return url;
}

QUrl ManagedCloudEndpoints::meetingsPage(const QUrl& base, qint64 offset,
                                         const std::optional<QString>& query) {
    QUrl url = appendingPath(base, QStringLiteral("v1/meetings"));
    QString rawQuery = QStringLiteral("offset=") + QString::number(offset);
    // Encoding keeps the search text a single value: "a&b" becomes "a%26b" and cannot start
    // another parameter.
    if (query && !query->isEmpty())
        rawQuery += QStringLiteral("&q=") + QString::fromLatin1(QUrl::toPercentEncoding(*query));
    url.setQuery(rawQuery, QUrl::StrictMode);
    return url;
}

std::optional<QUrl> ManagedCloudEndpoints::meeting(const QUrl& base, const QUuid& id) {
    const QString lowerId = MeetingFileCoder::lowerCaseId(id);
    if (lowerId.isEmpty())
        return std::nullopt;
    return appendingPath(base, QStringLiteral("v1/meetings/") + lowerId);
}

} // namespace murlane
