/*
 * Uploads recordings to an R2 bucket as S3 multipart uploads, and lists, reads, cuts and deletes
 * what is stored there. An upload goes from createUpload through sendPart to sendCompletion or
 * sendAbort, and the part numbers and ETags gathered on the way form the completion document.
 * Requests are signed by m_signer and pass through send(). Where a step is retried, one method
 * makes a single attempt and another repeats it through withRetry, so each attempt is signed with
 * a new time. Between calls, m_prepared carries a hash started by preparePart to the sendPart that
 * uses it.
 */
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"

#include "cloud/CryptoHelpers.h"
#include "cloud/ownr2/R2ObjectKeys.h"
#include "cloud/r2/MultipartLimits.h"
#include "cloud/r2/R2CopyPartResultParser.h"
#include "cloud/r2/R2ListPartsParser.h"
#include "cloud/r2/R2MultipartUploadIDParser.h"
#include "cloud/r2/R2OpenUploadsParser.h"
#include "cloud/r2/R2ServiceError.h"
#include "cloud/streaming/UploadRetryPolicy.h"
#include "model/MurlaneError.h"

#include <QCoroFuture>

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace murlane {

namespace {

using std::chrono::seconds;

// ETags usually arrive in double quotes. These are escaped rather than dropped, so R2 gets back
// the value it gave.
QString escapeXML(QString text) {
    // The ampersand first, so that the entities brought in later stay as they are.
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    text.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    text.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return text;
}

// The largest page of a parts listing S3 gives, and the one asked for.
constexpr int partsPerPage = 1000;

// Whether a Content-Range ("bytes first-last/total") names bytes first...last
// as asked, or cut where the object ends, and the body holds just those.
bool isRangeAsked(const QByteArray& contentRange, qint64 first, qint64 last, qint64 received) {
    // At most 18 digits, so that each number fits a qint64 without overflow. The total may be an
    // asterisk when the server does not know it.
    static const QRegularExpression pattern(
        QStringLiteral("^bytes (\\d{1,18})-(\\d{1,18})/(\\d{1,18}|\\*)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(contentRange.trimmed()));
    if (!match.hasMatch())
        return false;
    const qint64 from = match.captured(1).toLongLong();
    const qint64 to = match.captured(2).toLongLong();
    if (from != first || to < from || to - from + 1 != received)
        return false;
    // Without a total, a range cut at the object's end looks the same as one cut short, so only
    // the full range is accepted.
    if (match.captured(3) == QLatin1String("*"))
        return to == last;
    const qint64 total = match.captured(3).toLongLong();
    // When 100 to 199 is asked of an object of 150 bytes, "bytes 100-149/150" passes because 149
    // is the last byte. "bytes 100-149/400" is refused because more bytes were there to send.
    return to < total && (to == last || (to < last && to == total - 1));
}

} // namespace

OwnR2MediaStreamingTransport::OwnR2MediaStreamingTransport(R2RequestSigner signer,
                                                           TransportEnvironment environment)
    : m_signer(std::move(signer))
    , m_environment(std::move(environment)) {}

QString OwnR2MediaStreamingTransport::objectKey(const QUuid& meetingID, MeetingMediaKind kind) {
    return R2ObjectKeys::media(meetingID, kind);
}

// S3 wants the parts in ascending order of their numbers, while uploads may finish in another
// order. The sort works on a copy and leaves the caller's list alone.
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

// Stored in the uploads made here, so that an upload names the account and bucket its ID belongs
// to.
QString OwnR2MediaStreamingTransport::storageScope() const {
    return QStringLiteral("r2://") + m_signer.accountID() + QLatin1Char('/') + m_signer.bucket();
}

// The arguments are taken by value because a coroutine outlives the call that started it, and
// references could dangle across the wait.
QCoro::Task<HttpResponse> OwnR2MediaStreamingTransport::send(R2SignedRequest signedRequest, QByteArray body,
                                                             std::chrono::seconds timeout,
                                                             qint64 maxReplyBytes) {
    HttpRequest request;
    request.method = signedRequest.method;
    request.url = signedRequest.url;
    request.headers = signedRequest.headers;
    request.body = std::move(body);
    request.idleTimeout = timeout;
    // Upload IDs, ETags, a manifest, a page of a listing or an error document:
    // nothing this backend reads but a range it asked for comes near a few
    // mebibytes.
    request.maxReplyBytes = maxReplyBytes;
    // The signature covers the host and path, so it would not be valid at the address a redirect
    // names.
    request.followRedirects = false;
    request.cancellation = m_environment.cancellation;
    co_return co_await m_environment.http->send(std::move(request));
}

// Nothing needs to exist before the first upload: the object keys are derived from the meeting's
// ID.
QCoro::Task<void> OwnR2MediaStreamingTransport::registerMeeting(MediaStreamingMeetingDescriptor) {
    co_return;
}

// Sends nothing and leaves the upload ID empty. Key and scope are the ones beginUpload would give
// for the same meeting and kind.
MediaMultipartUpload OwnR2MediaStreamingTransport::plannedUpload(QUuid meetingID, MeetingMediaKind kind,
                                                                 QString contentType) const {
    return MediaMultipartUpload{
        meetingID,     kind, QString(), objectKey(meetingID, kind), contentType, MediaStreamingBackend::ownR2,
        storageScope()};
}

// Sent once, without withRetry: S3 opens a new upload for every such request, so repeating one
// whose reply was lost would leave a second upload open.
QCoro::Task<QString> OwnR2MediaStreamingTransport::createUpload(QString key, QString contentType) {
    const R2SignedRequest request =
        m_signer.createMultipartUploadRequest(key, contentType, R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, request.timeout);
    validate(response);
    co_return R2MultipartUploadIDParser::uploadIDFrom(response, key);
}

QCoro::Task<MediaMultipartUpload>
OwnR2MediaStreamingTransport::beginUpload(QUuid meetingID, MeetingMediaKind kind, QString contentType) {
    const QString key = objectKey(meetingID, kind);
    const QString uploadID = co_await createUpload(key, contentType);
    co_return MediaMultipartUpload{
        meetingID, kind, uploadID, key, contentType, MediaStreamingBackend::ownR2, storageScope()};
}

// Makes one attempt. The part number is checked first, before any work goes into hashing.
QCoro::Task<MediaUploadedPart> OwnR2MediaStreamingTransport::sendPart(MediaMultipartUpload upload,
                                                                      int partNumber, QByteArray data) {
    if (!MultipartLimits::isPartNumber(partNumber))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("R2 multipart part numbers must be between 1 and 10,000."));
    // A part is megabytes: hash it off the GUI thread, afresh for every attempt
    // but the first of a part whose hash was started ahead.
    std::optional<QFuture<QString>> prepared = takePreparedHash(data);
    QFuture<QString> hashing = prepared ? *prepared : sha256HexOnWorker(data);
    const QString hash = co_await hashing;
    // The signing time is taken after the hash is ready, so a long wait for the worker does not
    // age the signature.
    const R2SignedRequest request =
        m_signer.request("PUT", upload.objectKey,
                         {{QStringLiteral("partNumber"), QString::number(partNumber)},
                          {QStringLiteral("uploadId"), upload.uploadID}},
                         QStringLiteral("application/octet-stream"), hash, R2RequestSigner::signingTime());
    // Read before data is moved into the request, because the moved-from array no longer tells the
    // size.
    const qint64 size = data.size();
    const HttpResponse response = co_await send(request, std::move(data), seconds(60));
    validate(response);
    // Only surrounding white space is removed; the quotes belong to the ETag and go back with the
    // completion. Without an ETag the part could not be named there, so an empty one counts as a
    // failure.
    const QString etag = QString::fromUtf8(response.header("ETag")).trimmed();
    if (etag.isEmpty())
        throw MurlaneError::invalidResponse(QStringLiteral("R2 uploaded a part but returned no ETag."));
    co_return MediaUploadedPart{partNumber, etag, size};
}

// Starts the hash of a part that will be sent soon. The same buffer is recognised by address and
// size, not by comparing megabytes. The copy kept in m_prepared shares that buffer, so its address
// cannot be reused for other bytes while the hash is held. A different part replaces the one held
// before.
void OwnR2MediaStreamingTransport::preparePart(const QByteArray& data) {
    if (m_prepared && m_prepared->data.constData() == data.constData() &&
        m_prepared->data.size() == data.size())
        return;
    m_prepared = PreparedHash{data, sha256HexOnWorker(data)};
}

// Hands out a prepared hash at most once, so a second attempt at the same part finds none and
// hashes again. Empty data never matches, since empty arrays can share one address. When the data
// does not match, the prepared hash stays for its own part.
std::optional<QFuture<QString>> OwnR2MediaStreamingTransport::takePreparedHash(const QByteArray& data) {
    if (!m_prepared || data.isEmpty() || m_prepared->data.constData() != data.constData() ||
        m_prepared->data.size() != data.size())
        return std::nullopt;
    // The exchange also clears the member, which lets go of the bytes held for the comparison.
    return std::exchange(m_prepared, std::nullopt)->hash;
}

QCoro::Task<MediaUploadedPart> OwnR2MediaStreamingTransport::uploadPart(QByteArray data, int partNumber,
                                                                        MediaMultipartUpload upload) {
    // Closures are never written inside a co_await expression: GCC 12 destroys
    // such a temporary twice. Each attempt is held in a named function first.
    const std::function<QCoro::Task<MediaUploadedPart>()> attempt = [this, data, partNumber, upload]() {
        // Every attempt passes a copy of data, but the copies share one buffer. That is what lets
        // takePreparedHash find the hash by address on the first attempt.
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
    // S3 can answer a completion with status 200 and still put an error document in the body, so
    // this reply gets a check of its own instead of validate().
    R2ServiceError::validateCompletion(response);
}

// Returns the object's key once the upload is completed. A failure of the retried request is not
// final: the object is looked up before the failure is reported.
QCoro::Task<QString> OwnR2MediaStreamingTransport::completeUpload(MediaMultipartUpload upload,
                                                                  QList<MediaUploadedPart> parts) {
    // R2 would refuse unequal parts only after the whole upload; say so before sending.
    checkEqualPartSizes(parts);
    const QByteArray xml = completionXML(parts);
    // C++ does not allow co_await inside a catch block, so the failure is kept here and the lookup
    // runs after the block.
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
    // Reached only when the object is known to be missing; the caller then gets the completion's
    // own failure. If the lookup itself fails, its exception leaves instead.
    std::rethrow_exception(failure);
}

// The key is passed as both source and target, so a part is made from the stored object's own
// bytes. Both first and last are included in the range.
QCoro::Task<QString> OwnR2MediaStreamingTransport::copyPart(QString key, QString uploadID, int number,
                                                            qint64 first, qint64 last) {
    const R2SignedRequest request =
        m_signer.copyPartRequest(key, uploadID, number, key, first, last, R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, seconds(120));
    validate(response);
    // For a copied part S3 puts the ETag in the response document, not in the header that sendPart
    // reads.
    co_return R2CopyPartResultParser::etagFrom(response);
}

// Shortens a stored object to its first length bytes without downloading it. A multipart upload is
// opened on the same key, filled with ranges copied from the object, and completed, which replaces
// the object. Until then the old object stays in place, so a failure on the way leaves it whole.
QCoro::Task<void> OwnR2MediaStreamingTransport::cutObject(QString key, QString contentType, qint64 length) {
    if (length < 1)
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("A stored recording cannot be cut to nothing."));
    const QString uploadID = co_await createUpload(key, contentType);
    // The empty meeting ID and the kind are only fillers: completing and aborting read nothing but
    // the key and the upload ID.
    const MediaMultipartUpload upload{QUuid(),     MeetingMediaKind::screen,     uploadID,      key,
                                      contentType, MediaStreamingBackend::ownR2, storageScope()};
    // Kept outside the try block because the abort below needs co_await, which a catch block does
    // not allow.
    std::exception_ptr failure;
    try {
        QList<MediaUploadedPart> parts;
        // All parts but the last have the largest size, as R2 wants equal parts. With a largest
        // size of P and a length of 2P + 5, the ranges are 0 to P - 1, P to 2P - 1 and 2P to 2P +
        // 4.
        for (qint64 first = 0; first < length; first += MultipartLimits::largestPartSize) {
            const qint64 last = std::min(length, first + MultipartLimits::largestPartSize) - 1;
            // Part numbers start at 1, and each copy is awaited before the next begins, so the
            // list's size gives the next number.
            const int number = int(parts.size()) + 1;
            const std::function<QCoro::Task<QString>()> copying = [this, key, uploadID, number, first,
                                                                   last]() {
                return copyPart(key, uploadID, number, first, last);
            };
            const QString etag = co_await withRetry<QString>(RetryProfile::control(), m_environment.timing,
                                                             m_environment.cancellation, copying);
            parts.append(MediaUploadedPart{number, etag, last - first + 1});
        }
        const QByteArray xml = completionXML(parts);
        const std::function<QCoro::Task<bool>()> completing = [this, upload, xml]() -> QCoro::Task<bool> {
            co_await sendCompletion(upload, xml);
            co_return true;
        };
        co_await withRetry<bool>(RetryProfile::control(), m_environment.timing, m_environment.cancellation,
                                 completing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    try {
        co_await abortUpload(upload);
    } catch (...) {
        // Left open, it is found by its key and aborted by a later salvage.
    }
    // The caller gets the failure that stopped the cut, even when the abort failed as well.
    std::rethrow_exception(failure);
}

// A single attempt. There is no body, so no content type is given and the hash of an empty payload
// is signed.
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
        // An upload that is already gone is what the caller wanted, so this counts as success. It
        // also covers a retry after an abort that worked but whose reply was lost.
        if (error.isNoSuchUpload() || error.status() == 404)
            co_return;
        throw;
    }
}

// registerMeeting stores nothing, so there is nothing to take back; the objects themselves are
// removed by deleteMedia.
QCoro::Task<void> OwnR2MediaStreamingTransport::discardMeeting(QUuid) {
    co_return;
}

// S3 also reports success when the object does not exist, so deleting twice does no harm.
QCoro::Task<void> OwnR2MediaStreamingTransport::deleteMedia(QUuid meetingID, MeetingMediaKind kind) {
    const R2SignedRequest request =
        m_signer.request("DELETE", objectKey(meetingID, kind), R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, request.timeout);
    validate(response);
}

// Sends no request: the link is computed locally and says nothing about whether the object exists.
// The lifetime is kept between one minute and seven days, the longest S3 signatures allow.
QCoro::Task<RemoteMediaAccess> OwnR2MediaStreamingTransport::mediaAccess(QUuid meetingID,
                                                                         MeetingMediaKind kind, double ttl) {
    constexpr qint64 shortest = 60;
    constexpr qint64 longest = 604800;
    qint64 lifetime = shortest;
    // The limits are tested before the cast, because turning NaN or a huge double into an integer
    // is undefined. NaN needs its own test as it fails every comparison. So NaN and -5 give 60,
    // 90.7 gives 90, and 1e9 gives 604800.
    if (std::isnan(ttl) || ttl <= double(shortest))
        lifetime = shortest;
    else if (ttl >= double(longest))
        lifetime = longest;
    else
        lifetime = std::max(shortest, qint64(std::floor(ttl)));
    // One time serves both the signature and the expiry, so the date returned matches the link.
    const QDateTime now = R2RequestSigner::signingTime();
    const QUrl url = m_signer.presignedURL(objectKey(meetingID, kind), lifetime, now);
    co_return RemoteMediaAccess{url, now.addSecs(lifetime)};
}

// Collects the IDs of all open uploads for exactly this key, page by page. Every upload seen goes
// into listed, even one for another key, because it is used to tell whether the listing moves on;
// ids takes only the matches.
QCoro::Task<QStringList> OwnR2MediaStreamingTransport::openUploadIDs(QString key) {
    QStringList ids;
    QSet<QPair<QString, QString>> listed;
    std::optional<QPair<QString, QString>> marker;
    for (int page = 1;; ++page) {
        // The keys are asked for in percent-encoded form, since XML cannot carry every character a
        // key may hold.
        QueryItems query{{QStringLiteral("uploads"), QString()},
                         {QStringLiteral("prefix"), key},
                         {QStringLiteral("encoding-type"), QStringLiteral("url")}};
        // Both markers are sent, because one key can have several open uploads and a page may end
        // between two of them.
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
        // Uploads of longer keys count as progress too: a page for "a/x" may hold nothing but
        // uploads of "a/x2" and still be followed by a useful one.
        bool added = false;
        for (const QPair<QString, QString>& upload : std::as_const(reader.uploads)) {
            if (!listed.contains(upload)) {
                listed.insert(upload);
                added = true;
            }
            // The prefix also finds longer keys; only this object's uploads count.
            const auto& [uploadKey, uploadID] = upload;
            if (uploadKey == key && !uploadID.isEmpty() && !ids.contains(uploadID))
                ids.append(uploadID);
        }
        if (!reader.isTruncated)
            co_return ids;
        // A listing that claims more but does not move on would never end.
        if (!added)
            R2OpenUploadsParser::refuse("a page that claims more adds no upload");
        // Stays empty when the page names no key marker. A marker equal to the one just used would
        // fetch the same page again.
        std::optional<QPair<QString, QString>> next;
        if (!reader.nextKeyMarker.isEmpty())
            next = QPair<QString, QString>{reader.nextKeyMarker, reader.nextUploadIDMarker};
        if (!next || next == marker)
            R2OpenUploadsParser::refuse("a page that claims more names no new marker");
        // A thousand uploads a page: no object has this many open.
        if (page >= maximumUploadPages)
            R2OpenUploadsParser::refuse("it goes on for more pages than any bucket needs");
        marker = next;
    }
}

// Fetches one page in one attempt; listParts does the retrying and checks that the pages fit
// together.
QCoro::Task<OwnR2MediaStreamingTransport::PartsPage>
OwnR2MediaStreamingTransport::listPartsPage(MediaMultipartUpload upload, int after) {
    QueryItems query{{QStringLiteral("max-parts"), QString::number(partsPerPage)},
                     {QStringLiteral("uploadId"), upload.uploadID}};
    // Zero means the start of the listing, and the marker is then left out.
    if (after > 0)
        query.append({QStringLiteral("part-number-marker"), QString::number(after)});
    const R2SignedRequest request = m_signer.request("GET", upload.objectKey, query, std::nullopt,
                                                     emptyPayloadHash(), R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, seconds(30));
    validate(response);
    R2ListPartsParser reader;
    reader.parse(response.body, upload.uploadID, upload.objectKey);
    PartsPage page;
    for (const R2ListPartsParser::Part& part : std::as_const(reader.parts))
        page.parts.append(MediaUploadedPart{part.number, part.etag, part.size});
    page.more = reader.isTruncated;
    page.next = reader.nextMarker;
    page.maxParts = reader.maxParts;
    co_return page;
}

// Returns no value when the bucket does not know the upload, and an empty list when the upload is
// open but holds no parts. Callers must keep the two apart.
QCoro::Task<std::optional<QList<MediaUploadedPart>>>
OwnR2MediaStreamingTransport::listParts(MediaMultipartUpload upload) {
    QList<MediaUploadedPart> parts;
    QSet<int> numbers;
    int after = 0;
    int pagesAllowed = 1;
    for (int pageNumber = 1;; ++pageNumber) {
        // The marker is captured by value for this round, so a retry asks for the same page again.
        const std::function<QCoro::Task<PartsPage>()> attempt = [this, upload, after]() {
            return listPartsPage(upload, after);
        };
        PartsPage page;
        try {
            page = co_await withRetry<PartsPage>(RetryProfile::control(), m_environment.timing,
                                                 m_environment.cancellation, attempt);
        } catch (const R2ServiceError& error) {
            // The bucket no longer holds the upload: it keeps nothing of it.
            if (error.isNoSuchUpload() || error.status() == 404)
                co_return std::nullopt;
            throw;
        }
        // Becomes the highest part number of this page, and serves as the next marker if the reply
        // names none.
        int last = after;
        for (const MediaUploadedPart& part : std::as_const(page.parts)) {
            // A page lists the parts past its marker, each once: a part named
            // again would be completed twice or stand for bytes it does not hold.
            if (part.partNumber <= after || numbers.contains(part.partNumber))
                R2ListPartsParser::refuse("a part is listed twice");
            numbers.insert(part.partNumber);
            parts.append(part);
            last = std::max(last, part.partNumber);
        }
        if (!page.more)
            break;
        // A listing that claims more but does not move on would never end.
        if (page.parts.isEmpty())
            R2ListPartsParser::refuse("a page that claims more lists no part");
        const int next = page.next.value_or(last);
        if (next < last)
            R2ListPartsParser::refuse("a page's next marker is behind its last part");
        // Part numbers end at 10,000, so a page that reaches it and still claims more cannot be
        // right.
        if (next >= MultipartLimits::largestPartNumber)
            R2ListPartsParser::refuse("it claims parts past the last part number");
        // Every page but the last is full, so 10,000 parts fill this many pages.
        if (pageNumber == 1) {
            // The server may give smaller pages than asked for, so its own page size from the
            // first reply sets the limit. Pages of 1000 allow 10 rounds, and pages of 300 allow
            // 34, as the division rounds up. The lower bound of 1 keeps a reported zero out of the
            // division.
            const int pageSize = std::clamp(page.maxParts.value_or(partsPerPage), 1, partsPerPage);
            pagesAllowed = (MultipartLimits::largestPartNumber + pageSize - 1) / pageSize;
        }
        if (pageNumber >= pagesAllowed)
            R2ListPartsParser::refuse("it goes on for more pages than the most parts fill");
        after = next;
    }
    // The loop only makes sure that numbers lie past the marker and do not repeat; within a page
    // they may come in any order.
    std::sort(parts.begin(), parts.end(),
              [](const auto& a, const auto& b) { return a.partNumber < b.partNumber; });
    co_return parts;
}

// Separates three outcomes: a reply for a 2xx status, no value for 404, and an exception when
// there was no HTTP response.
QCoro::Task<std::optional<HttpResponse>> OwnR2MediaStreamingTransport::headReply(QString key) {
    const R2SignedRequest request = m_signer.request("HEAD", key, R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, {}, seconds(15));
    if (!response.isHttp)
        throw MurlaneError::invalidResponse(
            QStringLiteral("R2 returned no HTTP response while checking a completed recording."));
    if (response.statusCode >= 200 && response.statusCode <= 299)
        co_return response;
    if (response.statusCode == 404)
        co_return std::nullopt;
    // Other statuses, such as 403, go through validate, so a refused request is not simply read as
    // a missing object. completeUpload depends on that distinction.
    validate(response);
    co_return std::nullopt;
}

QCoro::Task<bool> OwnR2MediaStreamingTransport::headObject(QString key) {
    const std::optional<HttpResponse> reply = co_await headReply(key);
    co_return reply.has_value();
}

QCoro::Task<std::optional<qint64>> OwnR2MediaStreamingTransport::headObjectSize(QString key) {
    const std::optional<HttpResponse> reply = co_await headReply(key);
    if (!reply)
        co_return std::nullopt;
    const QByteArray length = reply->header("Content-Length").trimmed();
    // Digits only, because toLongLong by itself would also take a sign, and at most 18 of them, so
    // the number fits. A missing header ends in an exception, not in a size of zero.
    bool ok = !length.isEmpty() && length.size() <= 18 &&
              std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; });
    const qint64 size = ok ? length.toLongLong(&ok) : 0;
    if (!ok)
        throw MurlaneError::invalidResponse(
            QStringLiteral("R2 did not say how large a stored recording is."));
    co_return size;
}

