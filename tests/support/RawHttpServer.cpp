/*
 * Accepts connections on loopback, cuts each byte stream into requests and hands every complete
 * one to a single handler, whose answer decides what is written and whether the connection closes.
 * All of it runs in Qt signal handlers, so nothing is served unless the thread's event loop turns.
 * Connections are numbered from 1, and that number links a recorded exchange to the socket that
 * sendUnasked() writes to.
 */
#include "RawHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace murlane {

QByteArray RawExchange::header(const QByteArray& name) const {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

RawAnswer RawAnswer::reply(QByteArray bytes, bool close) {
    RawAnswer answer;
    answer.bytes = std::move(bytes);
    answer.close = close;
    return answer;
}

RawAnswer RawAnswer::drop() {
    RawAnswer answer;
    answer.close = true;
    return answer;
}

RawHttpServer::RawHttpServer(Handler handler)
    : m_handler(std::move(handler)) {
    connect(this, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = nextPendingConnection())
            serve(socket, ++m_connections);
    });
}

RawHttpServer::RawHttpServer(QByteArray reply, bool close, qsizetype pieceSize)
    : RawHttpServer([reply, close, pieceSize](const RawExchange&) {
        RawAnswer answer = RawAnswer::reply(reply, close);
        answer.pieceSize = pieceSize;
        return answer;
    }) {}

bool RawHttpServer::listen() {
    return QTcpServer::listen(QHostAddress::LocalHost, 0);
}

QUrl RawHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
}

void RawHttpServer::serve(QTcpSocket* socket, int connection) {
    m_sockets.insert(connection, socket);
    auto buffer = std::make_shared<QByteArray>();
    auto served = std::make_shared<int>(0);
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, served, connection] {
        *buffer += socket->readAll();
        // One read may bring several requests or only part of one: whole ones are answered in
        // turn, a partial one stays in the buffer. The state test ends the loop once an answer has
        // begun to close the socket.
        while (socket->state() == QAbstractSocket::ConnectedState) {
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            RawExchange exchange;
            exchange.head = buffer->left(end);
            const qint64 length = exchange.header("Content-Length").toLongLong();
            // The 4 is the blank line's bytes. A head of 50 bytes with a Content-Length of 10 is
            // complete at 64; without that header the length is 0.
            if (buffer->size() < end + 4 + length)
                return;
            const QList<QByteArray> requestLine = exchange.head.left(exchange.head.indexOf('\r')).split(' ');
            exchange.method = requestLine.value(0);
            exchange.target = requestLine.value(1);
            exchange.body = buffer->mid(end + 4, length);
            exchange.connection = connection;
            exchange.onConnection = ++*served;
            buffer->remove(0, end + 4 + length);
            m_exchanges.append(exchange);
            answer(socket, m_handler(exchange));
        }
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void RawHttpServer::sendUnasked(int connection, const QByteArray& bytes) {
    // The pointer is null for an unknown number and for a socket already deleted, and then nothing
    // is written.
    if (const QPointer<QTcpSocket> socket = m_sockets.value(connection))
        socket->write(bytes);
}

void RawHttpServer::answer(QTcpSocket* socket, const RawAnswer& answer) {
    const auto finish = [socket, answer] {
        // Bytes already written still go out before the socket closes.
        if (answer.close)
            socket->disconnectFromHost();
    };
    if (answer.pieceSize <= 0) {
        socket->write(answer.bytes);
        finish();
        return;
    }
    // One piece per turn of the event loop, so the client reads them apart.
    auto at = std::make_shared<qsizetype>(0);
    // As a child of the socket, the timer goes when the socket does.
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, socket, [socket, timer, at, answer, finish] {
        // Ten bytes in pieces of 4 go out as 4, 4 and 2; the fourth turn finds nothing left and
        // finishes.
        if (*at >= answer.bytes.size()) {
            timer->stop();
            finish();
            return;
        }
        socket->write(answer.bytes.mid(*at, answer.pieceSize));
        *at += answer.pieceSize;
    });
    timer->start(0);
}

} // namespace murlane
