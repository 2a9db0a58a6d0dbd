#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"

#include "cloud/CryptoHelpers.h"
#include "cloud/ownr2/R2ObjectKeys.h"
#include "cloud/r2/R2MultipartUploadIDParser.h"
#include "cloud/r2/R2ServiceError.h"
#include "cloud/streaming/UploadRetryPolicy.h"
#include "model/MurlaneError.h"

#include <QCoroFuture>

#include <algorithm>
#include <cmath>

namespace murlane {

namespace {

using std::chrono::seconds;

// Reads a listing: its entries, each element named `entry`, field by field,
// and the fields at its top level, each with its text as written.
class R2ListingReader : public R2XmlReader {
public:
    explicit R2ListingReader(QLatin1StringView entry)
        : m_entry(entry) {}

    void startElement(QStringView name) override {
        m_text.clear();
        m_path.append(name.toString());
        if (name == m_entry)
            entryStarted();
    }
    void characters(QStringView text) override { m_text += text; }
    void endElement(QStringView name) override {
        if (m_path.size() >= 2 && m_path.at(m_path.size() - 2) == m_entry)
            entryField(name, m_text);
        else if (name == m_entry)
            entryEnded();
        else if (m_path.size() == 2)
            topField(name, m_text);
        if (!m_path.isEmpty())
            m_path.removeLast();
        m_text.clear();
    }

protected:
    virtual void entryStarted() = 0;
    virtual void entryField(QStringView name, const QString& text) = 0;
    virtual void entryEnded() = 0;
    virtual void topField(QStringView name, const QString& text) = 0;

private:
    QLatin1StringView m_entry;
    QStringList m_path;
    QString m_text;
};

// Reads a ListMultipartUploads reply: each Upload's Key and UploadId, whether
// more pages follow and where the next one starts. Keys are asked for
// url-encoded, so a key with any character survives the XML; a reply that
// does not say it encoded them (a service that ignores the request) is read
// as it stands.
class R2OpenUploadsParser : public R2ListingReader {
public:
    QList<QPair<QString, QString>> uploads;
    bool isTruncated = false;
    QString nextKeyMarker;
    QString nextUploadIDMarker;

    R2OpenUploadsParser()
        : R2ListingReader(QLatin1StringView("Upload")) {}

    void parse(const QByteArray& document) {
        runXMLParser(document, *this,
                     QStringLiteral("R2 returned an unreadable list of open multipart uploads."));
        // The reply may state its encoding after the keys it applies to.
        if (!m_urlEncoded)
            return;
        for (auto& upload : uploads)
            upload.first = decodeListedKey(upload.first);
        nextKeyMarker = decodeListedKey(nextKeyMarker);
    }

protected:
    void entryStarted() override { m_current = {}; }
    void entryField(QStringView name, const QString& text) override {
        // A key is taken as it stands: blanks at either end are part of it.
        if (name == QLatin1String("Key"))
            m_current.first = text;
        else if (name == QLatin1String("UploadId"))
            m_current.second = text.trimmed();
    }
    void entryEnded() override { uploads.append(m_current); }
    void topField(QStringView name, const QString& text) override {
        if (name == QLatin1String("IsTruncated"))
            isTruncated = text.trimmed() == QLatin1String("true");
        else if (name == QLatin1String("NextKeyMarker"))
            nextKeyMarker = text;
        else if (name == QLatin1String("NextUploadIdMarker"))
            nextUploadIDMarker = text.trimmed();
        else if (name == QLatin1String("EncodingType"))
            m_urlEncoded = text.trimmed() == QLatin1String("url");
    }

private:
    QPair<QString, QString> m_current;
    bool m_urlEncoded = false;
};

// Reads a ListParts reply: each Part's number, ETag and size, whether more
// pages follow and the number the next one starts after.
class R2ListPartsParser : public R2ListingReader {
public:
    QList<MediaUploadedPart> parts;
    bool isTruncated = false;
    std::optional<int> nextMarker;

    R2ListPartsParser()
        : R2ListingReader(QLatin1StringView("Part")) {}

