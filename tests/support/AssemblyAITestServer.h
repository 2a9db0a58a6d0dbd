#pragma once

#include "TestHttpServer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace murlane {

// AssemblyAI's v2 REST API on 127.0.0.1 over TLS: upload, transcript submission,
// status polling, deletion and the transcript list used as the key check. Every
// request must carry the key itself in "authorization"; anything else is answered
// 401 with {"error": "..."} as the service does.
class AssemblyAITestServer {
public:
    explicit AssemblyAITestServer(QString apiKey = QStringLiteral("test-assemblyai-key"));

    bool listen() { return m_server.listen(); }
    QUrl baseUrl() const { return m_server.baseUrl(); }
    TestHttpServer& server() { return m_server; }
    const QString& apiKey() const { return m_apiKey; }

    // The id given to every submitted job.
    QString jobId = QStringLiteral("5551722-f677-48a7-9e3c-28e3fd8d2b3c");
    // Replies to status requests, in order; the last one repeats. By default the job
    // runs queued, processing, then completed with `completedTranscript()`.
    void setStatusReplies(QList<TestReply> replies) { m_statusReplies = std::move(replies); }
    // The reply to a submission (by default the queued job).
    void setSubmitReply(TestReply reply) { m_submitReply = std::move(reply); }
    void setUploadReply(TestReply reply) { m_uploadReply = std::move(reply); }
    void setDeleteReply(TestReply reply) { m_deleteReply = std::move(reply); }

    // A job object as GET /v2/transcript/{id} returns it.
    QJsonObject job(const QString& status) const;
    QJsonObject completedTranscript(const QJsonArray& utterances,
                                    const QString& text = QStringLiteral("Hello there. Hi."),
                                    const QString& speechModel = QStringLiteral("universal-3-5-pro")) const;
    static QJsonObject utterance(const QString& speaker, const QString& text, double startMs, double endMs);
    TestReply statusReply(const QJsonObject& job) const { return TestReply::json(200, job); }

    int statusRequestCount() const;
    int deleteRequestCount() const;
    QList<RecordedRequest> requests() const { return m_server.requests(); }
    // The bytes of the last upload.
    QByteArray uploadedBytes() const { return m_uploaded; }
    // The JSON body of the last submission.
    QJsonObject submittedBody() const { return m_submitted; }

private:
    bool authorized(const RecordedRequest& request) const;
    static TestReply unauthorized();

    QString m_apiKey;
    TestHttpServer m_server{TestHttpServer::Mode::tls};
    QList<TestReply> m_statusReplies;
    int m_statusServed = 0;
    std::optional<TestReply> m_submitReply;
    std::optional<TestReply> m_uploadReply;
    std::optional<TestReply> m_deleteReply;
    QByteArray m_uploaded;
    QJsonObject m_submitted;
};

} // namespace murlane
