#pragma once

#include "core/HttpRequest.h"
#include "core/HttpResponse.h"
#include "core/ProxyEnvironment.h"
#include "core/TransportError.h"

#include <QHash>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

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
// no_proxy variables, read nearly as curl reads them, or the desktop's
// settings when none is set; see ProxyEnvironment.h), following redirects
// only when asked. A failure to reach a proxy, or a proxy that does not
// open the way within the request's proxyHandshakeTimeout, names the proxy
// and where it was set (TransportError::isProxyFailure()). The client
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
    // The way to a request's address: the proxies to try, the first usable
    // one taken, and where they were set, which a message blaming a proxy
    // names. It may throw TransportError to refuse the request.
    using ProxyResolver = std::function<ProxyRoute(const QNetworkProxyQuery&)>;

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
