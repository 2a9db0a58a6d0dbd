/*
 * Builds AWS Signature Version 4 signatures from arguments alone, with no state kept between
 * calls. Signing a request and signing a link take the same path: a canonical request is laid out,
 * its hash goes into the string to sign, and a key derived from the secret signs that. They differ
 * in where the result travels, an Authorization header value or a query string. The server
 * rebuilds the same texts from what it receives, so path, query and headers must be sent just as
 * they were signed.
 */
#include "cloud/r2/SigV4.h"

#include "cloud/CryptoHelpers.h"

#include <QLocale>
#include <QStringList>
#include <QTimeZone>

#include <algorithm>

namespace murlane {

namespace {

// Tests ASCII ranges directly, so the outcome depends on no locale and no byte of a multi-byte
// UTF-8 character passes.
bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

QString SigV4::percentEncode(const QString& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    // The worst case is three output characters for each input byte.
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (isUnreserved(c)) {
            out.append(c);
        } else {
            // Where char is signed, a byte from 0x80 up is negative, and the shift would then
            // index before the table. With the cast, "é" (bytes C3 A9) becomes "%C3%A9".
            const auto byte = static_cast<unsigned char>(c);
            out.append('%');
            out.append(digits[byte >> 4]);
            out.append(digits[byte & 0x0f]);
        }
    }
    return QString::fromLatin1(out);
}

QString SigV4::canonicalPath(const QString& bucket, const QString& objectKey) {
    // Every segment counts, empty ones too: "a//b", "dir/" and "/a" name
    // other objects than "a/b", "dir" and "a".
    QStringList segments;
    // Splitting before encoding keeps the slashes between segments; encoding the whole key would
    // turn "a/b" into "a%2Fb".
    for (const QString& segment : objectKey.split(QLatin1Char('/')))
        segments.append(percentEncode(segment));
    return QLatin1Char('/') + percentEncode(bucket) + QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

QString SigV4::canonicalQuery(const QueryItems& items) {
    QList<QPair<QString, QString>> encoded;
    // Encoding comes before sorting because it can change the order: "é" sorts after "z" as text,
    // but before it as "%C3%A9".
    encoded.reserve(items.size());
    for (const auto& [name, value] : items)
        encoded.append({percentEncode(name), percentEncode(value)});
    // Encoded texts are plain ASCII, so comparing them is byte order.
    std::stable_sort(encoded.begin(), encoded.end(), [](const auto& a, const auto& b) {
        const int byName = a.first.compare(b.first, Qt::CaseSensitive);
        if (byName != 0)
            return byName < 0;
        return a.second.compare(b.second, Qt::CaseSensitive) < 0;
    });
    QStringList pairs;
    pairs.reserve(encoded.size());
    // An item with an empty value keeps its equals sign, so the name "uploads" alone is written
    // "uploads=".
    for (const auto& [name, value] : encoded)
        pairs.append(name + QLatin1Char('=') + value);
    return pairs.join(QLatin1Char('&'));
}

QPair<QString, QString> SigV4::timestamps(const QDateTime& date) {
    // Both texts come from the one UTC time, so they agree on the day: 01:30 at UTC+2 gives 23:30
    // and the date of the day before.
    const QDateTime utc = date.toTimeZone(QTimeZone::utc());
    const QLocale posix = QLocale::c();
    return {posix.toString(utc, QStringLiteral("yyyyMMdd'T'HHmmss'Z'")),
            posix.toString(utc, QStringLiteral("yyyyMMdd"))};
}

QString SigV4::credentialScope(const QString& dateStamp, const QString& region, const QString& service) {
    return dateStamp + QLatin1Char('/') + region + QLatin1Char('/') + service +
           QStringLiteral("/aws4_request");
}

QByteArray SigV4::signingKey(const QString& secretAccessKey, const QString& dateStamp, const QString& region,
                             const QString& service) {
    // Each HMAC result is the key of the next, which binds the final key to one day, region and
    // service. These must be the values named in the credential scope, or the server derives
    // another key.
    const QByteArray kDate = hmacSHA256(QByteArray("AWS4") + secretAccessKey.toUtf8(), dateStamp.toUtf8());
    const QByteArray kRegion = hmacSHA256(kDate, region.toUtf8());
    const QByteArray kService = hmacSHA256(kRegion, service.toUtf8());
    return hmacSHA256(kService, QByteArrayLiteral("aws4_request"));
}

QString SigV4::signature(const QString& secretAccessKey, const QString& stringToSign,
                         const QString& dateStamp, const QString& region, const QString& service) {
    return hexString(
        hmacSHA256(signingKey(secretAccessKey, dateStamp, region, service), stringToSign.toUtf8()));
}

QString SigV4::stringToSign(const QString& amzDate, const QString& scope, const QString& canonicalRequest) {
    // The canonical request enters only as its SHA-256 in hex, so a difference of one byte
    // anywhere in it changes the signature.
    return QLatin1String(algorithm) + QLatin1Char('\n') + amzDate + QLatin1Char('\n') + scope +
           QLatin1Char('\n') + sha256Hex(canonicalRequest.toUtf8());
}

// Header names are neither lower-cased nor sorted here, and payloadHash is taken as given; the
// caller must have them right.
SigV4::Result SigV4::sign(const Input& input) {
    const auto [amzDate, dateStamp] = timestamps(input.date);
    QString headerLines;
    QStringList names;
    for (const auto& [name, value] : input.headers) {
        // A server reads a value without its outer blanks and with each run of
        // white space as one space, and checks the signature over that form.
        headerLines += QString::fromUtf8(name) + QLatin1Char(':') + QString::fromUtf8(value.simplified()) +
                       QLatin1Char('\n');
        names.append(QString::fromUtf8(name));
    }
    Result result;
    result.signedHeaders = names.join(QLatin1Char(';'));
    // Each header line already ends in a line feed, so the one added after headerLines makes the
    // blank line that the format requires before the signed names.
    result.canonicalRequest = QString::fromLatin1(input.method) + QLatin1Char('\n') + input.canonicalPath +
                              QLatin1Char('\n') + input.canonicalQuery + QLatin1Char('\n') + headerLines +
                              QLatin1Char('\n') + result.signedHeaders + QLatin1Char('\n') +
                              input.payloadHash;
    const QString scope = credentialScope(dateStamp, input.region, input.service);
    result.stringToSign = stringToSign(amzDate, scope, result.canonicalRequest);
    result.signature =
        signature(input.secretAccessKey, result.stringToSign, dateStamp, input.region, input.service);
    result.authorization = QLatin1String(algorithm) + QStringLiteral(" Credential=") + input.accessKeyID +
                           QLatin1Char('/') + scope + QStringLiteral(", SignedHeaders=") +
                           result.signedHeaders + QStringLiteral(", Signature=") + result.signature;
    return result;
}

QString SigV4::presignedQuery(const QString& canonicalPath, const QString& host, const QDateTime& date,
                              qint64 expiresIn, const QString& region, const QString& service,
                              const QString& accessKeyID, const QString& secretAccessKey,
                              QString* signatureOut) {
    const auto [amzDate, dateStamp] = timestamps(date);
    const QString scope = credentialScope(dateStamp, region, service);
    QueryItems items{
        {QStringLiteral("X-Amz-Algorithm"), QLatin1String(algorithm)},
        {QStringLiteral("X-Amz-Credential"), accessKeyID + QLatin1Char('/') + scope},
        {QStringLiteral("X-Amz-Date"), amzDate},
        {QStringLiteral("X-Amz-Expires"), QString::number(expiresIn)},
        {QStringLiteral("X-Amz-SignedHeaders"), QStringLiteral("host")},
    };
    // The blank line after the host line ends the header block; then come the signed header names
    // and the payload marker. The host must equal the Host field the client will send, including a
    // port if there is one.
    const QString canonicalRequest = QStringLiteral("GET\n") + canonicalPath + QLatin1Char('\n') +
                                     canonicalQuery(items) + QStringLiteral("\nhost:") + host +
                                     QStringLiteral("\n\nhost\nUNSIGNED-PAYLOAD");
    const QString sig = signature(secretAccessKey, stringToSign(amzDate, scope, canonicalRequest), dateStamp,
                                  region, service);
    if (signatureOut)
        *signatureOut = sig;
    // The signature cannot cover itself, so it joins the items only after signing. Encoding again
    // then sorts it into place, ahead of X-Amz-SignedHeaders.
    items.append({QStringLiteral("X-Amz-Signature"), sig});
    return canonicalQuery(items);
}

} // namespace murlane
