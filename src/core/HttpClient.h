#pragma once

#include "core/CancellationToken.h"
#include "core/HttpResponse.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoroTask>
#include <QHash>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;

namespace murlane {

class HttpUploadConnection;

namespace detail {
// Wakes the coroutine waiting for one reply, always from the event loop.
class ReplyWaiter : public QObject {
    Q_OBJECT
public:
    void wakeSoon() { QMetaObject::invokeMethod(this, &ReplyWaiter::woken, Qt::QueuedConnection); }
Q_SIGNALS:
    void woken();
};
} // namespace detail

// Why a request produced no HTTP reply. The retry policy of the uploaders
// reads this: hostNotFound, connectionRefused, connectionLost, timedOut and
// notConnected are worth another attempt; tlsFailure, cancelled and other
// are not.
enum class TransportFailure {
    hostNotFound,
    connectionRefused,
    connectionLost,
    timedOut,
    notConnected,
    tlsFailure,
    cancelled,
    other
};

// The case name, for logs and test output ("connectionLost").
QString transportFailureName(TransportFailure failure);

// How a QNetworkReply error code reads as a transport failure. The codes
// that only describe an HTTP status (content, protocol and server errors)
// map to other; HttpClient never throws for those when a status arrived.
// OperationCanceledError maps to cancelled: the client itself tells a time-out
// (which also aborts the reply) apart from a caller's cancellation.
TransportFailure classifyNetworkError(QNetworkReply::NetworkError error);

// Whether an error code says the transport broke, as opposed to the server
// having answered with an HTTP status that Qt also reports as an error.
bool isTransportLevelError(QNetworkReply::NetworkError error);

// Thrown by HttpClient::send on any transport failure.
class TransportError : public std::exception {
public:
    TransportError(TransportFailure failure, QString message,
                   QNetworkReply::NetworkError networkError = QNetworkReply::NoError);

    TransportFailure failure() const { return m_failure; }
    const QString& message() const { return m_message; }
    // Qt's own code behind the failure; NoError for time-outs and cancellations
    // that the client decided on before anything was sent.
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    const char* what() const noexcept override { return m_what.constData(); }

    static TransportError cancelled();
    static TransportError timedOut(std::chrono::milliseconds idleTimeout);
    // The request ran past its overall deadline (TransportFailure::timedOut).
    static TransportError deadlineExceeded(std::chrono::milliseconds deadline);
    // The reply body outgrew what the request accepts (TransportFailure::other).
    static TransportError replyTooLarge(qint64 maxReplyBytes);

private:
    TransportFailure m_failure;
    QString m_message;
    QNetworkReply::NetworkError m_networkError;
    QByteArray m_what;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers; // sent as given (in order)
    QByteArray body;                              // or:
    // Opened device factory for streamed bodies (files); takes precedence over
    // body. It is called once, when the request is sent; the client owns the
    // device it returns and reads it in pieces, so a file is never held in
    // memory whole. A factory that returns null fails the request (other).
    std::function<QIODevice*()> bodyDevice;
    qint64 bodySize = -1; // with bodyDevice; -1 = the device's size()
    // Restarts on upload/download progress. It runs from the moment the
    // request is handed to Qt, which also counts any wait for a free
    // connection (six per host): keep the requests in flight to one host
    // below that, or the time-out generous. 0 = none.
    std::chrono::milliseconds idleTimeout{60000};
    // The whole exchange, however steadily it progresses, ends with
    // TransportFailure::timedOut after this long: a server that trickles a
    // byte now and then cannot hold a request forever. Unset: ten minutes
    // plus a second for every 64 KiB of body, so a large upload on a slow
    // link still fits. 0 = none.
    std::optional<std::chrono::milliseconds> deadline;
    // The most reply-body bytes (after any content decoding) this request
    // accepts; a larger reply fails with TransportFailure::other as soon as
    // it is known to be larger, and is never held whole. Set it to what the
    // endpoint can sensibly send: small for a key check, large for the
    // transcript of a long call.
    qint64 maxReplyBytes = defaultMaxReplyBytes;
    static constexpr qint64 defaultMaxReplyBytes = 32 * 1024 * 1024;
    bool followRedirects = false; // never for bearer- or SigV4-signed requests
    CancellationToken cancellation;
};

// Sends requests through one QNetworkAccessManager, HTTP/2 where TLS
// negotiates it. A reply with any HTTP status is returned (3xx included when
// redirects are not followed, 4xx and 5xx too: the caller's reply check
// decides). Everything else throws TransportError. Lives on, and is used
// from, one thread.
//
// Besides the request's own headers Qt sends Host (unless given),
// Content-Length for bodies, Connection, Accept-Encoding (and then decodes
// the body itself), Accept-Language and User-Agent; a signer signs only the
// headers it set. An in-memory body of a mebibyte or more (a multipart part)
// goes out over HTTP/1.1 on a connection of the client's own, with only Host
// and Content-Length added, unless a proxy is set up.
// The overall deadline of a request: its own, or the default for its body
// (a streamed body of unknown size counts as streamedBodySize bytes).
std::chrono::milliseconds effectiveDeadline(const HttpRequest& request, qint64 streamedBodySize = -1);

class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    // Requests still running end with TransportFailure::cancelled.
    ~HttpClient() override;

    void setSslConfiguration(const QSslConfiguration&); // tests trust their own CA only here
    // Completes with the reply for any HTTP status (4xx/5xx included); throws TransportError otherwise.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    QNetworkAccessManager* networkAccessManager();

private:
    // Large in-memory bodies, and paths that Qt would rewrite, go out on a
    // connection of our own (see HttpUploadConnection); everything else
    // through Qt's manager.
    bool sendsDirectly(const HttpRequest& request) const;
    // No proxy, no redirects to follow, no streamed body: the request can go out on our own connection.
    bool canSendDirectly(const HttpRequest& request) const;
    QCoro::Task<HttpResponse> sendDirectly(HttpRequest request);

    QNetworkAccessManager* m_manager;
    std::optional<QSslConfiguration> m_sslConfiguration;
    // At most one idle upload connection per origin, kept for the next part.
    QHash<QString, QPointer<HttpUploadConnection>> m_idleUploads;
};

} // namespace murlane
