#pragma once

#include "TestHttpServer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace murlane {

// One part of a multipart/form-data body.
struct MultipartPart {
    QString name;
    QString fileName;
    QByteArray contentType;
    QByteArray content;
};

// A user's webhook endpoint on 127.0.0.1 over TLS. It records every delivery,
// parses JSON bodies and multipart bodies (strictly, byte for byte) and answers
// with the scripted replies (200 with an empty body by default).
class WebhookTestReceiver {
public:
    WebhookTestReceiver();

    bool listen() { return m_server.listen(); }
    QUrl url() const; // https://127.0.0.1:<port>/hooks/murlane
    TestHttpServer& server() { return m_server; }

    // Served in order, the last one repeats.
    void setReplies(QList<TestReply> replies);
    // Runs on the receiver's thread while a request is being answered, before the reply.
    void setOnRequest(std::function<void(const RecordedRequest&)> hook) { m_onRequest = std::move(hook); }

    QList<RecordedRequest> deliveries() const { return m_server.requests(); }

    static QJsonObject jsonBody(const RecordedRequest& request);
    // The boundary named by a multipart Content-Type header, or none.
    static std::optional<QByteArray> boundary(const RecordedRequest& request);
    // The parts of a body laid out as "--boundary CRLF, Content-Disposition CRLF,
    // Content-Type CRLF, CRLF, content, CRLF" per part and "--boundary-- CRLF" at
    // the end, with nothing else before, between or after; none when the body
    // differs from that layout anywhere.
    static std::optional<QList<MultipartPart>> parseMultipart(const QByteArray& body,
                                                              const QByteArray& boundary);

    // The body as werkzeug (Flask's form parser) reads it: {"files": [{field, filename,
    // content_type, size, sha256}], "form": {field: text}}; none when the parser
    // could not be run or failed. Runs python3 with tests/support/webhook/parse_form.py.
    static std::optional<QJsonObject> parseWithWerkzeug(const RecordedRequest& request);

private:
    TestHttpServer m_server{TestHttpServer::Mode::tls};
    QList<TestReply> m_replies{TestReply{}};
    int m_served = 0;
    std::function<void(const RecordedRequest&)> m_onRequest;
};

} // namespace murlane
