#pragma once

#include "core/HttpClient.h"

#include <QString>
#include <QUrl>

namespace murlane {

// Owns AssemblyAI's endpoints and builds every request the client sends. Each
// request carries the key itself in "authorization", with no scheme word.
struct AssemblyAIRequestBuilder {
    QUrl baseURL = defaultBaseURL();

    static QUrl defaultBaseURL() { return QUrl(QStringLiteral("https://api.assemblyai.com")); }
    // The most a transcript reply may hold; every other reply is held to 1 MiB.
    static constexpr qint64 transcriptReplyLimit = 256 * 1024 * 1024;

    // GET v2/transcript?limit=1; throws invalidConfiguration when no URL can be formed.
    HttpRequest listTranscriptsRequest(const QString& apiKey) const;
    // POST v2/upload; the caller attaches the recording as a streamed body.
    HttpRequest uploadRequest(const QString& apiKey) const;
    HttpRequest submitTranscriptRequest(const QString& apiKey, const QString& audioURL) const;
    HttpRequest transcriptRequest(const QString& apiKey, const QString& id) const;
    HttpRequest deleteTranscriptRequest(const QString& apiKey, const QString& id) const;
};

} // namespace murlane
