#pragma once

#include "core/CancellationToken.h"
#include "core/HttpResponse.h"
#include "core/UserReadableError.h"

#include <QByteArray>
#include <QByteArrayView>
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
class TransportError : public UserReadableError {
public:
    TransportError(TransportFailure failure, QString message,
                   QNetworkReply::NetworkError networkError = QNetworkReply::NoError);

    TransportFailure failure() const { return m_failure; }
    const QString& message() const { return userText(); }
    // Qt's own code behind the failure; NoError for time-outs and cancellations
    // that the client decided on before anything was sent.
    QNetworkReply::NetworkError networkError() const { return m_networkError; }

    static TransportError cancelled();
    static TransportError timedOut(std::chrono::milliseconds idleTimeout);
    // The request ran past its overall deadline (TransportFailure::timedOut).
    static TransportError deadlineExceeded(std::chrono::milliseconds deadline);
    // The reply body outgrew what the request accepts (TransportFailure::other).
    static TransportError replyTooLarge(qint64 maxReplyBytes);

private:
    TransportFailure m_failure;
    QNetworkReply::NetworkError m_networkError;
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
    // request is sent, connecting included; a request that goes through Qt's
    // manager (see HttpClient) also counts any wait there for a free
    // connection (six per host). 0 = none.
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
    // Where the reply body goes instead of HttpResponse::body, for bodies too
    // large to hold (a recording): handed each piece as it arrives, with the
    // reply's status and headers (body empty). maxReplyBytes still caps the
    // whole. Returning false ends the request with TransportFailure::other.
    // What the sink got counts only once send() returns a reply: a reply
    // whose framing turns out faulty or cut off still throws.
    std::function<bool(const HttpResponse& head, QByteArrayView piece)> replySink;
    bool followRedirects = false; // never for bearer- or SigV4-signed requests
    CancellationToken cancellation;
};

// The overall deadline of a request: its own, or the default for its body
// (a streamed body of unknown size counts as streamedBodySize bytes).
std::chrono::milliseconds effectiveDeadline(const HttpRequest& request, qint64 streamedBodySize = -1);

// Sends requests and returns a reply with any HTTP status (3xx included
// when redirects are not followed, 4xx and 5xx too: the caller's reply check
// decides). Everything else throws TransportError, a reply whose framing is
// faulty or cut off included. Lives on, and is used from, one thread.
//
// Requests go out over HTTP/1.1 on connections of the client's own (see
// HttpUploadConnection), kept open between requests to the same origin. Only
// what those cannot carry goes through Qt's network manager (HTTP/2 where TLS
// negotiates it): requests through a proxy, requests that follow redirects,
// and streamed bodies. On the own connections the client adds Host,
// Content-Length for requests with a body (and for POST, PUT and PATCH) and
// User-Agent, unless given; Qt's manager also adds Connection,
// Accept-Encoding (and then decodes the body itself) and Accept-Language. A
// signer signs only the headers it set.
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
    // Whether the request goes out on a connection of our own rather than
    // through Qt's manager.
    bool sendsDirectly(const HttpRequest& request) const;
    // No proxy, no redirects to follow, no streamed body: the request can go out on our own connection.
    bool canSendDirectly(const HttpRequest& request) const;
    QCoro::Task<HttpResponse> sendDirectly(HttpRequest request);

    QNetworkAccessManager* m_manager;
    std::optional<QSslConfiguration> m_sslConfiguration;
    // Idle connections per origin, kept for the next requests, the most recently used last.
    QHash<QString, QList<QPointer<HttpUploadConnection>>> m_idleUploads;
};

} // namespace murlane
