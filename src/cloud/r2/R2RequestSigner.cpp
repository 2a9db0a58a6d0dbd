/*
 * Builds R2 requests signed in the Authorization header, and links signed in their query. The
 * request builders turn the key into a path with objectPath() and hand it to headerSigned() with
 * their query, timeout and error text. That method builds the URL through makeURL() and has SigV4
 * sign the same path, query and host. presignedURL() uses the same path and URL checks but puts
 * the signature in the query. The methods are const and share just the settings given at
 * construction; settings or keys that cannot be used throw invalidConfiguration.
 */
#include "cloud/r2/R2RequestSigner.h"

#include "cloud/CryptoHelpers.h"
#include "model/MurlaneError.h"

#include <QStringList>

#include <algorithm>

namespace murlane {

namespace {

// makeURL() throws whichever of these texts its caller passes, so the user learns which operation
// the bad setting stopped.
const QString uploadURLMessage = QStringLiteral("The R2 account or bucket produced an invalid upload URL.");
const QString downloadURLMessage =
    QStringLiteral("The R2 account or bucket produced an invalid download URL.");
const QString multipartURLMessage =
    QStringLiteral("The R2 account or bucket produced an invalid multipart URL.");
const QString listURLMessage = QStringLiteral("The R2 account or bucket produced an invalid list URL.");
const QString playbackURLMessage =
    QStringLiteral("The R2 account or bucket produced an invalid playback URL.");

// In seconds: 7 * 24 * 3600 = 604800, the longest life Signature Version 4 allows a link.
constexpr qint64 maximumLinkLifetime = 604800;

// Compares whole segments, so "a/../b" contains one while "a/..b" and "v1.2" do not.
bool isDotSegment(QStringView segment) {
    return segment == QLatin1StringView(".") || segment == QLatin1StringView("..");
}

} // namespace

// HTTP stacks resolve "." and ".." in a path before they send it (Qt does so
// after we signed), so such a key would be signed for one path, sent as
// another and could even leave the bucket. Nothing can carry it as named:
// refused before anything is signed, whatever the size of the body.
QString R2RequestSigner::objectPath(const QString& objectKey) const {
    // With path-style addressing the bucket is itself a path segment, so it falls under the same
    // rule as the key.
    if (isDotSegment(m_bucket))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The R2 bucket name \"%1\" cannot be used.").arg(m_bucket));
    // Empty segments are kept and allowed: "a//b" splits into "a", "" and "b". An empty key gives
    // one empty segment and passes, which listObjectsRequest() relies on.
    const QStringList segments = objectKey.split(QLatin1Char('/'));
    if (std::any_of(segments.cbegin(), segments.cend(), isDotSegment))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The object key \"%1\" cannot be sent to R2 as named: \".\" and \"..\" may not "
                           "be segments of a key.")
                .arg(objectKey));
    return SigV4::canonicalPath(m_bucket, objectKey);
}

namespace {} // namespace

// Stores the values unchecked. The bucket is looked at in objectPath() and the account ID in
// makeURL(), so a bad setting shows when a request is built.
R2RequestSigner::R2RequestSigner(QString accountID, QString bucket, QString accessKeyID,
                                 QString secretAccessKey, std::optional<R2Endpoint> endpointOverride)
    : m_accountID(std::move(accountID))
    , m_bucket(std::move(bucket))
    , m_accessKeyID(std::move(accessKeyID))
    , m_secretAccessKey(std::move(secretAccessKey))
    , m_endpointOverride(std::move(endpointOverride)) {}

