/*
 * Builds the HTTP requests for AssemblyAI's transcript and upload endpoints without sending them.
 * They start in keyedRequest, which sets the method, URL, key header, idle timeout and a 1 MiB
 * reply limit; the builder methods then add only what differs. Cancellation and, for an upload,
 * the body are left to the caller.
 */
#include "services/AssemblyAIRequestBuilder.h"

#include "model/MurlaneError.h"
#include "services/AssemblyAITranscriptRequestBody.h"
#include "services/UrlPaths.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace murlane {

using namespace std::chrono_literals;

namespace {

HttpRequest keyedRequest(const QByteArray& method, const QUrl& url, const QString& apiKey,
                         std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers.append({QByteArrayLiteral("authorization"), apiKey.toUtf8()});
    request.idleTimeout = timeout;
    // A key check, an upload or a submission is answered in a few kilobytes.
    request.maxReplyBytes = 1024 * 1024;
    return request;
}

} // namespace

// Asks for a single entry because verifyAPIKey looks only at whether the reply is a success and
// drops the list.
HttpRequest AssemblyAIRequestBuilder::listTranscriptsRequest(const QString& apiKey) const {
    QUrl url = appendingPath(baseURL, QStringLiteral("v2/transcript"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("limit"), QStringLiteral("1"));
    url.setQuery(query);
    // QUrl counts a relative address as valid, so the scheme is tested too: "example/v2" passes
    // isValid() but names no protocol.
    if (!url.isValid() || url.scheme().isEmpty())
        throw MurlaneError::invalidConfiguration(QStringLiteral("Invalid AssemblyAI endpoint."));
    return keyedRequest("GET", url, apiKey, 20s);
}

HttpRequest AssemblyAIRequestBuilder::uploadRequest(const QString& apiKey) const {
    HttpRequest request =
        keyedRequest("POST", appendingPath(baseURL, QStringLiteral("v2/upload")), apiKey, 3600s);
    request.headers.append(
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream")});
    return request;
}

HttpRequest AssemblyAIRequestBuilder::submitTranscriptRequest(const QString& apiKey,
                                                              const QString& audioURL) const {
    HttpRequest request =
        keyedRequest("POST", appendingPath(baseURL, QStringLiteral("v2/transcript")), apiKey, 30s);
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    // Only the recording's address varies; the models, speaker labels and language detection come
    // from the body's defaults.
    AssemblyAITranscriptRequestBody body;
    body.audioURL = audioURL;
    request.body = QJsonDocument(body.toJson()).toJson(QJsonDocument::Compact);
    return request;
}

HttpRequest AssemblyAIRequestBuilder::transcriptRequest(const QString& apiKey, const QString& id) const {
    const QUrl url = appendingPathComponents(appendingPath(baseURL, QStringLiteral("v2/transcript")), {id});
    HttpRequest request = keyedRequest("GET", url, apiKey, 30s);
    // The transcript of a long call, with a timestamp for every word, runs to
    // tens of megabytes.
    request.maxReplyBytes = transcriptReplyLimit;
    return request;
}

HttpRequest AssemblyAIRequestBuilder::deleteTranscriptRequest(const QString& apiKey,
                                                              const QString& id) const {
    // The job is deleted at the address it is read from, so the key, URL and reply limit carry
    // over and only the method and timeout change.
    HttpRequest request = transcriptRequest(apiKey, id);
    request.method = "DELETE";
    request.idleTimeout = 10s;
    return request;
}

} // namespace murlane