    void parse(const QByteArray& document) {
        runXMLParser(document, *this, QStringLiteral("R2 returned an unreadable list of uploaded parts."));
    }

protected:
    void entryStarted() override { m_current = MediaUploadedPart{}; }
    void entryField(QStringView name, const QString& text) override {
        if (name == QLatin1String("PartNumber"))
            m_current.partNumber = text.trimmed().toInt();
        else if (name == QLatin1String("ETag"))
            m_current.etag = text.trimmed();
        else if (name == QLatin1String("Size"))
            m_current.size = text.trimmed().toLongLong();
    }
    void entryEnded() override { parts.append(m_current); }
    void topField(QStringView name, const QString& text) override {
        if (name == QLatin1String("IsTruncated"))
            isTruncated = text.trimmed() == QLatin1String("true");
        else if (name == QLatin1String("NextPartNumberMarker") && !text.trimmed().isEmpty())
            nextMarker = text.trimmed().toInt();
    }

private:
    MediaUploadedPart m_current;
};

QString escapeXML(QString text) {
    // The ampersand first, so that the entities brought in later stay as they are.
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    text.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    text.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return text;
}

} // namespace

OwnR2MediaStreamingTransport::OwnR2MediaStreamingTransport(R2RequestSigner signer,
                                                           TransportEnvironment environment)
    : m_signer(std::move(signer))
    , m_environment(std::move(environment)) {}

QString OwnR2MediaStreamingTransport::objectKey(const QUuid& meetingID, MeetingMediaKind kind) {
    return R2ObjectKeys::media(meetingID, kind);
}

QByteArray OwnR2MediaStreamingTransport::completionXML(const QList<MediaUploadedPart>& parts) {
    QList<MediaUploadedPart> ordered = parts;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.partNumber < b.partNumber; });
    QByteArray document = "<CompleteMultipartUpload>";
    for (const MediaUploadedPart& part : ordered) {
        document += "<Part><PartNumber>" + QByteArray::number(part.partNumber) + "</PartNumber><ETag>" +
                    escapeXML(part.etag).toUtf8() + "</ETag></Part>";
    }
    return document + "</CompleteMultipartUpload>";
}

void OwnR2MediaStreamingTransport::validate(const HttpResponse& response) {
    R2ServiceError::validate(response);
}

QString OwnR2MediaStreamingTransport::storageScope() const {
    return QStringLiteral("r2://") + m_signer.accountID() + QLatin1Char('/') + m_signer.bucket();
}

QCoro::Task<HttpResponse> OwnR2MediaStreamingTransport::send(R2SignedRequest signedRequest, QByteArray body,
                                                             std::chrono::seconds timeout) {
    HttpRequest request;
    request.method = signedRequest.method;
    request.url = signedRequest.url;
    request.headers = signedRequest.headers;
    request.body = std::move(body);
    request.idleTimeout = timeout;
    // Upload IDs, ETags, a manifest, a page of open uploads or an error
    // document: nothing this backend reads comes near a few mebibytes.
    request.maxReplyBytes = 4 * 1024 * 1024;
    request.followRedirects = false;
    request.cancellation = m_environment.cancellation;
    co_return co_await m_environment.http->send(std::move(request));
}

QCoro::Task<void> OwnR2MediaStreamingTransport::registerMeeting(MediaStreamingMeetingDescriptor) {
    co_return;
}

MediaMultipartUpload OwnR2MediaStreamingTransport::plannedUpload(QUuid meetingID, MeetingMediaKind kind,
                                                                 QString contentType) const {
    return MediaMultipartUpload{
        meetingID,     kind, QString(), objectKey(meetingID, kind), contentType, MediaStreamingBackend::ownR2,
        storageScope()};
}

QCoro::Task<MediaMultipartUpload>
OwnR2MediaStreamingTransport::beginUpload(QUuid meetingID, MeetingMediaKind kind, QString contentType) {
    const QString key = objectKey(meetingID, kind);
    const R2SignedRequest request =
        m_signer.request("POST", key, {{QStringLiteral("uploads"), QString()}}, contentType,
                         emptyPayloadHash(), R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, seconds(30));
    validate(response);
    const QString uploadID = R2MultipartUploadIDParser::uploadIDFrom(response);
    co_return MediaMultipartUpload{
        meetingID, kind, uploadID, key, contentType, MediaStreamingBackend::ownR2, storageScope()};
}

