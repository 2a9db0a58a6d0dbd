#pragma once

#include "cloud/r2/R2Endpoint.h"
#include "cloud/r2/R2SignedRequest.h"
#include "cloud/r2/SigV4.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace murlane {

// The user's four R2 values as one immutable value. Builds every signed R2
// request and presigned link (AWS Signature Version 4, region "auto",
// service "s3", path-style addressing); it never sends anything.
class R2RequestSigner {
public:
    static constexpr auto region = "auto";
    static constexpr auto service = "s3";
    static constexpr auto storageDomain = "r2.cloudflarestorage.com";

    R2RequestSigner() = default;
    R2RequestSigner(QString accountID, QString bucket, QString accessKeyID, QString secretAccessKey,
                    std::optional<R2Endpoint> endpointOverride = std::nullopt);

    const QString& accountID() const { return m_accountID; }
    const QString& bucket() const { return m_bucket; }
    const QString& accessKeyID() const { return m_accessKeyID; }
    const QString& secretAccessKey() const { return m_secretAccessKey; }
    const std::optional<R2Endpoint>& endpointOverride() const { return m_endpointOverride; }

    // The time every request is signed with. R2 refuses a signature whose
    // time is far from its own, so requests are signed with the system clock
    // even where stored times come from an injected one.
    static QDateTime signingTime() { return QDateTime::currentDateTimeUtc(); }

    // Cloudflare issues account IDs as 32 lower-case hexadecimal digits. The ID
    // becomes the first label of the host, so anything else (a dot, a slash,
    // "@", a port) could point a signed request at another host: refused.
    static bool isValidAccountID(const QString& accountID);

    // accountID + "." + storageDomain over HTTPS, unless overridden.
    R2Endpoint endpoint() const;

    R2SignedRequest putRequest(const QString& objectKey, const QString& contentType,
                               const QString& payloadHash, const QDateTime& date) const;
    R2SignedRequest request(const QByteArray& method, const QString& objectKey, const QDateTime& date) const;
    R2SignedRequest request(const QByteArray& method, const QString& objectKey, const QueryItems& queryItems,
                            const std::optional<QString>& contentType, const QString& payloadHash,
                            const QDateTime& date) const;
    QUrl presignedURL(const QString& objectKey, qint64 expiresIn, const QDateTime& date) const;
    R2SignedRequest listObjectsRequest(const QString& prefix, const std::optional<QString>& continuationToken,
                                       const QDateTime& date) const;
    // CreateMultipartUpload of the object at objectKey, which will have this content type.
    R2SignedRequest createMultipartUploadRequest(const QString& objectKey, const QString& contentType,
                                                 const QDateTime& date) const;
    // A GET of bytes first...last (both counted) of the object, with the Range header signed.
    R2SignedRequest rangeRequest(const QString& objectKey, qint64 first, qint64 last,
                                 const QDateTime& date) const;
    // UploadPartCopy: part `partNumber` of the upload at objectKey is bytes
    // first...last (both counted) of the stored object at sourceKey, in this
    // bucket; the copy's source and range are signed.
    R2SignedRequest copyPartRequest(const QString& objectKey, const QString& uploadID, int partNumber,
                                    const QString& sourceKey, qint64 first, qint64 last,
                                    const QDateTime& date) const;

    static QString canonicalQuery(const QueryItems& items) { return SigV4::canonicalQuery(items); }
    static QPair<QString, QString> timestamps(const QDateTime& date) { return SigV4::timestamps(date); }
    // The signature under region "auto" and service "s3" with this signer's secret.
    QString signature(const QString& stringToSign, const QString& dateStamp) const;

    bool operator==(const R2RequestSigner&) const = default;

private:
    // The canonical path of a key in this bucket; throws invalidConfiguration
    // for a key (or bucket) with a "." or ".." segment.
    QString objectPath(const QString& objectKey) const;
    R2SignedRequest headerSigned(const QByteArray& method, const QString& canonicalPath, bool withQuery,
                                 const QueryItems& queryItems, const std::optional<QString>& contentType,
                                 const QString& payloadHash, const QDateTime& date,
                                 std::chrono::seconds timeout, const QString& invalidURLMessage,
                                 const std::optional<QByteArray>& range = std::nullopt,
                                 const HttpHeaders& amzHeaders = {}) const;
    QUrl makeURL(const QString& canonicalPath, const std::optional<QString>& query,
                 const QString& invalidURLMessage) const;

    QString m_accountID;
    QString m_bucket;
    QString m_accessKeyID;
    QString m_secretAccessKey;
    std::optional<R2Endpoint> m_endpointOverride;
};

} // namespace murlane