QCoro::Task<bool> OwnR2MediaStreamingTransport::objectExists(QString key) {
    const std::function<QCoro::Task<bool>()> attempt = [this, key]() {
        return headObject(key);
    };
    co_return co_await withRetry<bool>(RetryProfile::control(), m_environment.timing,
                                       m_environment.cancellation, attempt);
}

// A missing object comes back as an ordinary result without a value, not as an exception.
QCoro::Task<std::optional<qint64>> OwnR2MediaStreamingTransport::objectSize(QString key) {
    const std::function<QCoro::Task<std::optional<qint64>>()> attempt = [this, key]() {
        return headObjectSize(key);
    };
    co_return co_await withRetry<std::optional<qint64>>(RetryProfile::control(), m_environment.timing,
                                                        m_environment.cancellation, attempt);
}

// One attempt at reading a range. The result can be shorter than length when the object ends
// inside the range, so callers must look at its size.
QCoro::Task<QByteArray> OwnR2MediaStreamingTransport::getObjectRange(QString key, qint64 offset,
                                                                     qint64 length) {
    if (offset < 0 || length < 1 || length > maximumRangeLength)
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("A range read from R2 must start in the object and hold 1 byte to 16 MiB."));
    // HTTP ranges include their last byte: offset 100 and length 50 ask for 100 to 149.
    const qint64 last = offset + length - 1;
    const R2SignedRequest request = m_signer.rangeRequest(key, offset, last, R2RequestSigner::signingTime());
    // Room for the range, and for an error document when the range is short.
    const HttpResponse response =
        co_await send(request, {}, request.timeout, std::max<qint64>(length, 64 * 1024));
    validate(response);
    // A server that ignores the range sends the whole object: that is the
    // range only from the start of an object no longer than asked for.
    if (response.statusCode == 200 && offset == 0 && response.body.size() <= length)
        co_return response.body;
    // A partial reply is taken only if its own header confirms the position and its body has the
    // stated length; otherwise bytes from the wrong place could pass as the range.
    if (response.statusCode == 206 &&
        isRangeAsked(response.header("Content-Range"), offset, last, response.body.size()))
        co_return response.body;
    throw MurlaneError::invalidResponse(
        QStringLiteral("R2 did not return the part of a stored recording that was asked for."));
}