QCoro::Task<MediaUploadedPart> OwnR2MediaStreamingTransport::sendPart(MediaMultipartUpload upload,
                                                                      int partNumber, QByteArray data) {
    if (partNumber < 1 || partNumber > 10000)
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("R2 multipart part numbers must be between 1 and 10,000."));
    // A part is megabytes: hash it off the GUI thread, afresh for every attempt
    // but the first of a part whose hash was started ahead.
    std::optional<QFuture<QString>> prepared = takePreparedHash(data);
    QFuture<QString> hashing = prepared ? *prepared : sha256HexOnWorker(data);
    const QString hash = co_await hashing;
    const R2SignedRequest request =
        m_signer.request("PUT", upload.objectKey,
                         {{QStringLiteral("partNumber"), QString::number(partNumber)},
                          {QStringLiteral("uploadId"), upload.uploadID}},
                         QStringLiteral("application/octet-stream"), hash, R2RequestSigner::signingTime());
    const qint64 size = data.size();
    const HttpResponse response = co_await send(request, std::move(data), seconds(60));
    validate(response);
    const QString etag = QString::fromUtf8(response.header("ETag")).trimmed();
    if (etag.isEmpty())
        throw MurlaneError::invalidResponse(QStringLiteral("R2 uploaded a part but returned no ETag."));
    co_return MediaUploadedPart{partNumber, etag, size};
}

void OwnR2MediaStreamingTransport::preparePart(const QByteArray& data) {
    if (m_prepared && m_prepared->data.constData() == data.constData() &&
        m_prepared->data.size() == data.size())
        return;
    m_prepared = PreparedHash{data, sha256HexOnWorker(data)};
}

std::optional<QFuture<QString>> OwnR2MediaStreamingTransport::takePreparedHash(const QByteArray& data) {
    if (!m_prepared || data.isEmpty() || m_prepared->data.constData() != data.constData() ||
        m_prepared->data.size() != data.size())
        return std::nullopt;
    return std::exchange(m_prepared, std::nullopt)->hash;
}

QCoro::Task<MediaUploadedPart> OwnR2MediaStreamingTransport::uploadPart(QByteArray data, int partNumber,
                                                                        MediaMultipartUpload upload) {
    // Closures are never written inside a co_await expression: GCC 12 destroys
    // such a temporary twice. Each attempt is held in a named function first.
    const std::function<QCoro::Task<MediaUploadedPart>()> attempt = [this, data, partNumber, upload]() {
        return sendPart(upload, partNumber, data);
    };
    co_return co_await withRetry<MediaUploadedPart>(RetryProfile::part(), m_environment.timing,
                                                    m_environment.cancellation, attempt);
}

QCoro::Task<void> OwnR2MediaStreamingTransport::sendCompletion(MediaMultipartUpload upload, QByteArray xml) {
    const R2SignedRequest request =
        m_signer.request("POST", upload.objectKey, {{QStringLiteral("uploadId"), upload.uploadID}},
                         QStringLiteral("application/xml"), sha256Hex(xml), R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, xml, seconds(30));
    R2ServiceError::validateCompletion(response);
}

QCoro::Task<QString> OwnR2MediaStreamingTransport::completeUpload(MediaMultipartUpload upload,
                                                                  QList<MediaUploadedPart> parts) {
    // R2 would refuse unequal parts only after the whole upload; say so before sending.
    checkEqualPartSizes(parts);
    const QByteArray xml = completionXML(parts);
    std::exception_ptr failure;
    const std::function<QCoro::Task<bool>()> attempt = [this, upload, xml]() -> QCoro::Task<bool> {
        co_await sendCompletion(upload, xml);
        co_return true;
    };
    try {
        co_await withRetry<bool>(RetryProfile::control(), m_environment.timing, m_environment.cancellation,
                                 attempt);
        co_return upload.objectKey;
    } catch (...) {
        failure = std::current_exception();
    }
    // An earlier attempt may have completed the upload although its reply was
    // lost: the object then exists, and the completion counts as done.
    if (co_await objectExists(upload.objectKey))
        co_return upload.objectKey;
    std::rethrow_exception(failure);
}

QCoro::Task<void> OwnR2MediaStreamingTransport::sendAbort(MediaMultipartUpload upload) {
    const R2SignedRequest request =
        m_signer.request("DELETE", upload.objectKey, {{QStringLiteral("uploadId"), upload.uploadID}},
                         std::nullopt, emptyPayloadHash(), R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, seconds(20));
    validate(response);
}

QCoro::Task<void> OwnR2MediaStreamingTransport::abortUpload(MediaMultipartUpload upload) {
    // A part named ahead will not go now; its bytes need not stay.
    m_prepared.reset();
    const std::function<QCoro::Task<bool>()> attempt = [this, upload]() -> QCoro::Task<bool> {
        co_await sendAbort(upload);
        co_return true;
    };
    try {
        co_await withRetry<bool>(RetryProfile::control(), m_environment.timing, m_environment.cancellation,
                                 attempt);
    } catch (const R2ServiceError& error) {
        if (error.isNoSuchUpload() || error.status() == 404)
            co_return;
        throw;
    }
}

