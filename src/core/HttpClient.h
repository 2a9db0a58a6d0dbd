#pragma once

#include "core/CancellationToken.h"
#include "core/HttpResponse.h"
#include "core/UserReadableError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QIODevice;

namespace murlane {

class HttpConnection;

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

// Thrown by HttpClient::send on any transport failure.
class TransportError : public UserReadableError {
public:
    TransportError(TransportFailure failure, QString message);

    TransportFailure failure() const { return m_failure; }
    const QString& message() const { return userText(); }

    static TransportError cancelled();
    static TransportError timedOut(std::chrono::milliseconds idleTimeout);
    // The request ran past its overall deadline (TransportFailure::timedOut).
    static TransportError deadlineExceeded(std::chrono::milliseconds deadline);
    // The reply body outgrew what the request accepts (TransportFailure::other).
    static TransportError replyTooLarge(qint64 maxReplyBytes);

private:
    TransportFailure m_failure;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url; // http or https
    // Sent as given, in order. A name that is not a token, or a value with a
    // line break, NUL or another control character, fails the request
    // before anything is sent.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // or:
    // Opened device factory for streamed bodies (files); takes precedence over
    // body. It is called when the request is sent (and again if the request
    // is sent once more); the client owns the device it returns and reads it
    // in pieces, so a file is never held in memory whole. A factory that
    // returns null, or a device that cannot be opened, fails the request (other).
    std::function<QIODevice*()> bodyDevice;
    qint64 bodySize = -1; // with bodyDevice; -1 = the device's size()
    // Restarts on upload/download progress. It runs from the moment the
    // request is sent, connecting included. 0 = none.
    std::chrono::milliseconds idleTimeout{60000};
    // The whole exchange, however steadily it progresses, ends with
    // TransportFailure::timedOut after this long: a server that trickles a
    // byte now and then cannot hold a request forever. Unset: ten minutes
    // plus a second for every 64 KiB of body, so a large upload on a slow
    // link still fits. 0 = none.
    std::optional<std::chrono::milliseconds> deadline;
    // The most reply-body bytes this request accepts; a larger reply fails
    // with TransportFailure::other as soon as it is known to be larger, and
    // is never held whole. Set it to what the endpoint can sensibly send:
    // small for a key check, large for the transcript of a long call.
    qint64 maxReplyBytes = defaultMaxReplyBytes;
    static constexpr qint64 defaultMaxReplyBytes = 32 * 1024 * 1024;
    // Where the reply body goes instead of HttpResponse::body, for bodies too
    // large to hold (a recording): handed each piece as it arrives, with the
    // reply's status and headers (body empty). maxReplyBytes still caps the
    // whole. Returning false ends the request with TransportFailure::other.
    // What the sink got counts only once send() returns a reply: a reply
    // whose framing turns out faulty or cut off still throws.
    std::function<bool(const HttpResponse& head, QByteArrayView piece)> replySink;
    // Follows up to maxRedirects redirects (301, 302, 303, 307, 308), never
    // from https to http, dropping the credentials when the origin changes.
    // Never for bearer- or SigV4-signed requests.
    bool followRedirects = false;
    static constexpr int maxRedirects = 5;
    CancellationToken cancellation;
};

// The overall deadline of a request: its own, or the default for its body
// (a streamed body of unknown size counts as streamedBodySize bytes).
std::chrono::milliseconds effectiveDeadline(const HttpRequest& request, qint64 streamedBodySize = -1);

// Sends requests and returns a reply with any HTTP status (3xx included
// when redirects are not followed, 4xx and 5xx too: the caller's reply check
// decides). Everything else throws TransportError: a request it refuses to
// send, a connection that fails, a reply whose framing is faulty, ambiguous
// or cut off. Lives on, and is used from, one thread.
//
// Every request goes out over HTTP/1.1 on connections of the client's own
// (see HttpConnection), kept open between requests to the same origin, with
// one set of rules whatever the request: through the proxy named for its
// address (systemProxies(): the http_proxy, https_proxy, all_proxy and
// no_proxy variables as curl reads them, or the desktop's settings when none
// is set; see ProxyEnvironment.h), following redirects only when asked. The client
// adds Host, Content-Length for requests with a body (and for POST, PUT and
// PATCH) and User-Agent, unless given; nothing else. A signer signs only the
// headers it set.
//
// A request that fails on a kept connection before any reply is sent again
// on a fresh one only when that cannot do what the first did twice: when it
// is idempotent (GET, HEAD, PUT, DELETE) or nothing of it was written.
// Otherwise the connection error goes to the caller, whose retry policy decides.
class HttpClient : public QObject {
    Q_OBJECT
public:
    // The proxies to try for a request's address, the first usable one
    // taken. It may throw TransportError to refuse the request.
    using ProxyResolver = std::function<QList<QNetworkProxy>(const QNetworkProxyQuery&)>;

    explicit HttpClient(QObject* parent = nullptr);
    // Requests still running end with TransportFailure::cancelled.
    ~HttpClient() override;

    void setSslConfiguration(const QSslConfiguration&); // tests trust their own CA only here
    // Replaces the system's proxy settings (tests).
    void setProxyResolver(ProxyResolver resolver);
    // Completes with the reply for any HTTP status (4xx/5xx included); throws TransportError otherwise.
    QCoro::Task<HttpResponse> send(HttpRequest request);

private:
    QCoro::Task<HttpResponse> sendOnce(HttpRequest request);
    QPointer<HttpConnection> takeIdleConnection(const QString& origin);
    HttpConnection* openConnection(const QUrl& url);
    void keepConnection(const QString& origin, HttpConnection* connection);

    std::optional<QSslConfiguration> m_sslConfiguration;
    ProxyResolver m_proxyResolver;
    // Idle connections per origin, kept for the next requests, the most recently used last.
    QHash<QString, QList<QPointer<HttpConnection>>> m_idleConnections;
};

} // namespace murlane
