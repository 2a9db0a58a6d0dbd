#include "core/HttpClient.h"

#include "core/HttpUploadConnection.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <QCoroSignal>

namespace murlane {

QString transportFailureName(TransportFailure failure) {
    switch (failure) {
    case TransportFailure::hostNotFound:
        return QStringLiteral("hostNotFound");
    case TransportFailure::connectionRefused:
        return QStringLiteral("connectionRefused");
    case TransportFailure::connectionLost:
        return QStringLiteral("connectionLost");
    case TransportFailure::timedOut:
        return QStringLiteral("timedOut");
    case TransportFailure::notConnected:
        return QStringLiteral("notConnected");
    case TransportFailure::tlsFailure:
        return QStringLiteral("tlsFailure");
    case TransportFailure::cancelled:
        return QStringLiteral("cancelled");
    case TransportFailure::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

TransportFailure classifyNetworkError(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::HostNotFoundError:
        return TransportFailure::hostNotFound;
    case E::ConnectionRefusedError:
        return TransportFailure::connectionRefused;
    case E::RemoteHostClosedError:
    case E::TemporaryNetworkFailureError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
        return TransportFailure::connectionLost;
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return TransportFailure::timedOut;
    case E::NetworkSessionFailedError:
    case E::UnknownNetworkError:
    case E::BackgroundRequestNotAllowedError:
        return TransportFailure::notConnected;
    case E::SslHandshakeFailedError:
        return TransportFailure::tlsFailure;
    case E::OperationCanceledError:
        return TransportFailure::cancelled;
    default:
        return TransportFailure::other;
    }
}

bool isTransportLevelError(QNetworkReply::NetworkError error) {
    // Qt numbers its codes by layer: 1-99 network, 101-199 proxy, 201-299
    // content, 301-399 protocol, 401-499 server. Qt turns an HTTP status of
    // 400 and up into a content, protocol or server code (407 into the proxy
    // code below), so those only restate the status. A protocol failure is
    // never a status: the reply itself could not be read.
    const int code = int(error);
    if (error == QNetworkReply::ProxyAuthenticationRequiredError)
        return false;
    return (code >= 1 && code < 200) || error == QNetworkReply::ProtocolFailure;
}

TransportError::TransportError(TransportFailure failure, QString message,
                               QNetworkReply::NetworkError networkError)
    : UserReadableError(std::move(message))
    , m_failure(failure)
    , m_networkError(networkError) {}

TransportError TransportError::cancelled() {
    return {TransportFailure::cancelled, QStringLiteral("The request was cancelled.")};
}

TransportError TransportError::timedOut(std::chrono::milliseconds idleTimeout) {
    return {TransportFailure::timedOut,
            QStringLiteral("The request timed out: nothing was sent or received for %1 ms.")
                .arg(qlonglong(idleTimeout.count()))};
}

TransportError TransportError::deadlineExceeded(std::chrono::milliseconds deadline) {
    return {TransportFailure::timedOut, QStringLiteral("The request took longer than %1 s and was stopped.")
                                            .arg(qlonglong((deadline.count() + 999) / 1000))};
}

TransportError TransportError::replyTooLarge(qint64 maxReplyBytes) {
    const QString limit = maxReplyBytes >= 1024 * 1024
                              ? QStringLiteral("%1 MiB").arg(maxReplyBytes / (1024 * 1024))
                              : QStringLiteral("%1 KiB").arg(std::max<qint64>(1, maxReplyBytes / 1024));
    return {TransportFailure::other,
            QStringLiteral("The server's reply was larger than the %1 this request accepts.").arg(limit)};
}

std::chrono::milliseconds effectiveDeadline(const HttpRequest& request, qint64 streamedBodySize) {
    if (request.deadline)
        return *request.deadline;
    qint64 bodySize = request.body.size();
    if (request.bodyDevice)
        bodySize = std::max<qint64>(request.bodySize >= 0 ? request.bodySize : streamedBodySize, 0);
    return std::chrono::minutes(10) + std::chrono::seconds(bodySize / (64 * 1024));
}

HttpClient::HttpClient(QObject* parent)
    : QObject(parent)
    , m_manager(new QNetworkAccessManager(this)) {
    // Redirects are decided per request; Qt's default would follow them for
    // every request, signed ones included.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() = default;

void HttpClient::setSslConfiguration(const QSslConfiguration& configuration) {
    m_sslConfiguration = configuration;
}

QNetworkAccessManager* HttpClient::networkAccessManager() {
    return m_manager;
}

namespace {

// What happened to one reply besides its own outcome. Shared with the
// handlers that may still run after the coroutine has returned.
struct ReplyFate {
    bool timedOut = false;
    bool pastDeadline = false;
    bool tooLarge = false;
    bool cancelled = false;
    bool sinkRefused = false;
    bool ended() const { return timedOut || pastDeadline || tooLarge || cancelled || sinkRefused; }
    // The body as read so far: read as it arrives, so that a reply larger
    // than the request accepts is stopped before it is held whole.
    QByteArray body;
    // With a reply sink: the bytes handed to it so far.
    qint64 sunk = 0;
};

QNetworkRequest makeRequest(const HttpRequest& request, const std::optional<QSslConfiguration>& ssl) {
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                        : QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
    if (ssl)
        networkRequest.setSslConfiguration(*ssl);
    return networkRequest;
}

// Once Qt has an error status in hand it reports no later failure, so a
// 4xx or 5xx whose connection broke in the middle of the body would pass for
// a whole reply. Only an unencoded body can be measured against its length.
bool isTruncated(const HttpResponse& response, qint64 received, const QByteArray& method) {
    if (method == "HEAD" || response.statusCode == 204 || response.statusCode == 304 ||
        !response.hasHeader("Content-Length"))
        return false;
    const QByteArray encoding = response.header("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    bool ok = false;
    const qint64 length = response.header("Content-Length").trimmed().toLongLong(&ok);
    return ok && received < length;
}

} // namespace

namespace {

// Idle connections kept per origin: enough for the few exchanges that run
// side by side (an upload, a refresh, a transcription), few enough that a
// burst leaves no crowd of open sockets behind.
constexpr qsizetype keptConnectionsPerOrigin = 4;

// Qt's network manager resolves dot segments in the path before sending it,
// and Qt 6.4 also drops segments that merely begin with a dot ("/.b/x" goes
// out as "//x"). A signed request must arrive with the path that was signed.
bool pathChangedByQt(const QUrl& url) {
    if (url.path().isEmpty())
        return false;
    const QUrl::FormattingOptions asSent = QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveQuery |
                                           QUrl::RemoveFragment | QUrl::FullyEncoded;
    return url.toEncoded(asSent) != url.toEncoded(asSent | QUrl::NormalizePathSegments);
}

} // namespace

bool HttpClient::sendsDirectly(const HttpRequest& request) const {
    // Qt 6.4 takes a chunked reply with a malformed chunk size as an empty
    // body and one whose chunk lacks its line end as what came before, both
    // with status 200 and no error, and now and then a reply cut off by a
    // closed connection as whole; nothing of the framing reaches us, so no
    // check after the fact could tell. A meeting file, listing or API reply
    // read short would then pass for complete. So every request that can goes
    // out on a connection of our own, which reads the framing itself and fails
    // on any fault in it; Qt's manager keeps what only it can carry: a proxy,
    // redirects to follow, a streamed body.
    return canSendDirectly(request);
}

bool HttpClient::canSendDirectly(const HttpRequest& request) const {
    if (request.bodyDevice || request.followRedirects)
        return false;
    const QString scheme = request.url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    if (!request.url.userInfo().isEmpty())
        return false;
    // A proxy, when one is set up, is Qt's to speak to.
    if (m_manager->proxyFactory())
        return false;
    const QNetworkProxy own = m_manager->proxy();
    if (own.type() != QNetworkProxy::DefaultProxy)
        return own.type() == QNetworkProxy::NoProxy;
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(request.url));
    return proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy ||
           proxies.first().type() == QNetworkProxy::DefaultProxy;
}

QCoro::Task<HttpResponse> HttpClient::sendDirectly(HttpRequest request) {
    const QString origin = HttpUploadConnection::originOf(request.url);
    while (true) {
        QPointer<HttpUploadConnection> connection;
        QList<QPointer<HttpUploadConnection>>& idle = m_idleUploads[origin];
        while (!idle.isEmpty() && !connection) {
            // The most recently used first: the least likely to have been closed meanwhile.
            connection = idle.takeLast();
            if (connection && !connection->isReusable()) {
                connection->deleteLater();
                connection = nullptr;
            }
        }
        if (!connection)
            connection = new HttpUploadConnection(request.url, m_sslConfiguration, this);
        // As with Qt's replies: the caller resumes from the event loop, and a
        // connection deleted with this client counts as a cancellation. The
        // waiter listens before the exchange starts, so no end goes unheard,
        // and a cancellation is taken once there is an exchange to end.
        QMetaObject::Connection cancelConnection;
        {
            detail::ReplyWaiter waiter;
            QObject::connect(connection, &HttpUploadConnection::finished, &waiter,
                             &detail::ReplyWaiter::wakeSoon);
            QObject::connect(connection, &QObject::destroyed, &waiter, &detail::ReplyWaiter::wakeSoon);
            connection->start(request);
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
            // A kept connection the server had closed meanwhile fails before any
            // reply; the request then goes once more on a fresh connection.
            const bool stale = connection->wasReused() && !connection->receivedAnything() &&
                               error->failure() == TransportFailure::connectionLost;
            connection->deleteLater();
            if (stale && !request.cancellation.isCancelled())
                continue;
            throw *error;
        }
        HttpResponse response = connection->takeResponse();
        if (connection->isReusable()) {
            QList<QPointer<HttpUploadConnection>>& kept = m_idleUploads[origin];
            kept.removeAll(nullptr);
            if (kept.size() >= keptConnectionsPerOrigin) {
                if (const QPointer<HttpUploadConnection> oldest = kept.takeFirst())
                    oldest->deleteLater();
            }
            kept.append(connection);
        } else {
            connection->deleteLater();
        }
        co_return response;
    }
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    if (request.cancellation.isCancelled())
        throw TransportError::cancelled();
    if (sendsDirectly(request))
        co_return co_await sendDirectly(std::move(request));
    if (pathChangedByQt(request.url))
        throw TransportError(TransportFailure::other,
                             QStringLiteral("The address %1 cannot be sent as written through this network "
                                            "setup.")
                                 .arg(request.url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));

    QNetworkRequest networkRequest = makeRequest(request, m_sslConfiguration);

    QIODevice* device = nullptr;
    qint64 streamedBodySize = -1;
    if (request.bodyDevice) {
        device = request.bodyDevice();
        if (!device)
            throw TransportError(TransportFailure::other,
                                 QStringLiteral("The request body could not be opened."));
        if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) {
            const QString reason = device->errorString();
            delete device;
            throw TransportError(TransportFailure::other,
                                 QStringLiteral("The request body could not be opened: %1").arg(reason));
        }
        const qint64 size = request.bodySize >= 0 ? request.bodySize : device->size();
        streamedBodySize = size;
        if (size >= 0 && !networkRequest.hasRawHeader("Content-Length"))
            networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, size);
    }

    const QByteArray method = request.method.toUpper();
    QNetworkReply* sent = nullptr;
    if (method == "HEAD" && !device && request.body.isEmpty()) {
        // Qt only knows that a HEAD reply has no body when it sent a HEAD.
        sent = m_manager->head(networkRequest);
    } else if (method == "GET" && !device && request.body.isEmpty()) {
        sent = m_manager->get(networkRequest);
    } else if (device) {
        sent = m_manager->sendCustomRequest(networkRequest, method, device);
    } else if (!request.body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH") {
        // A custom verb keeps Qt from adding a Content-Type of its own to POST and PUT.
        sent = m_manager->sendCustomRequest(networkRequest, method, request.body);
    } else {
        sent = m_manager->sendCustomRequest(networkRequest, method);
    }
    QPointer<QNetworkReply> reply = sent;
    if (device)
        device->setParent(reply);

    auto fate = std::make_shared<ReplyFate>();

    // The idle timer lives with the reply so that nothing of this frame is
    // touched after the coroutine has finished.
    if (request.idleTimeout.count() > 0) {
        auto* idle = new QTimer(reply);
        idle->setSingleShot(true);
        idle->setInterval(request.idleTimeout);
        QObject::connect(idle, &QTimer::timeout, reply, [reply, fate] {
            if (reply && !reply->isFinished() && !fate->ended()) {
                fate->timedOut = true;
                reply->abort();
            }
        });
        auto restart = [idle] {
            idle->start();
        };
        QObject::connect(reply, &QNetworkReply::uploadProgress, idle, restart);
        QObject::connect(reply, &QNetworkReply::downloadProgress, idle, restart);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, restart);
        QObject::connect(reply, &QNetworkReply::finished, idle, &QTimer::stop);
        idle->start();
    }

