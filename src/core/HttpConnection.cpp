#include "core/HttpConnection.h"

#include <QCoreApplication>
#include <QSslSocket>
#include <QTcpSocket>

#include <cerrno>
#include <sys/socket.h>

namespace murlane {

namespace {

// The socket is topped up to this much queued data, in slices of this size:
// large enough that the kernel never runs dry between two events, small
// enough that a part is never copied whole into the socket's own buffer.
constexpr qint64 queuedLimit = 1 << 20;
constexpr qint64 sliceSize = 512 * 1024;
// Through TLS, whatever is queued between two flushes is encrypted into one
// buffer and copied twice more on its way to the socket. From a mebibyte up
// those buffers are fresh mappings (the streaming session tells the allocator
// so), whose page faults cost far more than the encryption; smaller steps keep
// them in memory that is reused.
constexpr qint64 tlsQueuedLimit = 512 * 1024;
constexpr qint64 tlsSliceSize = 256 * 1024;
// Servers close connections that sit idle, often after a minute; one idle for
// longer than this is not trusted with another request.
constexpr qint64 maxIdleMs = 45000;

TransportFailure failureOf(QAbstractSocket::SocketError error) {
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError:
        return TransportFailure::connectionRefused;
    case E::HostNotFoundError:
        return TransportFailure::hostNotFound;
    case E::RemoteHostClosedError:
    case E::NetworkError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
        return TransportFailure::connectionLost;
    case E::SocketTimeoutError:
    case E::ProxyConnectionTimeoutError:
        return TransportFailure::timedOut;
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError:
        return TransportFailure::tlsFailure;
    default:
        return TransportFailure::other;
    }
}

QByteArray userAgent() {
    const QByteArray version = QCoreApplication::applicationVersion().toLatin1();
    return version.isEmpty() ? QByteArrayLiteral("Murlane") : "Murlane/" + version;
}

int defaultPort(const QString& scheme) {
    return scheme == QLatin1String("https") ? 443 : 80;
}

// "example.com:443", "[::1]:8080"
QString originText(const QString& host, quint16 port) {
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host) +
           QLatin1Char(':') + QString::number(port);
}

// Qt's sentence about a socket as a part of ours: "Host not found" becomes
// "host not found".
QString sentenceInside(QString text) {
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

bool isHttpProxy(const QNetworkProxy& proxy) {
    return proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy;
}

} // namespace

HttpConnection::HttpConnection(const QUrl& url, const QNetworkProxy& proxy, const QString& proxySetBy,
                               std::optional<QSslConfiguration> ssl, QObject* parent)
    : QObject(parent)
    , m_host(url.host())
    , m_port(quint16(url.port(defaultPort(url.scheme()))))
    , m_tls(url.scheme() == QLatin1String("https"))
    , m_ssl(std::move(ssl))
    , m_connectHost(m_host)
    , m_connectPort(m_port)
    , m_proxySetBy(proxySetBy) {
    if (isHttpProxy(proxy) || proxy.type() == QNetworkProxy::Socks5Proxy)
        m_proxy = proxy;
    if (isHttpProxy(proxy) && !m_tls) {
        m_connectHost = proxy.hostName();
        m_connectPort = proxy.port();
        m_absoluteForm = true;
        if (!proxy.user().isEmpty())
            m_proxyAuthorization =
                "Basic " + (proxy.user() + QLatin1Char(':') + proxy.password()).toUtf8().toBase64();
    } else if (isHttpProxy(proxy) || proxy.type() == QNetworkProxy::Socks5Proxy) {
        // Qt's socket speaks CONNECT (or SOCKS) to the proxy, then TLS to
        // the origin through the tunnel, checking the origin's certificate.
        m_socketProxy = proxy;
        m_socketProxy.setType(proxy.type() == QNetworkProxy::Socks5Proxy ? QNetworkProxy::Socks5Proxy
                                                                         : QNetworkProxy::HttpProxy);
    }
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, &HttpConnection::onIdleTimeout);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(TransportError::deadlineExceeded(m_deadlineDuration)); });
    m_handshake.setSingleShot(true);
    connect(&m_handshake, &QTimer::timeout, this, [this] { fail(proxySilent(m_handshakeTimeout)); });
    m_bodySink = [this](QByteArrayView piece) {
        return takeBody(piece);
    };
}

