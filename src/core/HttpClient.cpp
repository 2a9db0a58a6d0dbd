#include "core/HttpClient.h"

#include "core/HttpConnection.h"

#include <QIODevice>

#include <QCoroSignal>

namespace murlane {

namespace {

// Idle connections kept per origin: enough for the few exchanges that run
// side by side (an upload, a refresh, a transcription), few enough that a
// burst leaves no crowd of open sockets behind.
constexpr qsizetype keptConnectionsPerOrigin = 4;

bool isWebAddress(const QUrl& url) {
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

// Requests that do the same however often they arrive.
bool isIdempotent(const QByteArray& method) {
    return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE";
}

bool isRedirect(const HttpResponse& response) {
    const int status = response.statusCode;
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
           response.hasHeader("Location");
}

// A header name for a message: what is not printable ASCII is shown escaped.
QString printable(QByteArrayView name) {
    QString text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

// Refuses, before anything is sent, what must not go out. A message names a
// header but never shows its value, which may be a key or a token.
void checkRequest(const HttpRequest& request) {
    if (!isWebAddress(request.url))
        throw TransportError(TransportFailure::other,
                             QStringLiteral("Only web addresses (http and https) can be requested."));
    if (!request.url.userInfo().isEmpty())
        throw TransportError(
            TransportFailure::other,
            QStringLiteral("An address with a user name or password in it is not requested."));
    if (!isValidHeaderName(request.method))
        throw TransportError(TransportFailure::other,
                             QStringLiteral("The request method \"%1\" is not valid; nothing was sent.")
                                 .arg(printable(request.method)));
    for (const auto& [name, value] : request.headers) {
        if (!isValidHeaderName(name))
            throw TransportError(
                TransportFailure::other,
                QStringLiteral("The request header name \"%1\" is not valid; nothing was sent.")
                    .arg(printable(name)));
        if (!isValidHeaderValue(value))
            throw TransportError(
                TransportFailure::other,
                QStringLiteral("The request header \"%1\" holds a line break or another control "
                               "character; nothing was sent.")
                    .arg(QString::fromLatin1(name)));
    }
}

// The body of one attempt: opened, its size known, and any length the
// caller gave checked against it, so the server reads exactly the body.
HttpConnection::Body openBody(const HttpRequest& request) {
    HttpConnection::Body body;
    if (request.bodyDevice) {
        std::unique_ptr<QIODevice> device(request.bodyDevice());
        if (!device)
            throw TransportError(TransportFailure::other,
                                 QStringLiteral("The request body could not be opened."));
        if (!device->isOpen() && !device->open(QIODevice::ReadOnly))
            throw TransportError(
                TransportFailure::other,
                QStringLiteral("The request body could not be opened: %1").arg(device->errorString()));
        body.size = request.bodySize >= 0 ? request.bodySize : (device->isSequential() ? -1 : device->size());
        if (body.size < 0)
            throw TransportError(TransportFailure::other,
                                 QStringLiteral("The request body has no known size."));
        body.device = std::move(device);
    } else {
        body.bytes = request.body;
        body.size = body.bytes.size();
    }
    const std::optional<QByteArray> given = findHeader(request.headers, "Content-Length");
    if (given && given->trimmed() != QByteArray::number(body.size))
        throw TransportError(
            TransportFailure::other,
            QStringLiteral("The request's Content-Length does not match its body; nothing was "
                           "sent."));
    return body;
}

// The first proxy of the list that this client speaks; none: go directly.
QNetworkProxy chooseProxy(const QList<QNetworkProxy>& proxies) {
    for (const QNetworkProxy& proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return QNetworkProxy(QNetworkProxy::NoProxy);
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
        case QNetworkProxy::Socks5Proxy:
            return proxy;
        case QNetworkProxy::FtpCachingProxy:
            break;
        }
    }
    return QNetworkProxy(QNetworkProxy::NoProxy);
}

// The request a redirect asks for, or none when the reply is no redirect.
// Throws for a redirect that must not be followed.
std::optional<HttpRequest> redirected(const HttpRequest& request, const HttpResponse& response) {
    if (!isRedirect(response))
        return std::nullopt;
    const QUrl target = request.url.resolved(QUrl::fromEncoded(response.header("Location")));
    if (!isWebAddress(target) || !target.userInfo().isEmpty())
        throw TransportError(TransportFailure::other,
                             QStringLiteral("The server redirected the request to an address that cannot be "
                                            "followed."));
    if (request.url.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https"))
        throw TransportError(TransportFailure::other,
                             QStringLiteral("The server redirected the request from a secure address to an "
                                            "insecure one."));
    HttpRequest next = request;
    next.url = target;
    const QByteArray method = request.method.toUpper();
    // As browsers do: a 303, and a 301 or 302 after a POST, fetch the new address.
    if ((response.statusCode == 303 && method != "HEAD") ||
        ((response.statusCode == 301 || response.statusCode == 302) && method == "POST")) {
        next.method = "GET";
        next.body = QByteArray();
        next.bodyDevice = nullptr;
        next.bodySize = -1;
    }
    // Credentials meant for one server go to no other.
    if (HttpConnection::originOf(target) != HttpConnection::originOf(request.url)) {
        next.headers.removeIf([](const QPair<QByteArray, QByteArray>& header) {
            for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie", "Host"}) {
                if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                    return true;
            }
            return false;
        });
    }
    return next;
}

} // namespace

HttpClient::HttpClient(QObject* parent)
    : QObject(parent)
    , m_proxyResolver(&systemProxies) {}

HttpClient::~HttpClient() = default;

void HttpClient::setSslConfiguration(const QSslConfiguration& configuration) {
    m_sslConfiguration = configuration;
}

void HttpClient::setProxyResolver(ProxyResolver resolver) {
    m_proxyResolver = std::move(resolver);
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    checkRequest(request);
    if (request.cancellation.isCancelled())
        throw TransportError::cancelled();
    if (!request.followRedirects)
        co_return co_await sendOnce(std::move(request));
    // The body of a reply that only says where to go next is not the body asked for.
    if (request.replySink) {
        request.replySink = [sink = request.replySink](const HttpResponse& head, QByteArrayView piece) {
            return isRedirect(head) || sink(head, piece);
        };
    }
    for (int hops = 0;; ++hops) {
        HttpResponse response = co_await sendOnce(request);
        std::optional<HttpRequest> next = redirected(request, response);
        if (!next)
            co_return response;
        if (hops == HttpRequest::maxRedirects)
            throw TransportError(TransportFailure::other,
                                 QStringLiteral("The server redirected the request more than %1 times.")
                                     .arg(HttpRequest::maxRedirects));
        request = std::move(*next);
    }
}

QCoro::Task<HttpResponse> HttpClient::sendOnce(HttpRequest request) {
    const QString origin = HttpConnection::originOf(request.url);
    const bool idempotent = isIdempotent(request.method.toUpper());
    while (true) {
        HttpConnection::Body body = openBody(request);
        QPointer<HttpConnection> connection = takeIdleConnection(origin);
        if (!connection)
            connection = openConnection(request.url);
        // The caller resumes from the event loop, and a connection deleted
        // with this client counts as a cancellation. The waiter listens
        // before the exchange starts, so no end goes unheard, and a
        // cancellation is taken once there is an exchange to end.
        QMetaObject::Connection cancelConnection;
        {
            detail::ReplyWaiter waiter;
            QObject::connect(connection, &HttpConnection::finished, &waiter, &detail::ReplyWaiter::wakeSoon);
            QObject::connect(connection, &QObject::destroyed, &waiter, &detail::ReplyWaiter::wakeSoon);
            connection->start(request, std::move(body));
            cancelConnection = request.cancellation.onCancelled(connection, [connection] {
                if (connection)
                    connection->abortWith(TransportError::cancelled());
            });
            co_await qCoro(&waiter, &detail::ReplyWaiter::woken);
        }
        QObject::disconnect(cancelConnection);
        if (!connection)
            throw TransportError::cancelled();
        if (const std::optional<TransportError> error = connection->error()) {
            // A kept connection the server had closed meanwhile fails before
            // any reply. Whether the server saw the request cannot be told, so
            // it goes once more on a fresh connection only when a second
            // arrival does no harm.
            const bool stale = connection->wasReused() && !connection->receivedAnything() &&
                               error->failure() == TransportFailure::connectionLost;
            const bool harmless = idempotent || !connection->wroteAnything();
            connection->deleteLater();
            if (stale && harmless && !request.cancellation.isCancelled())
                continue;
            throw *error;
        }
        HttpResponse response = connection->takeResponse();
        keepConnection(origin, connection);
        co_return response;
    }
}

QPointer<HttpConnection> HttpClient::takeIdleConnection(const QString& origin) {
    const auto found = m_idleConnections.find(origin);
    if (found == m_idleConnections.end())
        return nullptr;
    while (!found->isEmpty()) {
        // The most recently used first: the least likely to have been closed meanwhile.
        const QPointer<HttpConnection> connection = found->takeLast();
        if (connection && connection->isReusable())
            return connection;
        if (connection)
            connection->deleteLater();
    }
    return nullptr;
}

HttpConnection* HttpClient::openConnection(const QUrl& url) {
    const ProxyRoute route = m_proxyResolver(QNetworkProxyQuery(url));
    return new HttpConnection(url, chooseProxy(route.proxies), route.setBy, m_sslConfiguration, this);
}

void HttpClient::keepConnection(const QString& origin, HttpConnection* connection) {
    if (!connection->isReusable()) {
        connection->deleteLater();
        return;
    }
    QList<QPointer<HttpConnection>>& kept = m_idleConnections[origin];
    kept.removeAll(nullptr);
    if (kept.size() >= keptConnectionsPerOrigin) {
        if (const QPointer<HttpConnection> oldest = kept.takeFirst())
            oldest->deleteLater();
    }
    kept.append(connection);
}

} // namespace murlane