    const std::chrono::milliseconds deadline = effectiveDeadline(request, streamedBodySize);
    if (deadline.count() > 0) {
        auto* overall = new QTimer(reply);
        overall->setSingleShot(true);
        QObject::connect(overall, &QTimer::timeout, reply, [reply, fate] {
            if (reply && !reply->isFinished() && !fate->ended()) {
                fate->pastDeadline = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, overall, &QTimer::stop);
        overall->start(deadline);
    }

    const qint64 maxReplyBytes = std::max<qint64>(request.maxReplyBytes, 0);
    auto stopTooLarge = [reply, fate] {
        if (reply && !reply->isFinished() && !fate->ended()) {
            fate->tooLarge = true;
            reply->abort();
        }
    };
    // A declared length says early what the body would hold; a HEAD reply's
    // length is the object's, with no body coming.
    if (method != "HEAD") {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxReplyBytes, stopTooLarge] {
            bool ok = false;
            const qint64 declared = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
            const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
            if (ok && declared > maxReplyBytes && (encoding.isEmpty() || encoding == "identity"))
                stopTooLarge();
        });
    }
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, fate, maxReplyBytes, stopTooLarge, sink = request.replySink] {
                         if (!reply || fate->ended())
                             return;
                         if (sink) {
                             const QByteArray piece = reply->readAll();
                             fate->sunk += piece.size();
                             if (fate->sunk > maxReplyBytes) {
                                 stopTooLarge();
                                 return;
                             }
                             HttpResponse head;
                             head.isHttp = true;
                             head.statusCode =
                                 reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                             head.url = reply->url();
                             head.headers = reply->rawHeaderPairs();
                             if (!sink(head, piece) && reply && !reply->isFinished() && !fate->ended()) {
                                 fate->sinkRefused = true;
                                 reply->abort();
                             }
                             return;
                         }
                         fate->body += reply->readAll();
                         if (fate->body.size() > maxReplyBytes) {
                             fate->body = QByteArray();
                             stopTooLarge();
                         }
                     });

    const QMetaObject::Connection cancelConnection = request.cancellation.onCancelled(reply, [reply, fate] {
        if (reply && !reply->isFinished() && !fate->ended()) {
            fate->cancelled = true;
            reply->abort();
        }
    });

    // The caller resumes from the event loop, never from inside cancel(),
    // abort() or the destructor of this client, whichever ends the reply. A
    // reply deleted with the manager never reports finished; its end counts
    // as a cancellation.
    {
        detail::ReplyWaiter waiter;
        QObject::connect(reply, &QNetworkReply::finished, &waiter, &detail::ReplyWaiter::wakeSoon);
        QObject::connect(reply, &QObject::destroyed, &waiter, &detail::ReplyWaiter::wakeSoon);
        if (reply->isFinished())
            waiter.wakeSoon();
        co_await qCoro(&waiter, &detail::ReplyWaiter::woken);
    }
    QObject::disconnect(cancelConnection);

    if (!reply)
        throw TransportError::cancelled();
    reply->deleteLater();

    if (fate->timedOut)
        throw TransportError::timedOut(request.idleTimeout);
    if (fate->pastDeadline)
        throw TransportError::deadlineExceeded(deadline);
    if (fate->tooLarge)
        throw TransportError::replyTooLarge(maxReplyBytes);
    if (fate->cancelled)
        throw TransportError::cancelled();
    if (fate->sinkRefused)
        throw TransportError(TransportFailure::other, QStringLiteral("The reply body could not be stored."));

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportLevelError(error) || (error != QNetworkReply::NoError && !status.isValid()))
        throw TransportError(classifyNetworkError(error), reply->errorString(), error);

    HttpResponse response;
    response.isHttp = status.isValid();
    response.statusCode = status.isValid() ? status.toInt() : 0;
    response.url = reply->url();
    response.headers = reply->rawHeaderPairs();
    const QByteArray rest = reply->readAll();
    const qint64 received = (request.replySink ? fate->sunk : fate->body.size()) + rest.size();
    if (received > maxReplyBytes)
        throw TransportError::replyTooLarge(maxReplyBytes);
    if (!request.replySink) {
        response.body = std::move(fate->body);
        response.body += rest;
    } else if (!rest.isEmpty() && !request.replySink(response, rest)) {
        throw TransportError(TransportFailure::other, QStringLiteral("The reply body could not be stored."));
    }
    if (response.isHttp && isTruncated(response, received, method))
        throw TransportError(TransportFailure::connectionLost,
                             QStringLiteral("The connection closed before the whole reply arrived."),
                             QNetworkReply::RemoteHostClosedError);
    co_return response;
}

} // namespace murlane
