#pragma once

#include "TestHttpServer.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace murlane {

// OpenAI's chat completions and model endpoints on 127.0.0.1 over TLS. The chat
// endpoint checks what a real request must carry (bearer key, "gpt-5-mini", a
// system then a user message, a strict "meeting_insights" json_schema) and
// answers with OpenAI's error object when something is off; otherwise it replies
// in the mode the test chose.
class OpenAITestServer {
public:
    // How a chat completion that got through the checks comes back: the notes; a
    // refusal (null content, the reason under "refusal"); cut off at the output limit
    // with half the document, or with no content at all as reasoning models do when
    // their thinking used up the tokens; stopped by the content filter.
    enum class ChatMode { content, refusal, truncated, truncatedEmpty, contentFilter };

    explicit OpenAITestServer(QString apiKey = QStringLiteral("sk-test-openai-key"));

    bool listen() { return m_server.listen(); }
    QUrl baseUrl() const { return m_server.baseUrl(); }
    TestHttpServer& server() { return m_server; }

    void setChatMode(ChatMode mode) { m_mode = mode; }
    // The JSON text put in the message content in content mode.
    void setContent(const QByteArray& content) { m_content = content; }
    // Answers the chat endpoint with this instead, after the request checks.
    void setChatReply(std::optional<TestReply> reply) { m_chatReply = std::move(reply); }

    static QJsonObject errorObject(const QString& message, const QString& type, const QString& code);
    // The failures OpenAI answers with, as it words them: a request from a region it
    // does not serve (403), an account without credit and a rate limit (both 429).
    static TestReply regionNotSupported();
    static TestReply quotaExceeded();
    static TestReply rateLimited();
    static QByteArray sampleContent();

    QList<RecordedRequest> requests() const { return m_server.requests(); }
    QJsonObject lastChatBody() const { return m_lastChatBody; }

private:
    std::optional<TestReply> checkAuthorization(const RecordedRequest& request) const;
    // Why the request body is not a valid meeting-memory request; empty when it is.
    static QString chatBodyProblem(const QJsonObject& body);
    TestReply completion(const QString& content, const QJsonValue& refusal,
                         const QString& finishReason) const;

    QString m_apiKey;
    TestHttpServer m_server{TestHttpServer::Mode::tls};
    ChatMode m_mode = ChatMode::content;
    QByteArray m_content = sampleContent();
    std::optional<TestReply> m_chatReply;
    QJsonObject m_lastChatBody;
};

} // namespace murlane
