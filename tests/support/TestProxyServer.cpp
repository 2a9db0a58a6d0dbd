/*
 * Accepts client connections on a loopback port and relays them to the server they name, choosing
 * the protocol from the first buffered byte: SOCKS5, an HTTP CONNECT tunnel, or plain HTTP
 * requests with an absolute URL. Each connection keeps its own parsing state, shared by its socket
 * handlers, and once a tunnel is up bytes pass through without being parsed. What each client
 * asked for goes into m_asked, including requests that are then refused. The manner setting can
 * instead make a connection stay mute or hang up.
 */
#include "TestProxyServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace murlane {

namespace {

// The first match wins and its value keeps any later colons. An absent header gives an empty
// array, which the Content-Length lookup turns into 0, so such a request counts as having no body.
QByteArray headerOf(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// The request in origin form, without what was meant for the proxy alone.
QByteArray forOrigin(const QByteArray& head, const QUrl& url) {
    QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    QByteArray rewritten = requestLine.value(0) + ' ' + target + ' ' + requestLine.value(2) + "\r\n";
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty() || line.toLower().startsWith("proxy-"))
            continue;
        rewritten += line + "\r\n";
    }
    // The head arrives without its closing blank line, so it is put back here; the body can then
    // be appended directly.
    return rewritten + "\r\n";
}

} // namespace

TestProxyServer::TestProxyServer() {
    connect(this, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is drained until it
        // returns null.
        while (QTcpSocket* client = nextPendingConnection())
            serve(client);
    });
}

bool TestProxyServer::listen() {
    return QTcpServer::listen(QHostAddress::LocalHost, 0);
}

// Call after listen(): until then serverPort() is 0.
QNetworkProxy TestProxyServer::proxy(const QString& user, const QString& password) const {
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), serverPort(), user, password);
}

