/*
 * Sends a finished meeting, or a test event, to the configured webhook by HTTPS POST. Each of the
 * three sends first passes the same address and secret checks, then builds its headers in one
 * shared helper, awaits the client and turns a reply outside 200 to 299 into an exception. The
 * multipart path adds a stage in between: a worker writes the body to a temporary file, the client
 * uploads from that file, and the file is deleted before the reply is judged. The static file
 * helpers keep no object state, which lets them run off the caller's thread.
 */
#include "services/WebhookDeliveryService.h"

#include "core/AppPaths.h"
#include "core/BearerRequest.h"
#include "core/FileBody.h"
#include "core/HttpHeaders.h"
#include "core/MediaType.h"
#include "core/SecretStore.h"
#include "core/UuidText.h"
#include "model/FileSystemError.h"
#include "model/HttpReplyCheck.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"
#include "services/CloudWebhookEnvelope.h"
#include "services/WebhookSettings.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUuid>
#include <QtConcurrent>

#include <unistd.h>

namespace murlane {

using namespace std::chrono_literals;

namespace {

const QByteArray crlf = QByteArrayLiteral("\r\n");
// Shared by the code that names new body files and the sweep that deletes leftovers. If the two
// used different endings, abandoned bodies would stay on disk.
const QString bodySuffix = QStringLiteral(".webhook");

QString upperUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A short write counts as a failure, just like -1. QFile buffers, so a full disk may show up only
// at the flush that ends buildMultipartBody.
void writeAll(QFile& file, const QByteArray& bytes) {
    if (file.write(bytes) != bytes.size())
        throw FileSystemError(QStringLiteral("Could not write the webhook body: ") + file.errorString());
}

// A name inside the quotes of a part header, escaped as browsers escape form data:
// a raw quote would end the name early and a line break would end the header, and
// receivers then drop the recording or the whole request while answering 200. A
// backslash goes too, since receivers that read quoted pairs would take "a\" as an
// escaped quote and lose the rest of the header.
QByteArray formDataName(const QString& name) {
    QByteArray escaped;
    const QByteArray utf8 = name.toUtf8();
    escaped.reserve(utf8.size());
    // Going byte by byte is sound in UTF-8, because the bytes of a multi-byte character are all
    // 0x80 or above and cannot match these four ASCII cases. For example, my"call.mp4 becomes
    // my%22call.mp4.
    for (const char c : utf8) {
        switch (c) {
        case '"':
            escaped += "%22";
            break;
        case '\r':
            escaped += "%0D";
            break;
        case '\n':
            escaped += "%0A";
            break;
        case '\\':
            escaped += "%5C";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Opens a part: delimiter line, two headers, then the blank line that separates headers from
// content. The delimiter must begin a line, so whatever was written before it has to end with a
// CRLF.
void writePartHeader(QFile& body, const QString& boundary, const QString& name, const QString& fileName,
                     const QString& type) {
    QByteArray header;
    header += "--" + boundary.toUtf8() + crlf;
    header += "Content-Disposition: form-data; name=\"" + formDataName(name) + "\"; filename=\"" +
              formDataName(fileName) + "\"" + crlf;
    header += "Content-Type: " + type.toUtf8() + crlf;
    header += crlf;
    writeAll(body, header);
}

// Outcome of the worker: a path on success, otherwise the caught exception. Carrying the exception
// as a value keeps its type, since QtConcurrent would replace one not derived from QException with
// QUnhandledException.
struct BuiltBody {
    QString path;
    std::exception_ptr error;
};

} // namespace

WebhookDeliveryService::WebhookDeliveryService(QUrl url, QString secret, HttpClient* session)
    : m_url(std::move(url))
    , m_secret(std::move(secret))
    , m_session(session) {}

WebhookDeliveryService::WebhookDeliveryService(const QString& storedAddress, QString secret,
                                               HttpClient* session)
    : m_url(WebhookSettings::addressURL(storedAddress))
    , m_secret(std::move(secret))
    , m_session(session)
    , m_schemeWrittenExactly(
          !storedAddress.trimmed().startsWith(QLatin1String("https:"), Qt::CaseInsensitive) ||
          storedAddress.trimmed().startsWith(QLatin1String("https:")))
    , m_addressBreaksItsLine(holdsControlCharacter(storedAddress.trimmed())) {}

// Address and secret are read once, here. Changing the settings afterwards does not affect a
// service already built.
WebhookDeliveryService WebhookDeliveryService::configured(const WebhookSettings& settings,
                                                          SecretStore& secrets, HttpClient* session) {
    return WebhookDeliveryService(settings.urlString(), secrets.read(SecretAccount::webhookSecret), session);
}

// Runs before a request or body file exists, so a refusal leaves nothing to clean up. The order
// picks the message: an empty address has no scheme and is therefore reported as not using HTTPS.
void WebhookDeliveryService::checkBeforeSending() const {
    if (m_url.scheme() != QLatin1String("https") || !m_schemeWrittenExactly)
        throw MurlaneError::invalidConfiguration(QStringLiteral("Recording webhooks must use HTTPS."));
    // Said here in the user's words: the client would only call it no web address.
    if (m_addressBreaksItsLine)
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The webhook address holds a line break or another control character. Enter it "
                           "again in Settings."));
    // Catches text that has the right scheme but nowhere to send to, such as "https:" alone.
    if (!m_url.isValid() || m_url.host().isEmpty())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The webhook address is not a valid web address. Enter it again in Settings."));
    // The secret becomes part of a header line, which a line break would end early. An empty
    // secret passes and means no authorization.
    if (holdsControlCharacter(m_secret))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The webhook secret must not contain line breaks."));
}

// The delivery id is the meeting's id for real deliveries, so sending the same meeting again
// repeats it and a receiver can recognise the duplicate. Test events get a fresh id each time.
QList<QPair<QByteArray, QByteArray>> WebhookDeliveryService::headers(const QByteArray& contentType,
                                                                     const QByteArray& event,
                                                                     const QByteArray& deliveryId) const {
    QList<QPair<QByteArray, QByteArray>> list{
        {QByteArrayLiteral("Content-Type"), contentType},
        {QByteArrayLiteral("X-Murlane-Event"), event},
        {QByteArrayLiteral("X-Murlane-Delivery"), deliveryId},
    };
    if (!m_secret.isEmpty())
        list.append({QByteArrayLiteral("Authorization"), bearerAuthorization(m_secret)});
    return list;
}

// The arguments are taken by value because the coroutine can outlive the caller's own variables
// once it suspends. A link that is not given leaves its envelope field untouched.
QCoro::Task<void> WebhookDeliveryService::deliverJSON(MeetingPayload meeting, std::optional<QUrl> screenURL,
                                                      std::optional<QUrl> audioURL) const {
    checkBeforeSending();
    CloudWebhookEnvelope envelope;
    envelope.sentAt = m_now();
    // Fully encoded text keeps escapes such as %20, so the receiver gets a link it can request as
    // it stands.
    if (screenURL)
        envelope.media.screenURL = screenURL->toString(QUrl::FullyEncoded);
    if (audioURL)
        envelope.media.audioURL = audioURL->toString(QUrl::FullyEncoded);
    envelope.meeting = meeting;

    HttpRequest request;
    request.method = "POST";
    request.url = m_url;
    // Only a failure's text is read from a webhook's answer.
    request.maxReplyBytes = 1024 * 1024;
    request.idleTimeout = 60s;
    request.headers =
        headers("application/json", "meeting.completed", lowerCaseUuidText(meeting.id).toLatin1());
    request.body = QJsonDocument(envelope.toJson()).toJson(QJsonDocument::Compact);
    HttpClient* session = m_session;
    const HttpResponse response = co_await session->send(std::move(request));
    checkWebhookReply(response);
}

// Uses the same checks, headers and secret as a real delivery, so success shows that the endpoint
// accepts this address and authorization.
QCoro::Task<void> WebhookDeliveryService::sendTestEvent() const {
    checkBeforeSending();
    HttpRequest request;
    request.method = "POST";
    request.url = m_url;
    // Only a failure's text is read from a webhook's answer.
    request.maxReplyBytes = 1024 * 1024;
    request.idleTimeout = 20s;
    request.headers =
        headers("application/json", "connection.test", lowerCaseUuidText(QUuid::createUuid()).toLatin1());
    const QJsonObject body{
        {QLatin1String("event"), QLatin1String("connection.test")},
        {QLatin1String("source"), QLatin1String("Murlane")},
        {QLatin1String("sentAt"), json::dateText(m_now())},
    };
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    HttpClient* session = m_session;
    const HttpResponse response = co_await session->send(std::move(request));
    checkWebhookReply(response);
}

QCoro::Task<void> WebhookDeliveryService::deliverMultipart(MeetingPayload meeting,
                                                           std::optional<QUrl> screenFileURL,
                                                           std::optional<QUrl> audioFileURL) const {
    checkBeforeSending();
    // The random UUID makes it practically impossible for a recording to contain the boundary.
    // With its 15-character prefix it is 51 characters long, under the 70 that multipart allows.
    // The same text must reach both the body and the Content-Type header.
    const QString boundary = QStringLiteral("MurlaneWebhook-") + upperUuid();

    // The recordings can be large: the body is written on a worker, never on the caller's thread.
    QString folder = m_bodyFolder;
    if (folder.isEmpty())
        folder = bodyFolder();
    // Captures copies and not the service itself, so the worker shares no members with the calling
    // thread.
    auto build = [meeting, screenFileURL, audioFileURL, boundary, folder] {
        BuiltBody result;
        try {
            result.path = buildMultipartBody(meeting, screenFileURL, audioFileURL, boundary, folder);
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    };
    QFuture<BuiltBody> building = QtConcurrent::run(std::move(build));
    const BuiltBody built = co_await building;
    // No file needs deleting on this path: buildMultipartBody removes its own partial file before
    // throwing.
    if (built.error)
        std::rethrow_exception(built.error);

    HttpRequest request;
    request.method = "POST";
    request.url = m_url;
    // Only a failure's text is read from a webhook's answer.
    request.maxReplyBytes = 1024 * 1024;
    request.idleTimeout = 600s;
    request.headers = headers("multipart/form-data; boundary=" + boundary.toUtf8(), "meeting.completed",
                              lowerCaseUuidText(meeting.id).toLatin1());
    const QString path = built.path;
    request.bodyDevice = fileBody(path);
    // Measured after the worker has flushed and closed the file, so it is the full length of the
    // body.
    request.bodySize = QFileInfo(path).size();

    // The failure is stored and rethrown later so that success and failure share one cleanup step
    // below.
    HttpResponse response;
    std::exception_ptr failure;
    try {
        HttpClient* session = m_session;
        response = co_await session->send(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    // Comes before both the rethrow and the reply check, so a refused delivery, for example a 500,
    // leaves no body behind either.
    removeTemporaryFile(path);
    if (failure)
        std::rethrow_exception(failure);
    checkWebhookReply(response);
}

// A 204 returns normally; a 302 or 404 that reaches this point throws with the status and the text
// drawn from the reply body.
void WebhookDeliveryService::checkWebhookReply(const HttpResponse& response) {
    if (!response.isHttp)
        throw MurlaneError::invalidResponse(QStringLiteral("The webhook returned no HTTP response."));
    if (response.statusCode >= 200 && response.statusCode <= 299)
        return;
    throw MurlaneError::requestFailed(response.statusCode,
                                      serverErrorText(response.body, response.statusCode));
}

QString WebhookDeliveryService::bodyFolder() {
    return AppPaths::cachesFolder() + QStringLiteral("/WebhookBodies");
}

// Matches by suffix alone, so it would also delete a body that is still being uploaded from this
// folder. Call it before deliveries start. A folder that does not exist yields an empty list.
void WebhookDeliveryService::removeLeftoverBodyFiles(const QString& folder) {
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*") + bodySuffix}, QDir::Files | QDir::Hidden);
    for (const QString& name : names)
        QFile::remove(dir.filePath(name));
}

// Lays out the metadata part first, then the screen and audio parts when given, then the closing
// delimiter. Without recordings the result is still a complete body with one part.
QString WebhookDeliveryService::buildMultipartBody(const MeetingPayload& meeting,
                                                   const std::optional<QUrl>& screenFileURL,
                                                   const std::optional<QUrl>& audioFileURL,
                                                   const QString& boundary, const QString& folder) {
    // The body holds the transcript and the recordings: it lives in a folder only the
    // user can enter and is created readable by the user alone.
    if (!AppPaths::ensurePrivateFolder(folder))
        throw FileSystemError(QStringLiteral("Could not create the folder for the webhook body: ") + folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString path = QDir(folder).filePath(upperUuid() + bodySuffix);
    QFile body(path);
    // NewOnly refuses an existing path, so another delivery's body cannot be overwritten. Passing
    // the permissions to open leaves no moment when the file exists with wider access.
    if (!body.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = body.errorString();
        removeTemporaryFile(path);
        throw FileSystemError(QStringLiteral("Could not create the webhook body: ") + reason);
    }

    try {
        writePartHeader(body, boundary, QStringLiteral("metadata"), QStringLiteral("meeting.json"),
                        QStringLiteral("application/json"));
        writeAll(body, json::compactBytes(meeting.toJson()) + crlf);
        if (screenFileURL)
            appendFilePart(QStringLiteral("screen_recording"), *screenFileURL, boundary, body);
        if (audioFileURL)
            appendFilePart(QStringLiteral("audio_recording"), *audioFileURL, boundary, body);
        // The two extra dashes mark the end of the whole body; without them a receiver may treat
        // the upload as cut short.
        writeAll(body, "--" + boundary.toUtf8() + "--" + crlf);
        // flush hands Qt's buffer to the system and fsync forces it to disk, so a late write error
        // surfaces here and not as a truncated upload.
        if (!body.flush() || ::fsync(body.handle()) != 0)
            throw FileSystemError(QStringLiteral("Could not write the webhook body: ") + body.errorString());
    } catch (...) {
        body.close();
        removeTemporaryFile(path);
        throw;
    }
    body.close();
    return path;
}

// The header goes in before the recording is opened, so a failure leaves a half-written part. The
// caller must then discard the body, as buildMultipartBody does.
void WebhookDeliveryService::appendFilePart(const QString& name, const QUrl& fileURL, const QString& boundary,
                                            QFile& body) {
    writePartHeader(body, boundary, name, fileURL.fileName(), mediaTypeForFile(fileURL.fileName()));

    QFile recording(fileURL.toLocalFile());
    if (!fileURL.isLocalFile() || !recording.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Could not read the recording \"") + fileURL.fileName() +
                              QStringLiteral("\": ") + recording.errorString());
    QByteArray chunk;
    for (;;) {
        chunk = recording.read(copyChunkSize);
        // An empty read means either the end or an error, and error() tells them apart. A 2.5 MiB
        // recording takes reads of 1, 1 and 0.5 MiB, then an empty one that ends the loop, with
        // one chunk in memory at a time.
        if (chunk.isEmpty()) {
            if (recording.error() != QFileDevice::NoError)
                throw FileSystemError(QStringLiteral("Could not read the recording \"") + fileURL.fileName() +
                                      QStringLiteral("\": ") + recording.errorString());
            break;
        }
        writeAll(body, chunk);
    }
    // This line break belongs to the next delimiter and not to the recording, so the received file
    // keeps its exact bytes.
    writeAll(body, crlf);
}

void WebhookDeliveryService::removeTemporaryFile(const QString& path) {
    QFile::remove(path);
}

} // namespace murlane
