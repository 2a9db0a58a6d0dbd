/*
 * Sends a finished recording's screen and audio files to the user's own R2 bucket or to the
 * managed cloud, one file after the other. The storage context picks the destination, and the
 * file's size then picks a single PUT or a multipart upload. A multipart upload is created first,
 * filled part by part in order, and completed with the list of receipts; when a step after the
 * creation fails, it is aborted and the first failure is thrown on. Sizes, hashes and chunks are
 * read on worker threads while the coroutines wait.
 */
#include "upload/RecordingFileUploader.h"

#include "cloud/StorageSettings.h"
#include "cloud/managed/ManagedCloudEndpoints.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/ownr2/R2ObjectKeys.h"
#include "cloud/r2/MultipartLimits.h"
#include "cloud/r2/R2ReplyCheck.h"
#include "core/BearerRequest.h"
#include "core/FileBody.h"
#include "core/HttpClient.h"
#include "core/MediaType.h"
#include "model/FileSystemError.h"
#include "model/HttpReplyCheck.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"
#include "upload/UploadLogging.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QtConcurrent>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>

using namespace std::chrono_literals;

namespace murlane {

namespace {

// Posting to this path creates the upload. Its parts, completion and abort use addresses built
// from the returned id instead.
QString createPath(const QUuid& meetingID, const QString& kind) {
    return ManagedCloudEndpoints::mediaPath(meetingID, kind) + QStringLiteral("/multipart");
}

// Part, complete and abort addresses of one upload; suffix: "parts/<n>",
// "complete" or none.
QUrl multipartURL(const QUrl& baseURL, const QUuid& meetingID, const QString& kind, const QString& uploadID,
                  const QString& suffix) {
    // Checked for every address, since the id comes from the server's reply. The abort path calls
    // this too and has to expect the throw.
    if (uploadID.isEmpty())
        throw MurlaneError::invalidResponse(QStringLiteral("The cloud returned an invalid upload session."));
    const QUrl url = ManagedCloudEndpoints::multipartUpload(baseURL, meetingID, kind, uploadID, suffix);
    if (!url.isValid())
        throw MurlaneError::invalidResponse(QStringLiteral("The cloud returned an invalid upload URL."));
    return url;
}

HttpRequest managedRequest(const QByteArray& method, const QUrl& url, const QString& token,
                           std::chrono::milliseconds timeout) {
    HttpRequest request = bearerRequest(method, url, token, timeout);
    // Uploads are answered with a short envelope or an error text.
    request.maxReplyBytes = 1024 * 1024;
    return request;
}

// QFileInfo reports size 0 for a missing file, so without the check a lost recording would pass
// for an empty one.
qint64 fileSizeOf(const QString& filePath) {
    const QFileInfo info(filePath);
    if (!info.exists())
        throw FileSystemError::fromErrno(QStringLiteral("Could not read the size of"), filePath, ENOENT);
    return info.size();
}

// Runs blocking work on Qt's thread pool. What the function throws comes out of the co_await, so
// callers handle file errors as if the work were done in place.
template <typename Function> QCoro::Task<std::invoke_result_t<Function>> offThread(Function function) {
    co_return co_await QtConcurrent::run(std::move(function));
}

} // namespace

RecordingFileUploader::RecordingFileUploader(TransportEnvironment environment,
                                             const StorageSettings* settings)
    : RecordingFileUploader(std::move(environment), settings, Limits()) {}

// Limits decide when a file is split and how large the parts are; the shorter constructor uses the
// default ones.
RecordingFileUploader::RecordingFileUploader(TransportEnvironment environment,
                                             const StorageSettings* settings, Limits limits)
    : m_environment(std::move(environment))
    , m_settings(settings)
    , m_limits(limits) {}

// Opens the file anew for each chunk, so calls share no handle or position between worker threads.
// At the end of the file the result may be shorter than `count`, or empty, without an error: the
// caller must compare sizes.
QByteArray RecordingFileUploader::readFileChunk(const QString& filePath, quint64 offset, qint64 count) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Could not open \"%1\": %2").arg(filePath, file.errorString()));
    if (!file.seek(qint64(offset)))
        throw FileSystemError(QStringLiteral("Could not read \"%1\": %2").arg(filePath, file.errorString()));
    const QByteArray bytes = file.read(count);
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(QStringLiteral("Could not read \"%1\": %2").arg(filePath, file.errorString()));
    return bytes;
}