HttpConnection::~HttpConnection() = default;

QString HttpConnection::originOf(const QUrl& url) {
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') +
           QString::number(url.port(defaultPort(url.scheme())));
}

bool HttpConnection::isReusable() const {
    return m_phase == Phase::idle && m_socket && m_socket->state() == QAbstractSocket::ConnectedState &&
           !m_serverCloses && m_idleSince.isValid() && !m_idleSince.hasExpired(maxIdleMs) &&
           peerStillConnected();
}

bool HttpConnection::peerStillConnected() const {
    // A close the server sent while the connection sat idle may not have
    // reached Qt's socket yet; the kernel knows. A request written into a
    // closed connection would fail without telling whether the server saw it.
    const qintptr descriptor = m_socket->socketDescriptor();
    if (descriptor < 0)
        return true;
    char byte = 0;
    const ssize_t peeked = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0)
        return false;
    // Plain bytes that arrive unasked answer no request of ours; through TLS
    // they may be the server's session tickets, which Qt reads on its own.
    if (peeked > 0)
        return m_tls || m_socketProxy.type() != QNetworkProxy::NoProxy;
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

void HttpConnection::start(const HttpRequest& request, Body body) {
    m_reused = isReusable();
    m_wroteAnything = false;
    m_receivedAnything = false;
    m_error.reset();
    m_responseBody = QByteArray();
    m_parser.begin(request.url, request.method.toUpper() == "HEAD", request.maxReplyBytes);
    m_replySink = request.replySink;
    m_body = std::move(body);
    m_written = 0;
    m_head = requestHead(request);
    startTimers(request);
    if (m_reused) {
        m_phase = Phase::sending;
        writeMore();
        return;
    }
    openSocket();
}

QByteArray HttpConnection::requestHead(const HttpRequest& request) const {
    const QByteArray method = request.method.toUpper();
    // An address with no path ("https://host?token=abc") asks for the root:
    // the target starts with "/" as the origin form requires, never with "?".
    QUrl url = request.url;
    if (url.path(QUrl::FullyEncoded).isEmpty())
        url.setPath(QStringLiteral("/"));
    const QByteArray target =
        url.toEncoded(m_absoluteForm ? QUrl::RemoveFragment | QUrl::RemoveUserInfo
                                     : QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    QByteArray head = method + ' ' + target + " HTTP/1.1\r\n";
    if (!hasHeader(request.headers, "Host")) {
        QByteArray host = request.url.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':'))
            host = '[' + host + ']';
        if (m_port != defaultPort(request.url.scheme()))
            host += ':' + QByteArray::number(m_port);
        head += "Host: " + host + "\r\n";
    }
    for (const auto& [name, value] : request.headers)
        head += name + ": " + value + "\r\n";
    // Some servers and front ends refuse a request that names no agent.
    if (!hasHeader(request.headers, "User-Agent"))
        head += "User-Agent: " + userAgent() + "\r\n";
    if (!m_proxyAuthorization.isEmpty())
        head += "Proxy-Authorization: " + m_proxyAuthorization + "\r\n";
    // A GET, HEAD or DELETE without a body carries no length, as a browser's
    // does; a server may take a length on those as a body to read.
    const bool bodyExpected = method == "POST" || method == "PUT" || method == "PATCH";
    if (!hasHeader(request.headers, "Content-Length") && (m_body.size > 0 || bodyExpected))
        head += "Content-Length: " + QByteArray::number(m_body.size) + "\r\n";
    return head + "\r\n";
}

void HttpConnection::startTimers(const HttpRequest& request) {
    m_idleTimeout = request.idleTimeout;
    m_handshakeTimeout = request.proxyHandshakeTimeout;
    m_deadlineDuration = effectiveDeadline(request, m_body.size);
    if (m_idleTimeout.count() > 0)
        m_idle.start(m_idleTimeout);
    else
        m_idle.stop();
    if (m_deadlineDuration.count() > 0)
        m_deadline.start(m_deadlineDuration);
    else
        m_deadline.stop();
}

