#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

namespace murlane {

// One request as the raw server read it: its head (up to the blank line) and
// the body its Content-Length named, on which connection and as which
// request of that connection (both from 1).
struct RawExchange {
    QByteArray method;
    QByteArray target; // as written on the request line
    QByteArray head;
    QByteArray body;
    int connection = 0;
    int onConnection = 0;

    // The first header of that name, compared without case; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// What the raw server does with one request.
struct RawAnswer {
    QByteArray bytes;        // written exactly as they are
    qsizetype pieceSize = 0; // 0: at once; else one piece per turn of the event loop
    bool close = false;      // close the connection once written (no bytes: drop it unanswered)

    static RawAnswer reply(QByteArray bytes, bool close = false);
    static RawAnswer drop();
};

// A bare HTTP/1.1 server on 127.0.0.1 that answers with exactly the bytes a
// test gives it: replies no well-behaved server would send (odd framing,
// lying lengths, bodies where none belong) and behaviour no library server
// allows (dropping a connection after reading a request, answering
// unasked). It reads each request (head and Content-Length body) on its own,
// keeps connections open unless told to close, and counts them.
class RawHttpServer : public QTcpServer {
public:
    using Handler = std::function<RawAnswer(const RawExchange&)>;

    explicit RawHttpServer(Handler handler);
    // The same reply to every request, then the connection closed when asked.
    explicit RawHttpServer(QByteArray reply, bool close = true, qsizetype pieceSize = 0);

    bool listen(); // 127.0.0.1, ephemeral port
    QUrl url(const QString& path) const;

    const QList<RawExchange>& exchanges() const { return m_exchanges; }
    int connections() const { return m_connections; }
    // Writes on an open connection (numbered from 1) unasked: what a server
    // that misbehaves sends past the end of its reply.
    void sendUnasked(int connection, const QByteArray& bytes);

private:
    void serve(QTcpSocket* socket, int connection);
    void answer(QTcpSocket* socket, const RawAnswer& answer);

    Handler m_handler;
    QHash<int, QPointer<QTcpSocket>> m_sockets;
    QList<RawExchange> m_exchanges;
    int m_connections = 0;
};

} // namespace murlane
