/*
 * Runs a transcription against AssemblyAI from recording to display lines. transcribeFile uploads
 * a local file first, while transcribeRemote passes a link on; both end in submitAndPoll, which
 * submits the job, polls it until it completes, fails or times out, converts the result and, if
 * cleanup is on, asks for the remote job to be deleted. Replies go through validate before their
 * bodies are decoded, so the decoders here work on 2xx bodies.
 */
#include "services/AssemblyAIService.h"

#include "core/FileBody.h"
#include "core/HttpHeaders.h"
#include "model/HttpReplyCheck.h"
#include "model/MurlaneError.h"
#include "services/AssemblyAITranscriptRequestBody.h"
#include "services/AssemblyAIUploadResponse.h"
#include "services/ServicesLogging.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace murlane {

namespace {

// Shared by the poll loop and the pause between polls, so the user reads the same text whichever
// notices the deadline.
const QString timedOutText =
    QStringLiteral("AssemblyAI transcription timed out. Your recording is safe and can be retried.");

// Built once from the list the request body sends, so the models asked for and the models accepted
// cannot drift apart.
const QSet<QString>& acceptedSpeechModels() {
    static const QSet<QString> models = [] {
        const QStringList names = AssemblyAITranscriptRequestBody::defaultSpeechModels();
        return QSet<QString>(names.begin(), names.end());
    }();
    return models;
}

} // namespace

void AssemblyAIService::requireAPIKey() const {
    if (apiKey.trimmed().isEmpty())
        throw MurlaneError::invalidConfiguration(QStringLiteral("Enter an AssemblyAI API key first."));
    // The key is copied into the authorization header as it stands, where a line break could end
    // the header early.
    if (holdsControlCharacter(apiKey))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The AssemblyAI API key must not contain line breaks."));
}

void AssemblyAIService::throwIfCancelled() const {
    if (cancellation.isCancelled())
        throw TransportError::cancelled();
}

// The URL is taken by value because the coroutine frame then owns a copy across each co_await; a
// reference could dangle.
QCoro::Task<QList<DisplaySegment>> AssemblyAIService::transcribeFile(QUrl fileURL) const {
    requireAPIKey();
    throwIfCancelled();

    // A URL that is not a local file becomes an empty path and is reported as missing, like a file
    // that does not exist.
    const QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : QString();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("The recording for transcription is missing."));
    // A directory ends up here as well as a file of zero bytes, before anything is sent.
    if (!info.isFile() || info.size() <= 0)
        throw MurlaneError::recordingFailed(QStringLiteral("The recording for transcription is empty."));

    HttpRequest request = requestBuilder.uploadRequest(apiKey);
    request.bodyDevice = fileBody(path);
    request.bodySize = info.size();
    request.cancellation = cancellation;
    const HttpResponse response = co_await session->send(std::move(request));

    validate(response);
    const auto upload = AssemblyAIUploadResponse::fromJson(response.body);
    if (!upload)
        throw MurlaneError::invalidResponse(
            QStringLiteral("AssemblyAI returned an unreadable upload response."));
    // The QUrl serves only as a check. The service's own text is submitted below, so parsing
    // cannot alter the address.
    const QUrl uploadURL(upload->uploadURL, QUrl::StrictMode);
    if (!uploadURL.isValid() || uploadURL.isEmpty())
        throw MurlaneError::invalidResponse(QStringLiteral("AssemblyAI returned an invalid upload URL."));

    co_return co_await submitAndPoll(upload->uploadURL);
}

QCoro::Task<QList<DisplaySegment>> AssemblyAIService::transcribeRemote(QUrl remoteURL) const {
    requireAPIKey();
    throwIfCancelled();
    // AssemblyAI fetches the recording over the internet, so only an https
    // link will do; a stand-in service on this computer may fetch a link on
    // this computer without TLS.
    auto onThisComputer = [](const QUrl& url) {
        return url.host() == QLatin1String("localhost") || QHostAddress(url.host()).isLoopback();
    };
    const bool secure = remoteURL.scheme() == QLatin1String("https");
    const bool local = remoteURL.scheme() == QLatin1String("http") && onThisComputer(remoteURL) &&
                       onThisComputer(requestBuilder.baseURL);
    if (!remoteURL.isValid() || !(secure || local) || remoteURL.host().isEmpty())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("AssemblyAI needs a valid HTTPS recording URL."));
    // Full encoding keeps spaces and non-ASCII characters percent-encoded in the submitted link.
    co_return co_await submitAndPoll(remoteURL.toString(QUrl::FullyEncoded));
}