void HttpConnection::openSocket() {
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    m_serverCloses = false;
    m_handshaking = false;
    m_wayOpen = false;
    m_handshake.stop();
    m_phase = Phase::connecting;
    if (m_tls) {
        auto* socket = new QSslSocket(this);
        QSslConfiguration configuration = m_ssl.value_or(QSslConfiguration::defaultConfiguration());
        // This connection speaks HTTP/1.1 only; a server offered HTTP/2 would answer in frames.
        configuration.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
        socket->setSslConfiguration(configuration);
        connect(socket, &QSslSocket::encrypted, this, &HttpConnection::onConnected);
        // bytesWritten tells when data was encrypted, this when it left: only
        // the latter makes room below the queued limit.
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &HttpConnection::writeMore);
        m_socket = socket;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &HttpConnection::onConnected);
    }
    // Only the proxy chosen for this origin counts, never one Qt would apply
    // to every socket of the program.
    m_socket->setProxy(m_socketProxy);
    connect(m_socket, &QAbstractSocket::bytesWritten, this, &HttpConnection::writeMore);
    connect(m_socket, &QAbstractSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpConnection::onSocketError);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpConnection::onDisconnected);
    connect(m_socket, &QAbstractSocket::stateChanged, this, &HttpConnection::onSocketStateChanged);
    if (m_tls)
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(m_connectHost, m_connectPort);
    else
        m_socket->connectToHost(m_connectHost, m_connectPort);
}

void HttpConnection::onConnected() {
    if (m_phase != Phase::connecting)
        return;
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_phase = Phase::sending;
    restartIdleTimer();
    writeMore();
}

void HttpConnection::restartIdleTimer() {
    if (m_idle.isActive())
        m_idle.start(m_idleTimeout);
}

qint64 HttpConnection::queuedBytes() const {
    qint64 bytes = m_socket->bytesToWrite();
    if (m_tls)
        bytes += static_cast<QSslSocket*>(m_socket)->encryptedBytesToWrite();
    return bytes;
}

void HttpConnection::writeMore() {
    if (m_phase != Phase::sending && m_phase != Phase::receiving)
        return;
    // Any progress of the upload keeps the exchange alive.
    restartIdleTimer();
    if (m_phase != Phase::sending)
        return;
    if (!m_head.isEmpty()) {
        m_wroteAnything = true;
        m_socket->write(std::exchange(m_head, {}));
    }
    const qint64 limit = m_tls ? tlsQueuedLimit : queuedLimit;
    while (m_written < m_body.size && queuedBytes() < limit) {
        const qint64 accepted = writeSlice(m_tls ? tlsSliceSize : sliceSize);
        if (accepted <= 0)
            return;
        m_written += accepted;
    }
    if (m_phase == Phase::sending && m_written >= m_body.size) {
        m_body = Body();
        m_phase = Phase::receiving;
    }
}

qint64 HttpConnection::writeSlice(qint64 limit) {
    const qint64 slice = std::min<qint64>(limit, m_body.size - m_written);
    if (!m_body.device)
        return m_socket->write(m_body.bytes.constData() + m_written, slice);
    m_slice.resize(qsizetype(slice));
    const qint64 read = m_body.device->read(m_slice.data(), slice);
    // A body that ends before its announced size would leave the server
    // waiting for the rest.
    if (read <= 0) {
        fail(TransportError(TransportFailure::other,
                            QStringLiteral("The request body could not be read to its end.")));
        return -1;
    }
    return m_socket->write(m_slice.constData(), read);
}

void HttpConnection::onReadyRead() {
    const QByteArray arrived = m_socket->readAll();
    if (m_phase == Phase::idle || m_phase == Phase::done) {
        // Nothing is owed on an idle connection: whatever arrives makes it unusable.
        m_serverCloses = m_serverCloses || !arrived.isEmpty();
        return;
    }
    if (arrived.isEmpty())
        return;
    m_receivedAnything = true;
    restartIdleTimer();
    handle(m_parser.feed(arrived, m_bodySink));
}