QCoro::Task<void> OwnR2MediaStreamingTransport::discardMeeting(QUuid) {
    co_return;
}

QCoro::Task<void> OwnR2MediaStreamingTransport::deleteMedia(QUuid meetingID, MeetingMediaKind kind) {
    const R2SignedRequest request =
        m_signer.request("DELETE", objectKey(meetingID, kind), R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, request.timeout);
    validate(response);
}

QCoro::Task<RemoteMediaAccess> OwnR2MediaStreamingTransport::mediaAccess(QUuid meetingID,
                                                                         MeetingMediaKind kind, double ttl) {
    constexpr qint64 shortest = 60;
    constexpr qint64 longest = 604800;
    qint64 lifetime = shortest;
    if (std::isnan(ttl) || ttl <= double(shortest))
        lifetime = shortest;
    else if (ttl >= double(longest))
        lifetime = longest;
    else
        lifetime = std::max(shortest, qint64(std::floor(ttl)));
    const QDateTime now = R2RequestSigner::signingTime();
    const QUrl url = m_signer.presignedURL(objectKey(meetingID, kind), lifetime, now);
    co_return RemoteMediaAccess{url, now.addSecs(lifetime)};
}

QCoro::Task<QStringList> OwnR2MediaStreamingTransport::openUploadIDs(QString key) {
    QStringList ids;
    std::optional<QPair<QString, QString>> marker;
    while (true) {
        QueryItems query{{QStringLiteral("uploads"), QString()},
                         {QStringLiteral("prefix"), key},
                         {QStringLiteral("encoding-type"), QStringLiteral("url")}};
        if (marker) {
            query.append({QStringLiteral("key-marker"), marker->first});
            query.append({QStringLiteral("upload-id-marker"), marker->second});
        }
        const R2SignedRequest request = m_signer.request("GET", QString(), query, std::nullopt,
                                                         emptyPayloadHash(), R2RequestSigner::signingTime());
        const HttpResponse response = co_await send(request, {}, seconds(30));
        validate(response);
        R2OpenUploadsParser reader;
        reader.parse(response.body);
        for (const auto& [uploadKey, uploadID] : reader.uploads) {
            // The prefix also finds longer keys; only this object's uploads count.
            if (uploadKey == key && !uploadID.isEmpty() && !ids.contains(uploadID))
                ids.append(uploadID);
        }
        if (!reader.isTruncated)
            co_return ids;
        std::optional<QPair<QString, QString>> next;
        if (!reader.nextKeyMarker.isEmpty())
            next = QPair<QString, QString>{reader.nextKeyMarker, reader.nextUploadIDMarker};
        // A listing that claims more but does not move on would never end.
        if (!next || next == marker)
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 returned an unreadable list of open multipart uploads."));
        marker = next;
    }
}

QCoro::Task<QList<MediaUploadedPart>>
OwnR2MediaStreamingTransport::listPartsPage(MediaMultipartUpload upload, int after, bool* more, int* next) {
    QueryItems query{{QStringLiteral("uploadId"), upload.uploadID}};
    if (after > 0)
        query.append({QStringLiteral("part-number-marker"), QString::number(after)});
    const R2SignedRequest request = m_signer.request("GET", upload.objectKey, query, std::nullopt,
                                                     emptyPayloadHash(), R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, seconds(30));
    validate(response);
    R2ListPartsParser reader;
    reader.parse(response.body);
    for (const MediaUploadedPart& part : reader.parts) {
        if (part.partNumber < 1 || part.partNumber > 10000 || part.etag.isEmpty() || part.size < 0)
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 returned an unreadable list of uploaded parts."));
    }
    *more = reader.isTruncated;
    *next = reader.nextMarker.value_or(reader.parts.isEmpty() ? after : reader.parts.last().partNumber);
    co_return reader.parts;
}

