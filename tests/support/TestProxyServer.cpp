#include "TestProxyServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace murlane {

namespace {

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
    return rewritten + "\r\n";
}

} // namespace

TestProxyServer::TestProxyServer() {
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* client = nextPendingConnection())
            serve(client);
    });
}

bool TestProxyServer::listen() {
    return QTcpServer::listen(QHostAddress::LocalHost, 0);
}

QNetworkProxy TestProxyServer::proxy(const QString& user, const QString& password) const {
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), serverPort(), user, password);
}

void TestProxyServer::serve(QTcpSocket* client) {
    auto buffer = std::make_shared<QByteArray>();
    auto upstream = std::make_shared<QPointer<QTcpSocket>>();
    auto tunnel = std::make_shared<bool>(false);
    const auto openUpstream = [client, upstream](const QString& host, quint16 port) {
        auto* socket = new QTcpSocket(client);
        // The proxy reaches its origins directly, whatever Qt would choose.
        socket->setProxy(QNetworkProxy::NoProxy);
        connect(socket, &QTcpSocket::readyRead, client,
                [client, socket] { client->write(socket->readAll()); });
        connect(socket, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        socket->connectToHost(host, port);
        *upstream = socket;
        return socket;
    };
    connect(client, &QTcpSocket::readyRead, client, [this, client, buffer, upstream, tunnel, openUpstream] {
        *buffer += client->readAll();
        if (*tunnel) {
            if (*upstream)
                (*upstream)->write(std::exchange(*buffer, {}));
            return;
        }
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
                const QByteArray early = std::exchange(*buffer, {});
                connect(socket, &QTcpSocket::connected, client, [client, socket, early] {
                    client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                    socket->write(early);
                });
                return;
            }
            const QUrl url = QUrl::fromEncoded(parts.value(1));
            if (url.host() != QLatin1String("127.0.0.1")) {
                client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            QTcpSocket* socket =
                *upstream ? upstream->data() : openUpstream(url.host(), quint16(url.port(80)));
            socket->write(forOrigin(head, url) + body);
        }
    });
    connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
}

} // namespace murlane