void HttpConnection::handle(HttpReplyParser::Progress progress) {
    switch (progress) {
    case HttpReplyParser::Progress::needMore:
    case HttpReplyParser::Progress::stopped: // the sink has ended the exchange
        return;
    case HttpReplyParser::Progress::complete:
        complete();
        return;
    case HttpReplyParser::Progress::failed:
        fail(*m_parser.error());
        return;
    }
}

bool HttpConnection::takeBody(QByteArrayView piece) {
    if (!m_replySink) {
        m_responseBody.append(piece.data(), piece.size());
        return true;
    }
    if (!m_replySink(m_parser.head(), piece)) {
        fail(TransportError(TransportFailure::other, QStringLiteral("The reply body could not be stored.")));
        return false;
    }
    // The sink may have cancelled the exchange.
    return m_phase != Phase::done;
}

HttpResponse HttpConnection::takeResponse() {
    HttpResponse response = m_parser.head();
    response.body = std::move(m_responseBody);
    return response;
}

void HttpConnection::complete() {
    m_idle.stop();
    m_deadline.stop();
    m_handshake.stop();
    // The sink may point into the caller's frame, which ends with the exchange.
    m_replySink = nullptr;
    m_serverCloses = m_serverCloses || !m_parser.allowsReuse();
    // A reply that came before the whole body went out leaves the request half
    // sent: the connection cannot carry another one.
    if (m_phase == Phase::sending) {
        m_serverCloses = true;
        m_body = Body();
    }
    m_phase = Phase::idle;
    m_idleSince.start();
    if (m_serverCloses && m_socket)
        m_socket->disconnectFromHost();
    Q_EMIT finished();
}

void HttpConnection::fail(const TransportError& error) {
    if (m_phase == Phase::idle || m_phase == Phase::done)
        return;
    m_idle.stop();
    m_deadline.stop();
    m_handshake.stop();
    m_handshaking = false;
    m_replySink = nullptr;
    m_error = error;
    m_phase = Phase::done;
    m_body = Body();
    m_serverCloses = true;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    Q_EMIT finished();
}

void HttpConnection::abortWith(const TransportError& error) {
    fail(error);
}

void HttpConnection::onSocketError() {
    if (m_phase == Phase::idle || m_phase == Phase::done) {
        m_serverCloses = true;
        return;
    }
    const QAbstractSocket::SocketError code = m_socket->error();
    if (code == QAbstractSocket::RemoteHostClosedError && m_phase != Phase::connecting) {
        onDisconnected();
        return;
    }
    if (m_phase == Phase::connecting && throughProxy() && !m_wayOpen) {
        fail(proxyFailure(code));
        return;
    }
    fail(TransportError(failureOf(code), m_socket->errorString()));
}

void HttpConnection::onDisconnected() {
    if (m_phase == Phase::idle || m_phase == Phase::done) {
        m_serverCloses = true;
        return;
    }
    m_serverCloses = true;
    if (m_phase == Phase::connecting) {
        fail(throughProxy() && !m_wayOpen
                 ? proxyFailure(QAbstractSocket::ProxyConnectionClosedError)
                 : TransportError(TransportFailure::connectionLost,
                                  QStringLiteral("The connection closed before the request was sent.")));
        return;
    }
    // The rest of the reply may still sit in the socket's buffer.
    const QByteArray rest = m_socket->readAll();
    m_receivedAnything = m_receivedAnything || !rest.isEmpty();
    HttpReplyParser::Progress progress = m_parser.feed(rest, m_bodySink);
    if (progress == HttpReplyParser::Progress::needMore)
        progress = m_parser.finish(m_bodySink);
    handle(progress);
}

void HttpConnection::onIdleTimeout() {
    // The proxy is the one silent while it is being asked for the way.
    fail(m_handshaking ? proxySilent(m_idleTimeout) : TransportError::timedOut(m_idleTimeout));
}

void HttpConnection::onSocketStateChanged() {
    if (!throughProxy() || m_phase != Phase::connecting)
        return;
    // The socket connects to the proxy from here (after any look-up of the
    // origin's name that a socks5:// proxy leaves to us); it reports
    // itself connected once the proxy has opened the way.
    const QAbstractSocket::SocketState state = m_socket->state();
    if (state == QAbstractSocket::ConnectingState && !m_handshaking) {
        m_handshaking = true;
        if (m_handshakeTimeout.count() > 0)
            m_handshake.start(m_handshakeTimeout);
    } else if (state == QAbstractSocket::ConnectedState) {
        m_handshaking = false;
        m_wayOpen = true;
        m_handshake.stop();
    }
}