void TestProxyServer::serve(QTcpSocket* client) {
    // Deleting the client also deletes its upstream socket, which is its child, and releases the
    // shared state held by the handlers.
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    if (m_manner == Manner::silent) {
        // Input is read and discarded; the client gets no answer and the connection stays open.
        connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
        return;
    }
    if (m_manner == Manner::hangUp) {
        // Closes only once the client has sent something, so connecting itself still succeeds.
        connect(client, &QTcpSocket::readyRead, client, [client] { client->disconnectFromHost(); });
        return;
    }
    // These outlive this call because the handlers hold them: bytes not yet consumed, the upstream
    // socket if one is open, and whether the connection has become a tunnel.
    auto buffer = std::make_shared<QByteArray>();
    auto upstream = std::make_shared<QPointer<QTcpSocket>>();
    auto tunnel = std::make_shared<bool>(false);
    const auto openUpstream = [client, upstream](const QString& host, quint16 port) {
        auto* socket = new QTcpSocket(client);
        // The proxy reaches its origins directly, whatever Qt would choose.
        socket->setProxy(QNetworkProxy::NoProxy);
        connect(socket, &QTcpSocket::readyRead, client,
                [client, socket] { client->write(socket->readAll()); });
        // An upstream close is passed on to the client; disconnectFromHost() first sends what is
        // still waiting to be written.
        connect(socket, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        socket->connectToHost(host, port);
        *upstream = socket;
        return socket;
    };
    auto socksGreeted = std::make_shared<bool>(false);
    connect(client, &QTcpSocket::readyRead, client,
            [this, client, buffer, upstream, tunnel, openUpstream, socksGreeted] {
                *buffer += client->readAll();
                // Must come before the protocol check, since tunnelled data may itself begin with
                // byte 5.
                if (*tunnel) {
                    if (*upstream)
                        (*upstream)->write(std::exchange(*buffer, {}));
                    return;
                }
                // No HTTP method starts with byte 5, while both the SOCKS5 greeting and the
                // request after it do, so this test holds for both steps.
                if (buffer->startsWith('\x05')) {
                    if (serveSocks(client, *buffer, *socksGreeted, openUpstream))
                        *tunnel = true;
                    return;
                }
                // One read may hold part of a request or several. With the blank line at 100 and
                // Content-Length 5, nothing happens until 109 bytes are buffered; those are
                // removed and the loop looks for the next request.
                while (true) {
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buffer->left(end);
                    const qint64 length = headerOf(head, "Content-Length").toLongLong();
                    if (buffer->size() < end + 4 + length)
                        return;
                    const QByteArray body = buffer->mid(end + 4, length);
                    buffer->remove(0, end + 4 + length);
                    const QByteArray requestLine = head.left(head.indexOf('\r'));
                    m_asked.append({requestLine, headerOf(head, "Proxy-Authorization")});
                    const QList<QByteArray> parts = requestLine.split(' ');
                    if (parts.value(0) == "CONNECT") {
                        const QByteArray authority = parts.value(1);
                        const qsizetype colon = authority.lastIndexOf(':');
                        QTcpSocket* socket = openUpstream(QString::fromLatin1(authority.left(colon)),
                                                          quint16(authority.mid(colon + 1).toUInt()));
                        *tunnel = true;
                        // Bytes that came right behind the CONNECT head already belong to the
                        // tunnel; they are held until the upstream is connected and the client has
                        // its 200.
                        const QByteArray early = std::exchange(*buffer, {});
                        connect(socket, &QTcpSocket::connected, client, [client, socket, early] {
                            client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                            socket->write(early);
                        });
                        return;
                    }
                    const QUrl url = QUrl::fromEncoded(parts.value(1));
                    if (url.host() != QLatin1String("127.0.0.1")) {
                        client->write(
                            "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                        client->disconnectFromHost();
                        return;
                    }
                    QTcpSocket* socket =
                        *upstream ? upstream->data() : openUpstream(url.host(), quint16(url.port(80)));
                    // The socket may still be connecting; Qt buffers the write until it is
                    // connected.
                    socket->write(forOrigin(head, url) + body);
                }
            });
}

// Returns true once a tunnel has been opened. False means either that more bytes are needed, in
// which case the incomplete message stays in the buffer for the next call, or that the client was
// turned away.
bool TestProxyServer::serveSocks(QTcpSocket* client, QByteArray& buffer, bool& greeted,
                                 const std::function<QTcpSocket*(const QString&, quint16)>& openUpstream) {
    // Unsigned, because a plain char may be negative for values above 127 and would spoil the
    // lengths and the port.
    const auto byte = [&buffer](qsizetype at) {
        return quint8(buffer.at(at));
    };
    if (!greeted) {
        // Version, the number of methods, the methods: "no authentication" is the one taken.
        if (buffer.size() < 2 || buffer.size() < 2 + byte(1))
            return false;
        buffer.remove(0, 2 + byte(1));
        // The explicit length is needed: the reply contains a zero byte, which would otherwise end
        // the string.
        client->write(QByteArray("\x05\x00", 2));
        greeted = true;
    }
    // Version, command, reserved, the address's type, the address, the port.
    if (buffer.size() < 5)
        return false;
    // Index just past the address, where the two port bytes start. The name "localhost" has length
    // byte 9, so it ends at 14 and the whole request takes 16 bytes.
    qsizetype addressEnd = 0;
    QString host;
    switch (byte(3)) {
    case 1:
        addressEnd = 8;
        if (buffer.size() >= addressEnd)
            host = QStringLiteral("%1.%2.%3.%4").arg(byte(4)).arg(byte(5)).arg(byte(6)).arg(byte(7));
        break;
    case 3:
        addressEnd = 5 + byte(4);
        if (buffer.size() >= addressEnd)
            host = QString::fromLatin1(buffer.mid(5, byte(4)));
        break;
    case 4:
        addressEnd = 20;
        if (buffer.size() >= addressEnd)
            host = QHostAddress(reinterpret_cast<const quint8*>(buffer.constData() + 4)).toString();
        break;
    default:
        client->disconnectFromHost();
        return false;
    }
    if (buffer.size() < addressEnd + 2)
        return false;
    // The port comes high byte first: 0x1F, 0x90 gives 8080.
    const quint16 port = quint16(byte(addressEnd) << 8 | byte(addressEnd + 1));
    const bool connectAsked = byte(1) == 1;
    buffer.remove(0, addressEnd + 2);
    m_asked.append({"SOCKS5 CONNECT " + host.toLatin1() + ':' + QByteArray::number(port), QByteArray()});
    // Names other than "localhost" are not resolved: QHostAddress parses only literal addresses,
    // so they do not count as loopback.
    const bool loopback = host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
    if (!connectAsked || !loopback) {
        // "Connection not allowed by ruleset."
        client->write(QByteArray("\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        client->disconnectFromHost();
        return false;
    }
    QTcpSocket* socket = openUpstream(QStringLiteral("127.0.0.1"), port);
    const QByteArray early = std::exchange(buffer, {});
    // Success is reported only when the upstream is really connected, followed by forwarding
    // whatever the client sent behind its request.
    connect(socket, &QTcpSocket::connected, client, [client, socket, early] {
        client->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        socket->write(early);
    });
    return true;
}

} // namespace murlane
