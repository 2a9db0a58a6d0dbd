#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace murlane {

// Every Murlane Cloud address, built on the managed API base URL: the
// account, calendar and meeting endpoints of the manager and the media
// endpoints of the streaming transport and the file uploader. Paths are
// appended to whatever path the base URL has.
class ManagedCloudEndpoints {
public:
    // base + "/" + component (the component may hold "/").
    static QUrl appendingPath(const QUrl& base, const QString& component);
    // The base URL's own path, its slashes trimmed, then "/" and a path whose
    // segments are percent-encoded already.
    static QUrl endpoint(const QUrl& base, const QString& encodedPath);

    // "v1/meetings" with "offset" and, for a non-empty query, "q".
    static QUrl meetingsPage(const QUrl& base, qint64 offset, const std::optional<QString>& query);

    // "v1/meetings/<lower-case id>"; none for the null UUID, so no outside
    // value can choose the path.
    static std::optional<QUrl> meeting(const QUrl& base, const QUuid& id);

    // "v1/meetings/<lower-case id>/media/<kind>".
    static QString mediaPath(const QUuid& meetingID, const QString& kind);
    // One multipart upload of a recording: mediaPath + "/multipart/" + the
    // upload ID as one path segment ("/" as %2F), then "/" + suffix when one
    // is given. Callers check the result's validity.
    static QUrl multipartUpload(const QUrl& base, const QUuid& meetingID, const QString& kind,
                                const QString& uploadID, const QString& suffix = {});
    // The upload ID as it stands in a path: one percent-encoded segment.
    static QString encodedUploadID(const QString& uploadID);
};

} // namespace murlane