// Hashes the file in blocks of 1 MiB, so memory use does not grow with the recording. It blocks
// until the whole file is read and therefore belongs on a worker thread.
QString RecordingFileUploader::sha256Hex(const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Could not open \"%1\": %2").arg(filePath, file.errorString()));
    // OpenSSL's SHA-256 runs on the processor's SHA instructions: a recording of
    // gigabytes is hashed in seconds rather than in tens of seconds.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw FileSystemError(QStringLiteral("Could not hash \"%1\".").arg(filePath));
    while (true) {
        const QByteArray block = file.read(1048576);
        // A failed read also returns an empty block. Tested after the end-of-file check, an error
        // would pass for the end and give the hash of a cut-off file.
        if (file.error() != QFileDevice::NoError)
            throw FileSystemError(
                QStringLiteral("Could not read \"%1\": %2").arg(filePath, file.errorString()));
        if (block.isEmpty())
            break;
        EVP_DigestUpdate(context.get(), block.constData(), size_t(block.size()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw FileSystemError(QStringLiteral("Could not hash \"%1\".").arg(filePath));
    // The 32 bytes of the digest become 64 lowercase hex digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

qint64 RecordingFileUploader::ownR2PartSize(qint64 fileSize) const {
    // R2 wants every part but the last of one size, and S3 allows 10,000 parts.
    constexpr qint64 maximumParts = MultipartLimits::largestPartNumber;
    constexpr qint64 mebibyte = 1048576;
    // Dividing rounded up gives the smallest part that stays within the part count. For 100 GiB
    // and 10,000 parts that is 10,737,419 bytes, which the next step raises to 11 MiB, giving
    // 9,310 parts. Rounding up can only lower the count. Sizes of up to 1 MiB are left as they
    // are.
    qint64 size = std::max(m_limits.ownR2MinimumPartSize, (fileSize + maximumParts - 1) / maximumParts);
    if (size > mebibyte)
        size = (size + mebibyte - 1) / mebibyte * mebibyte;
    return size;
}

QCoro::Task<> RecordingFileUploader::uploadLocalMedia(QUuid meetingID, std::optional<QString> screenPath,
                                                      std::optional<QString> audioPath,
                                                      std::optional<CloudStorageContext> context) {
    // A context passed in wins over the current settings, so a recording can go where it was meant
    // to even if the settings have changed since.
    if (!context) {
        if (!m_settings) {
            throw MurlaneError::invalidConfiguration(
                QStringLiteral("Choose where recordings are stored before uploading them."));
        }
        context = m_settings->recordingContext();
    }
    if (context->mode == StorageMode::ownR2) {
        if (!context->r2Signer)
            throw MurlaneError::invalidConfiguration(
                QStringLiteral("The R2 recording context is unavailable."));
        // Nothing temporary is built inside a co_await expression: GCC 12 may destroy it twice.
        if (screenPath) {
            const QString key =
                R2ObjectKeys::mediaFile(meetingID, MeetingMediaKind::screen, QFileInfo(*screenPath).suffix());
            // The screen file is finished before the audio starts. If it fails, the exception
            // leaves here and the audio is not tried; if the audio fails, the screen file stays
            // uploaded.
            co_await uploadOwnR2File(*screenPath, key, *context->r2Signer);
        }
        if (audioPath) {
            const QString key =
                R2ObjectKeys::mediaFile(meetingID, MeetingMediaKind::audio, QFileInfo(*audioPath).suffix());
            co_await uploadOwnR2File(*audioPath, key, *context->r2Signer);
        }
        co_return;
    }
    // Checked before either file is touched, so a context without an address or token fails with
    // nothing sent.
    if (!context->managedBaseURL || !context->managedToken) {
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The Murlane Cloud recording context is unavailable."));
    }
    const QString screenKind = QStringLiteral("screen");
    const QString audioKind = QStringLiteral("audio");
    const QUrl baseURL = *context->managedBaseURL;
    const QString token = *context->managedToken;
    if (screenPath)
        co_await uploadManagedFile(*screenPath, meetingID, screenKind, baseURL, token);
    if (audioPath)
        co_await uploadManagedFile(*audioPath, meetingID, audioKind, baseURL, token);
}

// The arguments are taken by value because the coroutine outlives its suspensions and keeps its
// own copies in its frame. The same holds for the other upload coroutines here.
QCoro::Task<> RecordingFileUploader::uploadOwnR2File(QString filePath, QString key, R2RequestSigner signer) {
    const auto readSize = [filePath] {
        return fileSizeOf(filePath);
    };
    auto sizeTask = offThread(readSize);
    const qint64 size = co_await sizeTask;
    // A file of exactly the limit still goes in one request.
    if (size > m_limits.ownR2SinglePutLimit) {
        co_await uploadOwnR2FileInParts(filePath, size, key, signer);
        co_return;
    }
    const QString contentType = mediaTypeForFile(filePath);
    // The request is signed with the hash of the whole content, so the file is read once here and
    // again as the body. Both the hashing and the signing stay off the calling thread.
    const auto hashAndSign = [filePath, key, contentType, signer] {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        return signer.putRequest(key, contentType, sha256Hex(filePath), now);
    };
    auto signTask = offThread(hashAndSign);
    const R2SignedRequest signedRequest = co_await signTask;
    HttpRequest request;
    request.method = signedRequest.method;
    request.url = signedRequest.url;
    request.headers = signedRequest.headers;
    // The body is given as a device with the size measured above, not as bytes, so the recording
    // is not loaded into one buffer here.
    request.bodyDevice = fileBody(filePath);
    request.bodySize = size;
    request.idleTimeout = 600s;
    request.maxReplyBytes = 1024 * 1024;
    request.cancellation = m_environment.cancellation;
    const HttpResponse response = co_await m_environment.http->send(request);
    validateR2Reply(response);
}

QCoro::Task<> RecordingFileUploader::uploadOwnR2FileInParts(QString filePath, qint64 fileSize, QString key,
                                                            R2RequestSigner signer) {
    OwnR2MediaStreamingTransport transport(signer, m_environment);
    const QString contentType = mediaTypeForFile(filePath);

    // The streaming transport names its own keys; this file keeps the key it was given.
    MediaMultipartUpload upload;
    // Created outside the try block: when this fails there is no upload id, and so nothing to
    // abort.
    upload.uploadID = co_await transport.createUpload(key, contentType);
    upload.objectKey = key;
    upload.contentType = contentType;
    upload.backend = MediaStreamingBackend::ownR2;
    upload.storageScope = transport.storageScope();

    const qint64 partSize = ownR2PartSize(fileSize);
    // C++ does not allow co_await inside a catch handler. The exception is kept here so that the
    // abort can be awaited after the handler has ended.
    std::exception_ptr failure;
    try {
        QList<MediaUploadedPart> parts;
        qint64 offset = 0;
        int partNumber = 1;
        while (offset < fileSize) {
            // The last part takes what is left: 25 MiB in parts of 10 MiB go as 10, 10 and 5.
            const qint64 count = std::min(partSize, fileSize - offset);
            const auto read = [filePath, offset, count] {
                return readFileChunk(filePath, quint64(offset), count);
            };
            auto readTask = offThread(read);
            const QByteArray bytes = co_await readTask;
            // A short part in the middle would break R2's equal-size rule: the file changed under us.
            if (bytes.size() != count) {
                throw MurlaneError::invalidResponse(
                    QStringLiteral("The recording ended unexpectedly while Murlane was uploading it."));
            }
            MediaUploadedPart part = co_await transport.uploadPart(bytes, partNumber, upload);
            // The size is set from the bytes in hand, whatever the transport filled in.
            part.size = bytes.size();
            parts.append(part);
            offset += count;
            ++partNumber;
        }
        // Completion is inside the try block as well, so an upload whose parts all arrived is
        // still aborted when it cannot be completed.
        co_await transport.completeUpload(upload, parts);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await transport.abortUpload(upload);
        } catch (...) {
            // The failure that ended the upload is the one to report.
            qCWarning(lcUpload).noquote() << "An unfinished managed upload was not aborted:"
                                          << userReadableText(std::current_exception());
        }
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> RecordingFileUploader::uploadManagedFile(QString filePath, QUuid meetingID, QString kind,
                                                       QUrl baseURL, QString token) {
    const auto readSize = [filePath] {
        return fileSizeOf(filePath);
    };
    auto sizeTask = offThread(readSize);
    const qint64 size = co_await sizeTask;
    // The same split as for R2, but with the managed cloud's own limit.
    if (size > m_limits.managedSinglePutLimit) {
        co_await uploadManagedMediaFile(filePath, size, meetingID, kind, baseURL, token);
        co_return;
    }
    HttpRequest request = managedRequest(
        "PUT",
        ManagedCloudEndpoints::appendingPath(baseURL, ManagedCloudEndpoints::mediaPath(meetingID, kind)),
        token, 600s);
    request.headers.append(qMakePair(QByteArray("Content-Type"), mediaTypeForFile(filePath).toUtf8()));
    request.bodyDevice = fileBody(filePath);
    request.bodySize = size;
    request.cancellation = m_environment.cancellation;
    const HttpResponse response = co_await m_environment.http->send(request);
    validateHTTPResponse(response, response.body);
}

QCoro::Task<> RecordingFileUploader::uploadManagedMediaFile(QString filePath, qint64 fileSize,
                                                            QUuid meetingID, QString kind, QUrl baseURL,
                                                            QString token) {
    HttpRequest create = managedRequest(
        "POST", ManagedCloudEndpoints::appendingPath(baseURL, createPath(meetingID, kind)), token, 30s);
    create.cancellation = m_environment.cancellation;
    const HttpResponse created = co_await m_environment.http->send(create);
    // The status is checked before the body is parsed, so an error reply is reported as such and
    // not as bad JSON.
    validateHTTPResponse(created, created.body);
    const QString uploadID =
        json::requireString(json::objectFromBytes(created.body), QLatin1StringView("uploadId"));

    // Kept for after the handler, as in uploadOwnR2FileInParts, because the abort has to be
    // awaited.
    std::exception_ptr failure;
    try {
        QJsonArray parts;
        qint64 offset = 0;
        int partNumber = 1;
        while (offset < fileSize) {
            const qint64 count = std::min(m_limits.managedPartSize, fileSize - offset);
            const auto read = [filePath, offset, count] {
                return readFileChunk(filePath, quint64(offset), count);
            };
            auto readTask = offThread(read);
            const QByteArray bytes = co_await readTask;
            // An empty read would leave the offset where it is and the loop would never end, so a
            // file that shrank during the upload is an error.
            if (bytes.isEmpty()) {
                throw MurlaneError::invalidResponse(
                    QStringLiteral("The recording ended unexpectedly while Murlane was uploading it."));
            }
            HttpRequest part =
                managedRequest("PUT",
                               multipartURL(baseURL, meetingID, kind, uploadID,
                                            QStringLiteral("parts/") + QString::number(partNumber)),
                               token, 600s);
            part.headers.append(
                qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
            part.body = bytes;
            part.cancellation = m_environment.cancellation;
            const HttpResponse reply = co_await m_environment.http->send(part);
            validateHTTPResponse(reply, reply.body);
            const MediaUploadedPart acknowledged =
                MediaUploadedPart::fromJson(json::objectFromBytes(reply.body));
            // A receipt for another part would complete the upload with the wrong bytes in place.
            if (acknowledged.partNumber != partNumber || acknowledged.etag.isEmpty()) {
                throw MurlaneError::invalidResponse(
                    QStringLiteral("Cloud storage acknowledged the wrong multipart part number."));
            }
            // Receipts are collected in ascending part order and sent back when the upload is
            // completed.
            parts.append(acknowledged.toJson());
            // Moves on by the bytes sent, so the next read begins right after them.
            offset += bytes.size();
            ++partNumber;
        }
        HttpRequest complete = managedRequest(
            "POST", multipartURL(baseURL, meetingID, kind, uploadID, QStringLiteral("complete")), token,
            120s);
        complete.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        complete.body = json::prettyBytes(QJsonObject{{QStringLiteral("parts"), parts}});
        complete.cancellation = m_environment.cancellation;
        const HttpResponse completed = co_await m_environment.http->send(complete);
        validateHTTPResponse(completed, completed.body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::optional<QUrl> abortURL;
        try {
            // Building the address can throw, for one when the server gave an empty id: the first
            // part then fails on it and this call fails again. It is swallowed so that the first
            // failure remains the one reported.
            abortURL = multipartURL(baseURL, meetingID, kind, uploadID, QString());
        } catch (...) {
        }
        if (abortURL) {
            try {
                // Unlike the other requests, this one is given no cancellation: a cancelled upload
                // is one of the cases that lead here, and its abort should still go out.
                HttpRequest abort = managedRequest("DELETE", *abortURL, token, 30s);
                // The reply is not looked at. Aborting is a best effort, and its outcome does not
                // change what the caller is told.
                co_await m_environment.http->send(abort);
            } catch (...) {
            }
        }
        std::rethrow_exception(failure);
    }
}

} // namespace murlane
