#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

namespace murlane {

using QueryItems = QList<QPair<QString, QString>>;

// AWS Signature Version 4 at its lowest level: everything that a signed
// request depends on is an argument, so the published S3 examples (region
// us-east-1, their own hosts) run through the same code as our R2 requests.
class SigV4 {
public:
    static constexpr auto algorithm = "AWS4-HMAC-SHA256";

    // One request to sign. Header names are lower case; the list is signed in
    // the order given, which must be ascending by name. Values are signed
    // trimmed, with each run of white space as one space.
    struct Input {
        QByteArray method;
        QString canonicalPath; // already percent-encoded
        QString canonicalQuery;
        QList<QPair<QByteArray, QByteArray>> headers;
        QString payloadHash;
        QDateTime date;
        QString region;
        QString service;
        QString accessKeyID;
        QString secretAccessKey;
    };

    struct Result {
        QString canonicalRequest;
        QString stringToSign;
        QString signature;
        QString signedHeaders;
        QString authorization;
    };

    // Percent-encodes with the unreserved set A-Z a-z 0-9 - . _ ~: every
    // other byte of the UTF-8 text becomes "%" and two upper-case hex digits.
    static QString percentEncode(const QString& text);
    // "/" + encoded bucket + "/" + each key segment encoded (empty ones kept), joined by "/".
    static QString canonicalPath(const QString& bucket, const QString& objectKey);
    // Items encoded, sorted by name then value, written name=value joined by "&".
    static QString canonicalQuery(const QueryItems& items);
    // (amzDate "yyyyMMddTHHmmssZ", dateStamp "yyyyMMdd"), both in UTC.
    static QPair<QString, QString> timestamps(const QDateTime& date);
    static QString credentialScope(const QString& dateStamp, const QString& region, const QString& service);
    static QByteArray signingKey(const QString& secretAccessKey, const QString& dateStamp,
                                 const QString& region, const QString& service);
    static QString signature(const QString& secretAccessKey, const QString& stringToSign,
                             const QString& dateStamp, const QString& region, const QString& service);
    static QString stringToSign(const QString& amzDate, const QString& scope,
                                const QString& canonicalRequest);

    // Signs a request whose credentials travel in the Authorization header.
    static Result sign(const Input& input);

    // Signs a GET link carried by its query alone (host the only signed header,
    // UNSIGNED-PAYLOAD). Returns the link's full canonical query, signature included.
    static QString presignedQuery(const QString& canonicalPath, const QString& host, const QDateTime& date,
                                  qint64 expiresIn, const QString& region, const QString& service,
                                  const QString& accessKeyID, const QString& secretAccessKey,
                                  QString* signatureOut = nullptr);
};

} // namespace murlane