QCoro::Task<std::optional<QList<MediaUploadedPart>>>
OwnR2MediaStreamingTransport::listParts(MediaMultipartUpload upload) {
    QList<MediaUploadedPart> parts;
    int after = 0;
    while (true) {
        bool more = false;
        int next = after;
        const std::function<QCoro::Task<QList<MediaUploadedPart>>()> attempt = [this, upload, after, &more,
                                                                                &next]() {
            return listPartsPage(upload, after, &more, &next);
        };
        QList<MediaUploadedPart> page;
        try {
            page = co_await withRetry<QList<MediaUploadedPart>>(RetryProfile::control(), m_environment.timing,
                                                                m_environment.cancellation, attempt);
        } catch (const R2ServiceError& error) {
            // The bucket no longer holds the upload: it keeps nothing of it.
            if (error.isNoSuchUpload() || error.status() == 404)
                co_return std::nullopt;
            throw;
        }
        parts.append(page);
        if (!more)
            break;
        // A listing that claims more but does not move on would never end.
        if (next <= after)
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 returned an unreadable list of uploaded parts."));
        after = next;
    }
    std::sort(parts.begin(), parts.end(),
              [](const auto& a, const auto& b) { return a.partNumber < b.partNumber; });
    co_return parts;
}

QCoro::Task<bool> OwnR2MediaStreamingTransport::headObject(QString key) {
    const R2SignedRequest request = m_signer.request("HEAD", key, R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, seconds(15));
    if (!response.isHttp)
        throw MurlaneError::invalidResponse(
            QStringLiteral("R2 returned no HTTP response while checking a completed recording."));
    if (response.statusCode >= 200 && response.statusCode <= 299)
        co_return true;
    if (response.statusCode == 404)
        co_return false;
    validate(response);
    co_return false;
}

QCoro::Task<bool> OwnR2MediaStreamingTransport::objectExists(QString key) {
    const std::function<QCoro::Task<bool>()> attempt = [this, key]() {
        return headObject(key);
    };
    co_return co_await withRetry<bool>(RetryProfile::control(), m_environment.timing,
                                       m_environment.cancellation, attempt);
}

QCoro::Task<std::optional<qint64>> OwnR2MediaStreamingTransport::objectSize(QString key) {
    const R2SignedRequest request = m_signer.request("HEAD", key, R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, seconds(15));
    if (response.isHttp && response.statusCode == 404)
        co_return std::nullopt;
    validate(response);
    bool ok = false;
    const qint64 size = response.header("Content-Length").trimmed().toLongLong(&ok);
    if (!ok || size < 0)
        throw MurlaneError::invalidResponse(
            QStringLiteral("R2 did not say how large a stored recording is."));
    co_return size;
}

QCoro::Task<QByteArray> OwnR2MediaStreamingTransport::readObjectRange(QString key, qint64 offset,
                                                                      qint64 length) {
    R2SignedRequest request = m_signer.request("GET", key, R2RequestSigner::signingTime());
    request.headers.append({QByteArrayLiteral("Range"), "bytes=" + QByteArray::number(offset) + '-' +
                                                            QByteArray::number(offset + length - 1)});
    const HttpResponse response = co_await send(request, {}, seconds(60));
    validate(response);
    if (response.statusCode != 206 || response.body.size() != length)
        throw MurlaneError::invalidResponse(
            QStringLiteral("R2 did not return the part of a recording asked for."));
    co_return response.body;
}

QCoro::Task<std::optional<OwnR2MeetingManifest>> OwnR2MediaStreamingTransport::fetchManifest(QString key) {
    const R2SignedRequest request = m_signer.request("GET", key, R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, seconds(20));
    if (!response.isHttp)
        throw MurlaneError::invalidResponse(
            QStringLiteral("R2 returned no HTTP response while reading meeting recovery metadata."));
    // Only a missing object means "no manifest yet". Anything else (a denied
    // read, a server error) must stop the publication, or a manifest that
    // exists would be overwritten from scratch.
    if (response.statusCode == 404)
        co_return std::nullopt;
    validate(response);
    co_return OwnR2MeetingManifest::fromDocument(response.body);
}

QCoro::Task<void> OwnR2MediaStreamingTransport::publishManifest(MediaStreamingMeetingDescriptor descriptor,
                                                                QList<MediaStreamingMediaResult> results) {
    const QString key = OwnR2MeetingManifest::objectKey(descriptor.meetingID);
    const std::optional<OwnR2MeetingManifest> existing = co_await fetchManifest(key);
    const OwnR2MeetingManifest manifest =
        OwnR2MeetingManifest::merged(existing, descriptor, results, QDateTime::currentDateTimeUtc());
    const QByteArray document = manifest.toDocument();
    const R2SignedRequest request = m_signer.putRequest(key, QStringLiteral("application/json"),
                                                        sha256Hex(document), R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, document, seconds(60));
    validate(response);
}

} // namespace murlane