QCoro::Task<QByteArray> OwnR2MediaStreamingTransport::readObjectRange(QString key, qint64 offset,
                                                                      qint64 length) {
    const std::function<QCoro::Task<QByteArray>()> attempt = [this, key, offset, length]() {
        return getObjectRange(key, offset, length);
    };
    co_return co_await withRetry<QByteArray>(RetryProfile::control(), m_environment.timing,
                                             m_environment.cancellation, attempt);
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

// Reads the manifest stored for the meeting, merges the new results into it and writes the whole
// document back. If the read fails, the exception leaves before anything is written.
QCoro::Task<void> OwnR2MediaStreamingTransport::publishManifest(MediaStreamingMeetingDescriptor descriptor,
                                                                QList<MediaStreamingMediaResult> results) {
    const QString key = OwnR2MeetingManifest::objectKey(descriptor.meetingID);
    const std::optional<OwnR2MeetingManifest> existing = co_await fetchManifest(key);
    const OwnR2MeetingManifest manifest =
        OwnR2MeetingManifest::merged(existing, descriptor, results, QDateTime::currentDateTimeUtc());
    // Turned into bytes once, so the hash that is signed belongs to exactly the bytes that are
    // sent.
    const QByteArray document = manifest.toDocument();
    const R2SignedRequest request = m_signer.putRequest(key, QStringLiteral("application/json"),
                                                        sha256Hex(document), R2RequestSigner::signingTime());
    const HttpResponse response = co_await send(request, document, seconds(60));
    validate(response);
}

} // namespace murlane