bool HttpConnection::throughProxy() const {
    return m_proxy.type() != QNetworkProxy::NoProxy;
}

QString HttpConnection::proxyText() const {
    QString host = m_proxy.hostName();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString text = QStringLiteral("proxy %1:%2").arg(host).arg(m_proxy.port());
    if (!m_proxySetBy.isEmpty())
        text += QStringLiteral(" (from %1)").arg(m_proxySetBy);
    return text;
}

TransportError HttpConnection::proxySilent(std::chrono::milliseconds waited) const {
    return TransportError::ofProxy(TransportFailure::timedOut,
                                   QStringLiteral("The %1 did not open the way to "
                                                  "%2 within %3.")
                                       .arg(proxyText(), originText(m_host, m_port), durationText(waited)));
}

TransportError HttpConnection::proxyFailure(QAbstractSocket::SocketError code) const {
    using E = QAbstractSocket::SocketError;
    const QString proxy = proxyText();
    const QString origin = originText(m_host, m_port);
    const auto unreachable = [&proxy](TransportFailure failure, const QString& why) {
        return TransportError::ofProxy(failure,
                                       QStringLiteral("Could not reach the %1: %2.").arg(proxy, why));
    };
    const auto refused = [&proxy](TransportFailure failure, const QString& what) {
        return TransportError::ofProxy(failure, QStringLiteral("The %1 %2.").arg(proxy, what));
    };
    const QString reason = m_socket ? sentenceInside(m_socket->errorString()) : QString();
    // Plain requests go to an HTTP proxy as to a server: failing to connect
    // is failing to reach the proxy.
    if (m_absoluteForm) {
        switch (code) {
        case E::ConnectionRefusedError:
            return unreachable(TransportFailure::connectionRefused, QStringLiteral("connection refused"));
        case E::HostNotFoundError:
            return unreachable(TransportFailure::hostNotFound, QStringLiteral("its name was not found"));
        case E::RemoteHostClosedError:
        case E::ProxyConnectionClosedError:
            return refused(TransportFailure::connectionLost,
                           QStringLiteral("closed the connection before the request was sent"));
        default:
            return unreachable(failureOf(code), reason);
        }
    }
    switch (code) {
    case E::ProxyConnectionRefusedError:
        return unreachable(TransportFailure::connectionRefused, QStringLiteral("connection refused"));
    case E::ProxyNotFoundError:
        return unreachable(TransportFailure::hostNotFound, QStringLiteral("its name was not found"));
    case E::ProxyConnectionTimeoutError:
        return unreachable(TransportFailure::timedOut, QStringLiteral("it did not answer"));
    case E::ProxyConnectionClosedError:
    case E::RemoteHostClosedError:
        return refused(TransportFailure::connectionLost,
                       QStringLiteral("closed the connection before it opened the way to %1").arg(origin));
    case E::ProxyAuthenticationRequiredError:
        return refused(TransportFailure::other,
                       m_proxy.user().isEmpty()
                           ? QStringLiteral("asks for a user name and password; give them in its address")
                           : QStringLiteral("refused the user name and password in its address"));
    case E::ProxyProtocolError:
        return refused(TransportFailure::other, QStringLiteral("did not answer as %1 proxy does")
                                                    .arg(m_socketProxy.type() == QNetworkProxy::Socks5Proxy
                                                             ? QStringLiteral("a SOCKS5")
                                                             : QStringLiteral("an HTTP")));
    case E::SocketAccessError:
        return refused(TransportFailure::other, QStringLiteral("refused to open the way to %1").arg(origin));
    default:
        // The proxy was reached; the origin was not, as it tells.
        return TransportError(
            failureOf(code),
            QStringLiteral("Could not reach %1 through the %2: %3.").arg(origin, proxy, reason));
    }
}

} // namespace murlane