bool R2RequestSigner::isValidAccountID(const QString& accountID) {
    if (accountID.size() != 32)
        return false;
    // Compares with the ASCII ranges because QChar::isDigit() would also accept digits of other
    // scripts. Upper-case "A" to "F" fail too.
    return std::all_of(accountID.begin(), accountID.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

R2Endpoint R2RequestSigner::endpoint() const {
    // The override replaces the whole endpoint. The URL and the signed host both come from this
    // method, which keeps them in agreement.
    if (m_endpointOverride)
        return *m_endpointOverride;
    return R2Endpoint{QStringLiteral("https"), m_accountID + QLatin1Char('.') + QLatin1String(storageDomain),
                      -1};
}

QUrl R2RequestSigner::makeURL(const QString& canonicalPath, const std::optional<QString>& query,
                              const QString& invalidURLMessage) const {
    // Applies even when an override supplies the host, so a signer with an override still needs a
    // well-formed account ID.
    if (!isValidAccountID(m_accountID))
        throw MurlaneError::invalidConfiguration(invalidURLMessage);
    const R2Endpoint target = endpoint();
    QString text = target.origin() + canonicalPath;
    if (query)
        text += QLatin1Char('?') + *query;
    // Strict mode rejects malformed text. The tolerant default would repair it, and the URL sent
    // could then differ from the path and query that were signed.
    const QUrl url(text, QUrl::StrictMode);
    // A URL can be valid without a host, so that is tested separately.
    if (!url.isValid() || url.host().isEmpty())
        throw MurlaneError::invalidConfiguration(invalidURLMessage);
    return url;
}

// Common end of the header-signed builders. The header list that is signed and the list that is
// sent are built separately, so a header added to one usually belongs in the other: one that is
// signed but not sent makes the server compute a different signature, and one that is sent but not
// signed is not covered by it.
R2SignedRequest R2RequestSigner::headerSigned(const QByteArray& method, const QString& canonicalPath,
                                              bool withQuery, const QueryItems& queryItems,
                                              const std::optional<QString>& contentType,
                                              const QString& payloadHash, const QDateTime& date,
                                              std::chrono::seconds timeout, const QString& invalidURLMessage,
                                              const std::optional<QByteArray>& range,
                                              const HttpHeaders& amzHeaders) const {
    // One string serves both the URL and the signature; building it twice would risk two orders or
    // encodings.
    const QString query = SigV4::canonicalQuery(queryItems);
    R2SignedRequest request;
    request.method = method;
    request.timeout = timeout;
    // The query builders write "?" even for an empty query; the others none.
    request.url =
        makeURL(canonicalPath, withQuery ? std::optional<QString>(query) : std::nullopt, invalidURLMessage);

    // The x-amz-date header and the signature must state the same time, so both derive from
    // `date`.
    const auto [amzDate, dateStamp] = SigV4::timestamps(date);
    SigV4::Input input;
    input.method = method;
    input.canonicalPath = canonicalPath;
    input.canonicalQuery = query;
    // The appends below follow the order of the header names: content-type, host, range, then the
    // x-amz- ones. Keep a new header in its sorted place.
    if (contentType)
        input.headers.append({"content-type", contentType->toUtf8()});
    // Signed here but not added to request.headers, because the HTTP stack writes Host from the
    // URL.
    input.headers.append({"host", endpoint().authority().toUtf8()});
    if (range)
        input.headers.append({"range", *range});
    input.headers.append({"x-amz-content-sha256", payloadHash.toUtf8()});
    // Named in lower case and in the order they sort in: between the two above and below.
    for (const auto& header : amzHeaders)
        input.headers.append(header);
    input.headers.append({"x-amz-date", amzDate.toUtf8()});
    // The hash is signed twice over, as a header and as part of the canonical request, so both
    // must be the same value.
    input.payloadHash = payloadHash;
    input.date = date;
    input.region = QLatin1String(region);
    input.service = QLatin1String(service);
    input.accessKeyID = m_accessKeyID;
    input.secretAccessKey = m_secretAccessKey;
    const SigV4::Result signature = SigV4::sign(input);

    if (contentType)
        request.headers.append({"Content-Type", contentType->toUtf8()});
    if (range)
        request.headers.append({"Range", *range});
    request.headers.append({"x-amz-date", amzDate.toUtf8()});
    request.headers.append({"x-amz-content-sha256", payloadHash.toUtf8()});
    for (const auto& header : amzHeaders)
        request.headers.append(header);
    // Comes last because it is computed from the others and cannot be signed itself.
    request.headers.append({"Authorization", signature.authorization.toUtf8()});
    return request;
}

// The caller supplies the payload hash, which must match the body it later sends, or R2 refuses
// the request.
R2SignedRequest R2RequestSigner::putRequest(const QString& objectKey, const QString& contentType,
                                            const QString& payloadHash, const QDateTime& date) const {
    return headerSigned("PUT", objectPath(objectKey), false, {}, contentType, payloadHash, date,
                        std::chrono::seconds(60), uploadURLMessage);
}

// For requests without a body, such as GET, HEAD or DELETE: the hash of an empty payload is
// signed. Its timeout of 600 seconds is the longest here.
R2SignedRequest R2RequestSigner::request(const QByteArray& method, const QString& objectKey,
                                         const QDateTime& date) const {
    return headerSigned(method, objectPath(objectKey), false, {}, std::nullopt, emptyPayloadHash(), date,
                        std::chrono::seconds(600), downloadURLMessage);
}

R2SignedRequest R2RequestSigner::request(const QByteArray& method, const QString& objectKey,
                                         const QueryItems& queryItems,
                                         const std::optional<QString>& contentType,
                                         const QString& payloadHash, const QDateTime& date) const {
    // Passing true keeps the "?" in the URL even if queryItems is empty.
    return headerSigned(method, objectPath(objectKey), true, queryItems, contentType, payloadHash, date,
                        std::chrono::seconds(60), multipartURLMessage);
}

R2SignedRequest R2RequestSigner::listObjectsRequest(const QString& prefix,
                                                    const std::optional<QString>& continuationToken,
                                                    const QDateTime& date) const {
    // Keys come back url-encoded: XML cannot carry a key with a control character.
    QueryItems items{{QStringLiteral("list-type"), QStringLiteral("2")},
                     {QStringLiteral("prefix"), prefix},
                     {QStringLiteral("encoding-type"), QStringLiteral("url")}};
    // An empty token counts as none and asks for the first page.
    if (continuationToken && !continuationToken->isEmpty())
        items.append({QStringLiteral("continuation-token"), *continuationToken});
    // A listing addresses the bucket and no object, hence the empty key.
    return headerSigned("GET", objectPath(QString()), true, items, std::nullopt, emptyPayloadHash(), date,
                        std::chrono::seconds(30), listURLMessage);
}

R2SignedRequest R2RequestSigner::createMultipartUploadRequest(const QString& objectKey,
                                                              const QString& contentType,
                                                              const QDateTime& date) const {
    // "uploads" is a parameter without a value; Signature Version 4 signs it as "uploads=". The
    // empty payload hash fits because this POST has no body.
    return headerSigned("POST", objectPath(objectKey), true, {{QStringLiteral("uploads"), QString()}},
                        contentType, emptyPayloadHash(), date, std::chrono::seconds(30), multipartURLMessage);
}

R2SignedRequest R2RequestSigner::rangeRequest(const QString& objectKey, qint64 first, qint64 last,
                                              const QDateTime& date) const {
    // Both ends are inclusive: first 0 and last 1023 give "bytes=0-1023", which is 1024 bytes. The
    // bounds are written as given, so the caller keeps first at or below last.
    const QByteArray range = "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last);
    return headerSigned("GET", objectPath(objectKey), false, {}, std::nullopt, emptyPayloadHash(), date,
                        std::chrono::seconds(30), downloadURLMessage, range);
}

R2SignedRequest R2RequestSigner::copyPartRequest(const QString& objectKey, const QString& uploadID,
                                                 int partNumber, const QString& sourceKey, qint64 first,
                                                 qint64 last, const QDateTime& date) const {
    // The source takes the same route as the target, so a dot segment in either key is refused.
    // Keep this order: "x-amz-copy-source" is a prefix of "x-amz-copy-source-range" and sorts
    // first, and both fall between x-amz-content-sha256 and x-amz-date.
    const HttpHeaders copy{
        {"x-amz-copy-source", objectPath(sourceKey).toUtf8()},
        {"x-amz-copy-source-range", "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last)}};
    return headerSigned(
        "PUT", objectPath(objectKey), true,
        {{QStringLiteral("partNumber"), QString::number(partNumber)}, {QStringLiteral("uploadId"), uploadID}},
        std::nullopt, emptyPayloadHash(), date, std::chrono::seconds(60), multipartURLMessage, std::nullopt,
        copy);
}

// Accepts a lifetime of 1 to 604800 seconds, both included, counted from `date`. Whoever holds the
// link needs no further headers, as the signature travels in the query.
QUrl R2RequestSigner::presignedURL(const QString& objectKey, qint64 expiresIn, const QDateTime& date) const {
    if (expiresIn < 1)
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("R2 playback links must last at least one second."));
    if (expiresIn > maximumLinkLifetime)
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("R2 playback links must expire within seven days."));
    const QString path = objectPath(objectKey);
    // Checked before signing so that a bad account ID never yields a link.
    makeURL(path, QString(), playbackURLMessage);
    // The host is part of what is signed, so the link cannot be moved to another endpoint.
    const QString query =
        SigV4::presignedQuery(path, endpoint().authority(), date, expiresIn, QLatin1String(region),
                              QLatin1String(service), m_accessKeyID, m_secretAccessKey);
    return makeURL(path, query, playbackURLMessage);
}

// The signing key is derived from dateStamp, so that must be the same day as in the credential
// scope inside stringToSign.
QString R2RequestSigner::signature(const QString& stringToSign, const QString& dateStamp) const {
    return SigV4::signature(m_secretAccessKey, stringToSign, dateStamp, QLatin1String(region),
                            QLatin1String(service));
}

} // namespace murlane
