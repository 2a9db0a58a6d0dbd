/*
 * Turns the steps of storing a recording into authorised HTTP requests, which all pass through
 * send; it adds the token and lets only 2xx replies through. beginUpload obtains the upload ID,
 * uploadPart sends a piece and returns its receipt, and completeUpload trades the receipts for the
 * object key; abortUpload drops the upload instead. Parts, completion, abort and discard run under
 * withRetry, while the other requests are issued once. Progress travels in the handle and the
 * receipts, not in this object, whose members stay as constructed. Running tasks use this object,
 * so it must outlive them.
 */
#include "cloud/managed/ManagedMediaStreamingTransport.h"

#include "cloud/managed/ManagedCloudEndpoints.h"
#include "cloud/streaming/UploadRetryPolicy.h"
#include "core/BearerRequest.h"
#include "core/UuidText.h"
#include "model/HttpReplyCheck.h"
#include "model/JsonCoding.h"
#include "model/MeetingPayload.h"
#include "model/MurlaneError.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QUrlQuery>

#include <cmath>

namespace murlane {

namespace {

using std::chrono::seconds;

QString trimmedOfSlashes(QString text) {
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString mediaPath(const QUuid& meetingID, MeetingMediaKind kind) {
    return ManagedCloudEndpoints::mediaPath(meetingID, rawValue(kind));
}

} // namespace

ManagedMediaStreamingTransport::ManagedMediaStreamingTransport(QUrl baseURL, QString token,
                                                               TransportEnvironment environment)
    : m_baseURL(std::move(baseURL))
    , m_token(std::move(token))
    , m_environment(std::move(environment)) {}

QUrl ManagedMediaStreamingTransport::multipartURL(const MediaMultipartUpload& upload,
                                                  const std::optional<QString>& suffix) const {
    const QUrl url = ManagedCloudEndpoints::multipartUpload(
        m_baseURL, upload.meetingID, rawValue(upload.kind), upload.uploadID, suffix.value_or(QString()));
    // A base URL without a host, such as "/api", still makes a valid relative URL, so the validity
    // test alone would let it through.
    if (!url.isValid() || url.host().isEmpty())
        throw MurlaneError::invalidResponse(QStringLiteral("Murlane Cloud returned an invalid upload URL."));
    return url;
}

void ManagedMediaStreamingTransport::validate(const HttpResponse& response) {
    if (!response.isHttp)
        throw MurlaneError::invalidResponse(QStringLiteral("Murlane Cloud returned no HTTP response."));
    if (response.statusCode >= 200 && response.statusCode <= 299)
        return;
    // A body that is not JSON gives a null document, which fails isObject and falls through to the
    // text cases below. For a 409 with {"error":"busy"} the exception carries 409 and "busy".
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (document.isObject() && document.object().value(QLatin1String("error")).isString())
        throw MurlaneError::requestFailed(response.statusCode,
                                          document.object().value(QLatin1String("error")).toString());
    // Anything else is shown as a short line of the body, never the body
    // itself (a proxy's HTML page would otherwise become the message).
    if (response.body.isEmpty())
        throw MurlaneError::requestFailed(response.statusCode, QString());
    // Stateless makes a UTF-8 sequence cut off at the end count as an error rather than wait for
    // more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so it must come before hasError is
    // asked.
    const QString decoded = decoder.decode(response.body);
    if (decoder.hasError())
        throw MurlaneError::requestFailed(response.statusCode,
                                          QStringLiteral("Murlane Cloud rejected the upload."));
    throw MurlaneError::requestFailed(response.statusCode,
                                      serverErrorText(response.body, response.statusCode));
}

// The parameters are values kept in the coroutine frame, so they outlast the suspension whatever
// the caller does with its own copies.
QCoro::Task<HttpResponse> ManagedMediaStreamingTransport::send(QByteArray method, QUrl url,
                                                               QByteArray contentType, QByteArray body,
                                                               std::chrono::seconds timeout) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers.append({"Authorization", bearerAuthorization(m_token)});
    // Callers with no body to describe pass an empty type, and the header is left out.
    if (!contentType.isEmpty())
        request.headers.append({"Content-Type", contentType});
    request.body = std::move(body);
    request.idleTimeout = timeout;
    // The service answers with small JSON envelopes or an error text.
    request.maxReplyBytes = 1024 * 1024;
    // A redirect is not followed, so a 302 reaches validate and fails like other statuses outside
    // 200 to 299.
    request.followRedirects = false;
    request.cancellation = m_environment.cancellation;
    const HttpResponse response = co_await m_environment.http->send(std::move(request));
    // Throwing here means callers can parse the body at once, knowing that the status was 2xx.
    validate(response);
    co_return response;
}

QCoro::Task<void>
ManagedMediaStreamingTransport::registerMeeting(MediaStreamingMeetingDescriptor descriptor) {
    MeetingPayload payload;
    payload.id = descriptor.meetingID;
    payload.startedAt = descriptor.startedAt;
    // The end equals the start and the duration is zero, so the record describes a meeting that
    // has no length yet.
    payload.endedAt = descriptor.startedAt;
    payload.callApp = descriptor.callApp;
    payload.callTitle = descriptor.callTitle;
    payload.durationSeconds = 0;
    // The PUT goes to the meeting's own address, with the ID chosen on this side. It is not
    // wrapped in a retry, so a failure reaches the caller directly.
    co_await send("PUT",
                  ManagedCloudEndpoints::endpoint(m_baseURL, QStringLiteral("v1/meetings/") +
                                                                 lowerCaseUuidText(descriptor.meetingID)),
                  "application/json", json::compactBytes(payload.toJson()), seconds(30));
}

// Builds a handle without contacting the service, so its upload ID is empty. beginUpload returns
// the same fields with the ID filled in; before that, multipartURL has no upload to name.
MediaMultipartUpload ManagedMediaStreamingTransport::plannedUpload(QUuid meetingID, MeetingMediaKind kind,
                                                                   QString contentType) const {
    return MediaMultipartUpload{meetingID,
                                kind,
                                QString(),
                                QString(),
                                contentType,
                                MediaStreamingBackend::managed,
                                trimmedOfSlashes(m_baseURL.toString(QUrl::FullyEncoded))};
}

QCoro::Task<MediaMultipartUpload>
ManagedMediaStreamingTransport::beginUpload(QUuid meetingID, MeetingMediaKind kind, QString contentType) {
    // The content type stays with the handle; the service names and types the object itself.
    const HttpResponse response = co_await send(
        "POST",
        ManagedCloudEndpoints::endpoint(m_baseURL, mediaPath(meetingID, kind) + QStringLiteral("/multipart")),
        {}, {}, seconds(30));
    const QJsonObject envelope = json::objectFromBytes(response.body);
    const QString uploadID = json::requireString(envelope, QLatin1StringView("uploadId"));
    // With an empty ID the address of a part would hold "/multipart//parts/1" and name no upload,
    // so the session is refused before any data is sent.
    if (uploadID.isEmpty())
        throw MurlaneError::invalidResponse(
            QStringLiteral("Murlane Cloud returned an empty upload session."));
    co_return MediaMultipartUpload{meetingID,
                                   kind,
                                   uploadID,
                                   QString(),
                                   contentType,
                                   MediaStreamingBackend::managed,
                                   trimmedOfSlashes(m_baseURL.toString(QUrl::FullyEncoded))};
}

// Makes one attempt at one part; uploadPart repeats it under the retry profile.
QCoro::Task<MediaUploadedPart> ManagedMediaStreamingTransport::sendPart(MediaMultipartUpload upload,
                                                                        int partNumber, QByteArray data) {
    const QUrl url = multipartURL(upload, QStringLiteral("parts/") + QString::number(partNumber));
    // The size is read before the move below, after which data can no longer be relied on.
    const qint64 size = data.size();
    const HttpResponse response =
        co_await send("PUT", url, "application/octet-stream", std::move(data), seconds(60));
    MediaUploadedPart receipt = MediaUploadedPart::fromJson(json::objectFromBytes(response.body));
    // The receipt must name the part just sent. If a PUT of part 3 were answered with a receipt
    // for part 4, the completion list would pair the wrong number and tag.
    if (receipt.partNumber != partNumber || receipt.etag.isEmpty())
        throw MurlaneError::invalidResponse(
            QStringLiteral("Murlane Cloud returned an invalid multipart acknowledgement."));
    // The size is that of the bytes sent, whatever the reply said, and it stays with the receipt
    // that the caller later passes to completeUpload.
    receipt.size = size;
    co_return receipt;
}

QCoro::Task<MediaUploadedPart> ManagedMediaStreamingTransport::uploadPart(QByteArray data, int partNumber,
                                                                          MediaMultipartUpload upload) {
    // Closures are never written inside a co_await expression: GCC 12 destroys
    // such a temporary twice.
    const std::function<QCoro::Task<MediaUploadedPart>()> attempt = [this, data, partNumber, upload]() {
        // The closure keeps data and passes a copy, so the move inside sendPart leaves the bytes
        // in place for another attempt. QByteArray shares its buffer, so the copy does not
        // duplicate the part.
        return sendPart(upload, partNumber, data);
    };
    co_return co_await withRetry<MediaUploadedPart>(RetryProfile::part(), m_environment.timing,
                                                    m_environment.cancellation, attempt);
}

QCoro::Task<QString> ManagedMediaStreamingTransport::sendCompletion(MediaMultipartUpload upload,
                                                                    QByteArray body) {
    const HttpResponse response = co_await send("POST", multipartURL(upload, QStringLiteral("complete")),
                                                "application/json", body, seconds(30));
    const QJsonObject envelope = json::objectFromBytes(response.body);
    const bool ok = json::requireBool(envelope, QLatin1StringView("ok"));
    const QString objectKey = json::requireString(envelope, QLatin1StringView("objectKey"));
    json::optionalString(envelope, QLatin1StringView("etag"));
    // A 2xx status is not enough: the reply must also say ok and name the stored object. With ok
    // false, or with ok true and an empty key, the recording does not count as completed.
    if (!ok || objectKey.isEmpty())
        throw MurlaneError::invalidResponse(
            QStringLiteral("Murlane Cloud did not confirm the completed recording."));
    co_return objectKey;
}

QCoro::Task<QString> ManagedMediaStreamingTransport::completeUpload(MediaMultipartUpload upload,
                                                                    QList<MediaUploadedPart> parts) {
    // The check runs before the body is built, so a list it throws on causes no request.
    checkEqualPartSizes(parts);
    QByteArray body = "{\"parts\":[";
    // Receipts keep the caller's order, with a comma before each one but the first. Two receipts
    // with the JSON texts A and B give {"parts":[A,B]}.
    for (qsizetype i = 0; i < parts.size(); ++i)
        body += (i ? "," : "") + parts.at(i).toJsonBytes();
    body += "]}";
    // The finished body is captured, so a repeated attempt sends the same bytes.
    const std::function<QCoro::Task<QString>()> attempt = [this, upload, body]() {
        return sendCompletion(upload, body);
    };
    co_return co_await withRetry<QString>(RetryProfile::control(), m_environment.timing,
                                          m_environment.cancellation, attempt);
}

// The reply is dropped, but send has validated it by then, so a refused delete still throws.
QCoro::Task<void> ManagedMediaStreamingTransport::sendDelete(QUrl url, std::chrono::seconds timeout) {
    co_await send("DELETE", url, {}, {}, timeout);
}

QCoro::Task<void> ManagedMediaStreamingTransport::abortUpload(MediaMultipartUpload upload) {
    // Without a suffix the address names the upload itself. It is built outside the closure, so a
    // bad address throws before the first attempt.
    const QUrl url = multipartURL(upload, std::nullopt);
    // This closure is itself a coroutine and reads its captures through the closure object, not
    // from its own frame. The object held by attempt must therefore live until the await below has
    // ended. The bool carries no information; it only gives withRetry a value to return.
    const std::function<QCoro::Task<bool>()> attempt = [this, url]() -> QCoro::Task<bool> {
        co_await sendDelete(url, seconds(20));
        co_return true;
    };
    try {
        // A delete can succeed while its reply is lost. If it is then tried again, the service may
        // answer 404, which the handler below turns into success.
        co_await withRetry<bool>(RetryProfile::control(), m_environment.timing, m_environment.cancellation,
                                 attempt);
    } catch (const MurlaneError& error) {
        // The service no longer knows the upload: it is as good as aborted.
        if (error.kind() == MurlaneError::Kind::requestFailed && error.status() == 404)
            co_return;
        // A MurlaneError of another kind or status goes on to the caller, who then knows the
        // upload may still exist.
        throw;
    }
}

QCoro::Task<void> ManagedMediaStreamingTransport::discardMeeting(QUuid meetingID) {
    // This is the address registerMeeting wrote to, so the delete is aimed at the whole meeting,
    // not at one upload.
    const QUrl url = ManagedCloudEndpoints::endpoint(m_baseURL, QStringLiteral("v1/meetings/") +
                                                                    lowerCaseUuidText(meetingID));
    const std::function<QCoro::Task<bool>()> attempt = [this, url]() -> QCoro::Task<bool> {
        co_await sendDelete(url, seconds(20));
        co_return true;
    };
    // There is no handler here as in abortUpload, so a 404 is passed to the caller as a failure.
    co_await withRetry<bool>(RetryProfile::control(), m_environment.timing, m_environment.cancellation,
                             attempt);
}

// Aims at one kind of media under the meeting, not at the meeting address itself. It calls
// sendDelete directly, without a retry around it.
QCoro::Task<void> ManagedMediaStreamingTransport::deleteMedia(QUuid meetingID, MeetingMediaKind kind) {
    co_await sendDelete(ManagedCloudEndpoints::endpoint(m_baseURL, mediaPath(meetingID, kind)), seconds(30));
}

QCoro::Task<RemoteMediaAccess>
ManagedMediaStreamingTransport::mediaAccess(QUuid meetingID, MeetingMediaKind kind, double ttl) {
    constexpr qint64 shortest = 60;
    constexpr qint64 longest = 86400;
    qint64 lifetime = shortest;
    // NaN is tested for explicitly because ordered comparisons with it are false; it would
    // otherwise reach the integer cast, which is undefined for NaN. Huge and infinite values stop
    // at the upper limit for the same reason. NaN and 12 give 60, 90.7 gives 90, and 100000 gives
    // 86400.
    if (std::isnan(ttl) || ttl <= double(shortest))
        lifetime = shortest;
    else if (ttl >= double(longest))
        lifetime = longest;
    else
        lifetime = std::max(shortest, qint64(std::floor(ttl)));
    QUrl url =
        ManagedCloudEndpoints::endpoint(m_baseURL, mediaPath(meetingID, kind) + QStringLiteral("/access"));
    url.setQuery(QStringLiteral("ttl=") + QString::number(lifetime));
    // The address rests on the configured base URL, so a missing host is reported as a
    // configuration error, before the token is sent anywhere.
    if (!url.isValid() || url.host().isEmpty())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The Murlane Cloud playback URL is invalid."));
    const HttpResponse response = co_await send("GET", url, {}, {}, seconds(30));
    const QJsonObject envelope = json::objectFromBytes(response.body);
    // Both fields are required: a link without its expiry time gives no access.
    const QString link = json::requireString(envelope, QLatin1StringView("url"));
    const QDateTime expiresAt = json::requireDate(envelope, QLatin1StringView("expiresAt"));
    // The link goes to players, the transcription service and webhooks: only
    // a web link may leave here, never a file:, data: or custom-scheme URL.
    const QUrl access(link, QUrl::StrictMode);
    const QString scheme = access.scheme().toLower();
    // A relative link such as "/media/a" has no scheme and fails here, as does a web scheme
    // without a host.
    if (!access.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        access.host().isEmpty())
        throw MurlaneError::invalidResponse(
            QStringLiteral("Murlane Cloud returned an invalid playback link."));
    co_return RemoteMediaAccess{access, expiresAt};
}

// Sends nothing and ignores both arguments. The bare co_return makes the body a coroutine, so it
// can be awaited like the other steps and finishes at once.
QCoro::Task<void> ManagedMediaStreamingTransport::publishManifest(MediaStreamingMeetingDescriptor,
                                                                  QList<MediaStreamingMediaResult>) {
    co_return;
}

} // namespace murlane