QCoro::Task<QList<DisplaySegment>> AssemblyAIService::submitAndPoll(QString audioURL) const {
    throwIfCancelled();
    HttpRequest request = requestBuilder.submitTranscriptRequest(apiKey, audioURL);
    request.cancellation = cancellation;
    const HttpResponse response = co_await session->send(std::move(request));
    validate(response);
    // Only the id is taken from the submission reply. Its status is ignored, since the first poll
    // reads it again.
    const QString submittedId = decodeTranscriptResponse(response.body, QStringLiteral("submission")).id;

    // Starts as the submitted id so that a job whose polling fails can still be deleted.
    QString deletionId = submittedId;
    QList<DisplaySegment> result;
    // C++ forbids co_await inside a catch handler, so the failure is parked here, the deletion is
    // awaited after the handler, and the failure is then rethrown with its original type.
    std::exception_ptr failure;
    try {
        const AssemblyAITranscriptResponse completed = co_await pollTranscript(submittedId);
        deletionId = completed.id;
        // Conversion stays inside the try because it can throw as well, for instance when no words
        // were found, and the job must still reach the cleanup.
        result = segments(completed);
    } catch (...) {
        failure = std::current_exception();
    }
    // The job holds the call's words on AssemblyAI's side; it goes on every outcome,
    // a cancelled transcription included, which is why the deletion does not share
    // the operation's cancellation.
    if (performsRemoteCleanup)
        co_await deleteTranscript(deletionId);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// Returns quietly for 200 to 299 and otherwise throws requestFailed with the status and the most
// specific text found. A 401 with {"error": "Bad key"} becomes requestFailed(401, "Bad key"),
// which isAssemblyAIKeyRejection then recognises.
void AssemblyAIService::validate(const HttpResponse& response) {
    if (!response.isHttp)
        throw MurlaneError::invalidResponse(QStringLiteral("AssemblyAI returned no HTTP status."));
    const int status = response.statusCode;
    if (status >= 200 && status <= 299)
        return;

    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (document.isObject()) {
        const QJsonValue error = document.object().value(QLatin1String("error"));
        if (error.isString())
            throw MurlaneError::requestFailed(status, error.toString());
        // toObject() gives an empty object when "error" is missing or of another type, so this
        // lookup needs no check of its own first.
        const QJsonValue message = error.toObject().value(QLatin1String("message"));
        if (error.isObject() && message.isString())
            throw MurlaneError::requestFailed(status, message.toString());
    }
    throw MurlaneError::requestFailed(status, serverErrorText(response.body, status));
}

// The context lands in the user's message: "status" gives "AssemblyAI returned an unreadable
// status response."
AssemblyAITranscriptResponse AssemblyAIService::decodeTranscriptResponse(const QByteArray& body,
                                                                         const QString& context) {
    auto decoded = AssemblyAITranscriptResponse::fromJson(body);
    if (!decoded)
        throw MurlaneError::invalidResponse(QStringLiteral("AssemblyAI returned an unreadable ") + context +
                                            QStringLiteral(" response."));
    return *decoded;
}

QCoro::Task<AssemblyAITranscriptResponse> AssemblyAIService::pollTranscript(QString id) const {
    // The timeout is held to at least one second: 0 becomes 1000 ms, and the default 1800 becomes
    // 1,800,000 ms.
    const qint64 timeoutMs = qint64(std::llround(std::max(pollTimeout, 1.0) * 1000.0));
    const QDateTime deadline = now().addMSecs(timeoutMs);
    for (;;) {
        throwIfCancelled();
        if (now() >= deadline)
            throw MurlaneError::timedOut(timedOutText);

        HttpRequest request = requestBuilder.transcriptRequest(apiKey, id);
        request.cancellation = cancellation;
        const HttpResponse response = co_await session->send(std::move(request));
        // Rate limiting and server errors say nothing about the job itself, so they cost a pause
        // instead of failing the transcription; the deadline bounds the retries. Other failures,
        // such as 404 or a reply without an HTTP status, fall through to validate and throw.
        if (response.isHttp &&
            (response.statusCode == 429 || (response.statusCode >= 500 && response.statusCode <= 599))) {
            co_await sleepBeforeNextPoll(deadline);
            continue;
        }
        validate(response);
        const AssemblyAITranscriptResponse reply =
            decodeTranscriptResponse(response.body, QStringLiteral("status"));
        // The continue statements inside this switch belong to the enclosing for loop and start
        // the next poll.
        switch (reply.status) {
        case AssemblyAITranscriptStatus::queued:
        case AssemblyAITranscriptStatus::processing:
            co_await sleepBeforeNextPoll(deadline);
            continue;
        case AssemblyAITranscriptStatus::completed:
            co_return reply;
        case AssemblyAITranscriptStatus::error: {
            const QString text = reply.error.value_or(QString());
            if (!text.trimmed().isEmpty())
                throw MurlaneError::invalidResponse(text);
            throw MurlaneError::invalidResponse(
                QStringLiteral("AssemblyAI could not transcribe this recording."));
        }
        }
    }
}

// Pauses for the poll interval but not beyond the deadline. With 1.2 seconds left and an interval
// of 3, it asks for 1.2 seconds, and the loop's next check can then report the timeout.
QCoro::Task<void> AssemblyAIService::sleepBeforeNextPoll(QDateTime deadline) const {
    const double remaining = double(now().msecsTo(deadline)) / 1000.0;
    if (remaining <= 0)
        throw MurlaneError::timedOut(timedOutText);
    const double seconds = std::max(0.0, std::min(remaining, pollInterval));
    const auto nanoseconds = std::chrono::nanoseconds(std::llround(seconds * 1e9));
    // An interval of zero or less ends up as zero here, and the next poll follows without calling
    // the sleeper.
    if (nanoseconds.count() == 0)
        co_return;
    bool cancelled = false;
    try {
        co_await sleeper(nanoseconds, cancellation);
    } catch (const SleepCancelled&) {
        cancelled = true;
    }
    // One kind of cancellation for the callers, wherever it struck.
    if (cancelled)
        throw TransportError::cancelled();
}

QList<DisplaySegment> AssemblyAIService::segments(const AssemblyAITranscriptResponse& response) {
    // pollTranscript returns only completed jobs, but this method is public and static, so it
    // checks for itself.
    if (response.status != AssemblyAITranscriptStatus::completed)
        throw MurlaneError::invalidResponse(
            QStringLiteral("AssemblyAI returned a transcript before it was complete."));
    // Either requested model is accepted. A reply that names no model is refused too and shown as
    // "unknown".
    if (!response.speechModelUsed || !acceptedSpeechModels().contains(*response.speechModelUsed))
        throw MurlaneError::invalidResponse(QStringLiteral("AssemblyAI used ") +
                                            response.speechModelUsed.value_or(QStringLiteral("unknown")) +
                                            QStringLiteral(" instead of universal-3-5-pro."));

    QList<DisplaySegment> lines;
    for (const AssemblyAIUtterance& utterance : response.utterances.value_or(QList<AssemblyAIUtterance>())) {
        if (auto segment = utterance.displaySegment())
            lines.append(*segment);
    }
    if (!lines.isEmpty())
        return lines;

    // Without usable speaker turns, the full text becomes a single line at time 0. Only when that
    // is blank as well does the recording count as silent.
    const QString text = response.text.value_or(QString()).trimmed();
    if (!text.isEmpty()) {
        DisplaySegment whole;
        whole.speakerLabel = QStringLiteral("Conversation");
        whole.text = text;
        whole.timestamp = 0.0;
        return {whole};
    }
    throw MurlaneError::noSpeechDetected(
        QStringLiteral("AssemblyAI processed the recording but did not detect any spoken words."));
}

// Catches every exception, because submitAndPoll awaits this before rethrowing a parked failure,
// and a throw from here would replace that failure or discard a finished transcript.
QCoro::Task<void> AssemblyAIService::deleteTranscript(QString id) const {
    try {
        // A token of its own: the clean-up must run even after the operation was cancelled.
        HttpRequest request = requestBuilder.deleteTranscriptRequest(apiKey, id);
        const HttpResponse response = co_await session->send(std::move(request));
        validate(response);
    } catch (...) {
        // The outcome of the transcription stands whatever the deletion does.
        qCWarning(lcServices).noquote() << "A finished transcript was not deleted at AssemblyAI:"
                                        << userReadableText(std::current_exception());
    }
}

// The reply body is not read: any 2xx status means the key was accepted.
QCoro::Task<void> AssemblyAIService::verifyAPIKey() const {
    requireAPIKey();
    HttpRequest request = requestBuilder.listTranscriptsRequest(apiKey);
    request.cancellation = cancellation;
    const HttpResponse response = co_await session->send(std::move(request));
    validate(response);
}

bool isAssemblyAIKeyRejection(const std::exception& error) {
    // Casting the address yields null for an exception of another type, where casting a reference
    // would throw.
    const auto* murlane = dynamic_cast<const MurlaneError*>(&error);
    return murlane && murlane->kind() == MurlaneError::Kind::requestFailed &&
           (murlane->status() == 401 || murlane->status() == 403);
}

// An exception_ptr can be inspected only by rethrowing it. Null is tested first because rethrowing
// it is undefined; null and exceptions outside std::exception both give false.
bool isAssemblyAIKeyRejection(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isAssemblyAIKeyRejection(e);
    } catch (...) {
    }
    return false;
}

} // namespace murlane
