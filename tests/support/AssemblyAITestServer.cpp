/*
 * Plays the transcription service over HTTP for tests: upload, submit, poll for status, delete,
 * and a listing used as a key check. The constructor registers a handler for each route, and each
 * handler checks the key before anything else. Uploaded bytes and the submitted body are kept in
 * members, and replies set by a test take the place of the normal ones. Polling walks through a
 * list of prepared replies, so a job appears to advance with each request rather than with time.
 */
#include "AssemblyAITestServer.h"

#include <QJsonDocument>

namespace murlane {

// The handlers capture `this`, so the object must stay at one address while the server can still
// call them. Replies are looked up when a request arrives, so a test can set them after
// construction.
AssemblyAITestServer::AssemblyAITestServer(QString apiKey)
    : m_apiKey(std::move(apiKey)) {
    m_statusReplies = {statusReply(job(QStringLiteral("queued"))),
                       statusReply(job(QStringLiteral("processing"))),
                       statusReply(completedTranscript(QJsonArray{
                           utterance(QStringLiteral("A"), QStringLiteral("Hello there."), 0, 900),
                           utterance(QStringLiteral("B"), QStringLiteral("Hi."), 1200, 1500),
                       }))};

    m_server.route("POST", QStringLiteral("/v2/upload"), [this](const RecordedRequest& request) {
        if (!authorized(request))
            return unauthorized();
        // Stored before the prepared reply is considered, so a test that forces a failure can
        // still inspect what was sent.
        m_uploaded = request.body;
        if (m_uploadReply)
            return *m_uploadReply;
        return TestReply::json(
            200, QJsonObject{{QStringLiteral("upload_url"),
                              baseUrl().toString() + QStringLiteral("/upload/a6b1b3d2-upload")}});
    });

    m_server.route("POST", QStringLiteral("/v2/transcript"), [this](const RecordedRequest& request) {
        if (!authorized(request))
            return unauthorized();
        const QJsonDocument body = QJsonDocument::fromJson(request.body);
        // The content type must match exactly, so a value with a charset parameter gets the 400 as
        // well. A rejected body is not stored, and m_submitted keeps its earlier value.
        if (request.header("Content-Type") != "application/json" || !body.isObject() ||
            !body.object().value(QStringLiteral("audio_url")).isString())
            return TestReply::json(
                400, QJsonObject{{QStringLiteral("error"),
                                  QStringLiteral("Invalid request body: audio_url is required")}});
        m_submitted = body.object();
        if (m_submitReply)
            return *m_submitReply;
        return TestReply::json(200, job(QStringLiteral("queued")));
    });

    // The key check lists at most one transcript.
    m_server.route("GET", QStringLiteral("/v2/transcript"), [this](const RecordedRequest& request) {
        // Only the key decides the outcome here: a good one gets 200 with an empty list.
        if (!authorized(request))
            return unauthorized();
        return TestReply::json(200, QJsonObject{
                                        {QStringLiteral("transcripts"), QJsonArray{}},
                                        {QStringLiteral("page_details"),
                                         QJsonObject{{QStringLiteral("limit"), 1},
                                                     {QStringLiteral("result_count"), 0},
                                                     {QStringLiteral("current_url"), request.path},
                                                     {QStringLiteral("prev_url"), QJsonValue()},
                                                     {QStringLiteral("next_url"), QJsonValue()}}},
                                    });
    });

    m_server.routePrefix("GET", QStringLiteral("/v2/transcript/"), [this](const RecordedRequest& request) {
        if (!authorized(request))
            return unauthorized();
        // Another job's id gets 404 before the counter below moves, so it doesn't use up a status
        // reply.
        if (request.path != QStringLiteral("/v2/transcript/") + jobId)
            return TestReply::json(
                404, QJsonObject{{QStringLiteral("error"), QStringLiteral("Transcript not found")}});
        // Serves the replies in order and then repeats the last. With the three defaults, polls
        // get indexes 0, 1, 2, 2 and so on, so a client that polls again still sees the completed
        // job. The list must hold at least one reply, or the index would be -1.
        const int index = std::min<int>(m_statusServed++, int(m_statusReplies.size()) - 1);
        return m_statusReplies.at(index);
    });

    m_server.routePrefix("DELETE", QStringLiteral("/v2/transcript/"), [this](const RecordedRequest& request) {
        if (!authorized(request))
            return unauthorized();
        if (m_deleteReply)
            return *m_deleteReply;
        QJsonObject deleted = job(QStringLiteral("completed"));
        // Replaces the null text that job() put in.
        deleted.insert(QStringLiteral("text"), QStringLiteral("Deleted by user."));
        return TestReply::json(200, deleted);
    });
}

// The header must be the bare key, with no "Bearer" in front. A request without the header is
// refused whatever the key is.
bool AssemblyAITestServer::authorized(const RecordedRequest& request) const {
    return request.hasHeader("authorization") && request.header("authorization") == m_apiKey.toUtf8();
}

TestReply AssemblyAITestServer::unauthorized() {
    return TestReply::json(401, QJsonObject{{QStringLiteral("error"), QStringLiteral("Invalid API key")}});
}

// The common shape of the job replies. A default QJsonValue is JSON null, so text, utterances and
// error are present but null until a caller overwrites them. The audio_url is taken from the last
// accepted submission; if that has none, the value is undefined and QJsonObject leaves the key
// out.
QJsonObject AssemblyAITestServer::job(const QString& status) const {
    return QJsonObject{
        {QStringLiteral("id"), jobId},
        {QStringLiteral("status"), status},
        {QStringLiteral("audio_url"), m_submitted.value(QStringLiteral("audio_url"))},
        {QStringLiteral("speaker_labels"), true},
        {QStringLiteral("language_detection"), true},
        {QStringLiteral("text"), QJsonValue()},
        {QStringLiteral("utterances"), QJsonValue()},
        {QStringLiteral("error"), QJsonValue()},
    };
}

QJsonObject AssemblyAITestServer::completedTranscript(const QJsonArray& utterances, const QString& text,
                                                      const QString& speechModel) const {
    QJsonObject transcript = job(QStringLiteral("completed"));
    transcript.insert(QStringLiteral("text"), text);
    transcript.insert(QStringLiteral("utterances"), utterances);
    transcript.insert(QStringLiteral("language_code"), QStringLiteral("en_us"));
    // Only a null string leaves the key out; an empty but non-null one is sent as "".
    if (!speechModel.isNull())
        transcript.insert(QStringLiteral("speech_model_used"), speechModel);
    return transcript;
}

QJsonObject AssemblyAITestServer::utterance(const QString& speaker, const QString& text, double startMs,
                                            double endMs) {
    return QJsonObject{{QStringLiteral("speaker"), speaker}, {QStringLiteral("text"), text},
                       {QStringLiteral("start"), startMs},   {QStringLiteral("end"), endMs},
                       {QStringLiteral("confidence"), 0.93}, {QStringLiteral("words"), QJsonArray{}}};
}

// Counts from the recorded requests by method and path. The trailing slash keeps the key check's
// "/v2/transcript" out. Unlike m_statusServed, this doesn't depend on the request having passed
// the key and id checks.
int AssemblyAITestServer::statusRequestCount() const {
    int count = 0;
    for (const RecordedRequest& request : m_server.requests())
        count += request.method == "GET" && request.path.startsWith(QStringLiteral("/v2/transcript/"));
    return count;
}

int AssemblyAITestServer::deleteRequestCount() const {
    int count = 0;
    for (const RecordedRequest& request : m_server.requests())
        count += request.method == "DELETE";
    return count;
}

} // namespace murlane
