/*
 * Serves scripted HTTP/1.x replies on the loopback interface, plain or over TLS, and records the
 * requests it has read completely. Listener passes an accepted descriptor to startConnection(),
 * which wraps it in a Connection; that parses the bytes piece by piece, hands the finished request
 * to dispatch() and writes the reply it gets back, at once, delayed, in slices or cut short.
 * Connections share the server's routes, request list and in-flight count without a lock, as they
 * all run in the server's event loop. The TLS certificates are made when first needed.
 */
#include "TestHttpServer.h"

#include "core/HttpHeaders.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace murlane {

QByteArray RecordedRequest::header(const QByteArray& name) const {
    return headerValue(headers, name);
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    return murlane::hasHeader(headers, name);
}

// QJsonDocument takes just an object or an array at its top level, hence the three branches.
TestReply TestReply::json(int status, const QJsonValue& value) {
    TestReply reply;
    reply.status = status;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    if (value.isObject())
        reply.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        reply.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else {
        // A bare scalar: wrap it in an array and take the element back out.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // For the number 42 the wrapped text is "[42]", 4 bytes, and the 2 bytes from position 1
        // are "42".
        reply.body = wrapped.mid(1, wrapped.size() - 2);
    }
    return reply;
}

TestReply TestReply::text(int status, const QByteArray& body, const QByteArray& contentType) {
    TestReply reply;
    reply.status = status;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    reply.body = body;
    return reply;
}

// The request such a reply answers stays in flight until its connection ends, which lets a test
// exercise a client's timeout.
TestReply TestReply::silent() {
    TestReply reply;
    reply.neverRespond = true;
    return reply;
}

TestReply& TestReply::withHeader(const QByteArray& name, const QByteArray& value) {
    headers.append(qMakePair(name, value));
    return *this;
}

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 412:
        return "Precondition Failed";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // A status without an entry still needs some phrase for a well-formed status line; the 431
        // that Connection::fail() sends ends up here.
        return "Status";
    }
}

} // namespace

TestReply TestReply::proxyErrorPage(int status, qsizetype paddedTo) {
    const QByteArray title = QByteArray::number(status) + ' ' + reasonPhrase(status);
    QByteArray page = "<html>\r\n<head><title>" + title + "</title></head>\r\n<body>\r\n<center><h1>" +
                      title + "</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
    const QByteArray padding = "<!-- a padding to disable MSIE and Chrome friendly error page -->\r\n";
    while (page.size() + padding.size() <= paddedTo)
        page += padding;
    TestReply reply = text(status, page, "text/html");
    reply.headers.prepend(qMakePair(QByteArray("Server"), QByteArray("nginx")));
    return reply;
}

namespace {

// The largest request body a connection makes room for before it arrives.
constexpr qint64 maxReservedBody = 256 * 1024 * 1024;

// The certificate authority and the server certificate of this process,
// made once with the openssl tool into a folder removed at exit.
struct TestCertificates {
    QTemporaryDir folder;
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey serverKey;
    QString error;

    // Any failure fills in error and leaves the certificates unusable; ok() tests that text alone,
    // so each early return has to set it.
    TestCertificates() {
        if (!folder.isValid()) {
            error = QStringLiteral("no temporary folder for the test certificates");
            return;
        }
        const QString dir = folder.path();
        QFile extensions(dir + QStringLiteral("/server.ext"));
        if (!extensions.open(QIODevice::WriteOnly)) {
            error = extensions.errorString();
            return;
        }
        extensions.write("basicConstraints=critical,CA:FALSE\n"
                         "keyUsage=critical,digitalSignature,keyEncipherment\n"
                         "extendedKeyUsage=serverAuth\n"
                         "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        // Closing flushes the text to disk before openssl reads it.
        extensions.close();

        // -nodes leaves the private keys unencrypted: openssl then asks for no passphrase, and the
        // server key can be loaded without one.
        const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        // The order is fixed, as each step reads files of the earlier ones: a self-signed
        // authority, then the server's key and signing request, then the server certificate signed
        // by that authority.
        const QList<QStringList> steps{
            QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
                QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                            QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("7"),
                            QStringLiteral("-subj"), QStringLiteral("/CN=Murlane Test Authority"),
                            QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                            QStringLiteral("-addext"),
                            QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
            QStringList{QStringLiteral("req")} + ecKey +
                QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                            QStringLiteral("server.csr"), QStringLiteral("-subj"),
                            QStringLiteral("/CN=127.0.0.1")},
            QStringList{QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                        QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                        QStringLiteral("7"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
        };
        for (const QStringList& arguments : steps) {
            QProcess openssl;
            openssl.setWorkingDirectory(dir);
            // openssl explains its failures on standard error; merged, that text reaches the
            // message built from readAll().
            openssl.setProcessChannelMode(QProcess::MergedChannels);
            openssl.start(QStringLiteral("openssl"), arguments);
            if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
                openssl.exitCode() != 0) {
                error = QStringLiteral("openssl %1 failed: %2 %3")
                            .arg(arguments.join(QLatin1Char(' ')), openssl.errorString(),
                                 QString::fromLocal8Bit(openssl.readAll()));
                return;
            }
        }
        authority = readCertificate(dir + QStringLiteral("/ca.pem"));
        server = readCertificate(dir + QStringLiteral("/server.pem"));
        QFile keyFile(dir + QStringLiteral("/server.key"));
        // If the file does not open, serverKey stays null and the check below reports it.
        if (keyFile.open(QIODevice::ReadOnly))
            serverKey = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
        if (authority.isNull() || server.isNull() || serverKey.isNull())
            error = QStringLiteral("the generated test certificates could not be read");
    }

    static QSslCertificate readCertificate(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QSslCertificate();
        return QSslCertificate(file.readAll(), QSsl::Pem);
    }

    bool ok() const { return error.isEmpty(); }

    // The function-local static runs openssl once, on the first call, and later calls share the
    // result. Accepting plain connections does not come through here, so suites without TLS need
    // not pay for it. After a failure, each call warns again.
    static TestCertificates& instance() {
        static TestCertificates certificates;
        if (!certificates.ok())
            qWarning("TestHttpServer: %s", qPrintable(certificates.error));
        return certificates;
    }
};

} // namespace

// Overriding incomingConnection() keeps QTcpServer from making a plain QTcpSocket by itself, so
// that the server can choose a TLS socket for the descriptor.
class TestHttpServer::Listener : public QTcpServer {
public:
    explicit Listener(TestHttpServer* owner)
        : QTcpServer(owner)
        , m_owner(owner) {}

protected:
    void incomingConnection(qintptr descriptor) override { m_owner->startConnection(descriptor); }

private:
    TestHttpServer* m_owner;
};

// One client connection: reads requests one after another, hands each to
// the server's routes and writes the scripted reply.
class TestHttpServer::Connection : public QObject {
public:
    // Takes over the socket as its child and enters itself in the server's list, so a plain new is
    // enough for the caller.
    Connection(TestHttpServer* server, QTcpSocket* socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket) {
        m_server->m_connections.append(this);
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::disconnected, this, &Connection::closed);
        // An error that leaves the socket connected is no end of the connection. When both signals
        // report the same end, m_closing lets closed() act on the first.
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                closed();
        });
        // Throttled, the socket is read by a timer instead of readyRead. The small read buffer and
        // kernel receive buffer fill up between ticks, and TCP flow control then slows the client
        // down; with roomy buffers the client could send far ahead of what has been read. The
        // settings are copied, so a later setReadThrottle() does not touch this connection's
        // numbers.
        if (server->m_throttleBytes > 0 && server->m_throttleTickMs > 0) {
            m_throttleBytes = server->m_throttleBytes;
            m_unthrottledTail = server->m_unthrottledTail;
            m_socket->setReadBufferSize(m_throttleBytes);
            m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, int(m_throttleBytes));
            m_tick = new QTimer(this);
            connect(m_tick, &QTimer::timeout, this, &Connection::readSome);
            m_tick->start(server->m_throttleTickMs);
        } else {
            connect(m_socket, &QIODevice::readyRead, this, &Connection::readSome);
        }
    }

    // Leaving the list here is what lets the loop in ~TestHttpServer() come to an end.
    ~Connection() override {
        settle();
        m_server->m_connections.removeOne(this);
    }

    void closeNow() {
        settle();
        m_socket->abort();
    }

private:
    // A request goes from head to body, or through chunkSize and chunkData in turn and then
    // trailers; complete() sets it back to head.
    enum class State { head, body, chunkSize, chunkData, trailers };

    void readSome() {
        if (m_closing)
            return;
        // The difference is how much of the body is still to be read. With a body of 1,000,000
        // bytes and a tail of 200,000, throttling ends on the first tick that finds 800,000 or
        // more in the buffer.
        if (m_throttleBytes > 0 && m_state == State::body &&
            m_remaining - m_buffer.size() <= m_unthrottledTail)
            stopThrottling();
        // stopThrottling() has just zeroed m_throttleBytes if the tail was reached, so the same
        // call goes on to read everything waiting; readyRead is not repeated for bytes that
        // arrived before it was connected.
        m_buffer += m_throttleBytes > 0 ? m_socket->read(m_throttleBytes) : m_socket->readAll();
        process();
    }

    // The rest of this connection is read as it arrives.
    void stopThrottling() {
        m_throttleBytes = 0;
        m_tick->stop();
        // This runs inside the timer's own timeout signal, so the timer must not be deleted on the
        // spot.
        m_tick->deleteLater();
        m_tick = nullptr;
        m_socket->setReadBufferSize(0);
        connect(m_socket, &QIODevice::readyRead, this, &Connection::readSome);
    }

    void closed() {
        if (m_closing)
            return;
        m_closing = true;
        settle();
        deleteLater();
    }

    // The request being handled ends here, whether answered or dropped.
    void settle() {
        // The flag pairs each requestStarted() with exactly one requestFinished(), however many of
        // the paths that end a request are taken.
        if (m_handling) {
            m_handling = false;
            m_server->requestFinished();
        }
    }

    // Parses until bytes run out or a request awaits its answer; a following request already
    // received stays in m_buffer meanwhile, so replies keep the order of the requests.
    // m_processing turns away nested calls, which happen when a handler or a slot spins an event
    // loop and more bytes come in.
    void process() {
        if (m_processing)
            return;
        m_processing = true;
        while (!m_handling && !m_closing && step()) {
        }
        m_processing = false;
    }

    // Advances the parser by one piece; false when it needs more bytes.
    bool step() {
        switch (m_state) {
        case State::head: {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                // A head that passes 1 MiB without its blank line is refused, which bounds what is
                // buffered for it.
                if (m_buffer.size() > 1024 * 1024)
                    fail(431);
                return false;
            }
            const QByteArray head = m_buffer.left(end);
            m_buffer.remove(0, end + 4);
            return parseHead(head);
        }
        case State::body: {
            if (m_buffer.size() < m_remaining)
                return false;
            // Copying a body of tens of megabytes stalls a loaded machine long
            // enough to hold up the reply; a buffer that holds just the body
            // becomes the body.
            if (m_buffer.size() == m_remaining) {
                m_request.body = std::exchange(m_buffer, {});
            } else {
                // What follows the body belongs to the next request on this connection and stays
                // in the buffer.
                m_request.body = m_buffer.left(m_remaining);
                m_buffer.remove(0, m_remaining);
            }
            complete();
            return true;
        }
        case State::chunkSize: {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0)
                return false;
            // The size is hexadecimal and may carry an extension after a semicolon: "1a;name=x" is
            // cut to "1a" and gives 26.
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            const qsizetype extension = line.indexOf(';');
            if (extension >= 0)
                line.truncate(extension);
            bool ok = false;
            m_remaining = line.trimmed().toLongLong(&ok, 16);
            if (!ok || m_remaining < 0) {
                fail(400);
                return false;
            }
            // A chunk of size zero ends the body.
            m_state = m_remaining == 0 ? State::trailers : State::chunkData;
            return true;
        }
        case State::chunkData: {
            // The 2 extra bytes are the CRLF that closes a chunk's data; waiting for them too
            // means the next state starts right at a size line.
            if (m_buffer.size() < m_remaining + 2)
                return false;
            m_request.body += m_buffer.left(m_remaining);
            m_buffer.remove(0, m_remaining + 2);
            m_state = State::chunkSize;
            return true;
        }
        case State::trailers: {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0)
                return false;
            // Trailer fields are dropped; an empty line, its CRLF at position 0, ends the request.
            const bool last = end == 0;
            m_buffer.remove(0, end + 2);
            if (last)
                complete();
            return true;
        }
        }
        return false;
    }

    bool parseHead(const QByteArray& head) {
        // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // As a strict server does, a target that is not in origin form
        // ("/path?query") is refused.
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.") ||
            !requestLine[1].startsWith('/')) {
            fail(400);
            return false;
        }
        m_request = RecordedRequest();
        m_request.method = requestLine[0];
        const QByteArray target = requestLine[1];
        const qsizetype question = target.indexOf('?');
        // Both forms are kept: "/a%20b?x=1" gives rawPath "/a%20b", rawQuery "x=1" and path "/a
        // b". Routes are compared with the decoded path, so they are registered unescaped.
        m_request.rawPath = question < 0 ? target : target.left(question);
        m_request.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
        m_request.path = QUrl::fromPercentEncoding(m_request.rawPath);
        m_request.query = QUrlQuery(QString::fromUtf8(m_request.rawQuery));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.isEmpty())
                continue;
            const qsizetype colon = line.indexOf(':');
            // Refuses a line without a colon as well as one whose name is empty.
            if (colon <= 0) {
                fail(400);
                return false;
            }
            m_request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }

        // HTTP/1.1 connections stay open unless the client says close, HTTP/1.0 ones close unless
        // it says keep-alive.
        const QByteArray connection = m_request.header("Connection").toLower();
        m_closeAfterReply =
            requestLine[2] == "HTTP/1.0" ? !connection.contains("keep-alive") : connection.contains("close");
        // Such a client holds its body back until it sees the interim reply, so this has to go out
        // before the body is waited for.
        if (m_request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");

        // Looked at before Content-Length, so chunked framing wins when a request carries both.
        if (m_request.header("Transfer-Encoding").toLower().contains("chunked")) {
            m_state = State::chunkSize;
            return true;
        }
        bool ok = true;
        const QByteArray length = m_request.header("Content-Length");
        // A request with no Content-Length has no body and is completed below without waiting for
        // more bytes.
        m_remaining = length.isEmpty() ? 0 : length.trimmed().toLongLong(&ok);
        if (!ok || m_remaining < 0) {
            fail(400);
            return false;
        }
        if (m_remaining == 0) {
            complete();
            return true;
        }
        // Room for the whole body at once, up to a size no test sends: grown
        // step by step, a large upload's buffer is copied over and over, and
        // on a loaded machine each copy can stall the server for a second.
        m_buffer.reserve(std::min<qint64>(m_remaining, maxReservedBody));
        m_state = State::body;
        return true;
    }

    // Answers a request that cannot be parsed, which therefore reaches neither the request list
    // nor a handler. Where the next request would begin is unknown after such an error, so the
    // connection ends: m_closing stops the parser, and disconnectFromHost() still sends what has
    // been written.
    void fail(int status) {
        const QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        m_socket->write(head);
        m_closing = true;
        m_socket->disconnectFromHost();
    }

    // The request is counted, recorded and signalled before dispatch(), so a handler already finds
    // it in requests() and in inFlight(). The state goes back to head first, ready for the next
    // request once this one is answered.
    void complete() {
        m_state = State::head;
        m_handling = true;
        m_server->requestStarted();
        const RecordedRequest request = m_request;
        m_server->m_requests.append(request);
        Q_EMIT m_server->requestReceived(request);
        TestReply reply;
        // An exception must not travel on through Qt's event loop, so a handler's failure becomes
        // a 500 that carries its text.
        try {
            reply = m_server->dispatch(request);
        } catch (const std::exception& error) {
            reply = TestReply::text(500, QByteArray("handler failed: ") + error.what());
        }
        // m_handling stays set, so nothing more is parsed on this connection.
        if (reply.neverRespond)
            return;
        if (reply.delayMs > 0) {
            // With this as its context the timer dies with the connection. m_request still
            // describes the same request when it fires, since no other is parsed while one is
            // being handled.
            QTimer::singleShot(reply.delayMs, this, [this, reply] { answer(reply, isHeadRequest()); });
            return;
        }
        answer(reply, isHeadRequest());
    }

    bool isHeadRequest() const { return m_request.method == "HEAD"; }

    void answer(const TestReply& reply, bool head) {
        if (m_closing)
            return;
        // abort() throws away unsent data and no status line was written, so the client sees the
        // connection end without a reply.
        if (reply.dropConnection) {
            settle();
            m_closing = true;
            m_socket->abort();
            deleteLater();
            return;
        }
        // HTTP gives these statuses no body, so neither a length nor content is sent for them.
        const bool bodiless =
            (reply.status >= 100 && reply.status < 200) || reply.status == 204 || reply.status == 304;
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            out += name + ": " + value + "\r\n";
        // The length is that of the scripted body even for HEAD and for a reply to be cut short.
        // With a body of 1000 bytes and dropAfterBodyBytes 300, the client is promised 1000, gets
        // 300 and can tell that the rest is missing. A length or transfer encoding set by the
        // script is left as it is.
        if (!bodiless && !hasHeader(reply.headers, "Content-Length") &&
            !hasHeader(reply.headers, "Transfer-Encoding"))
            out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        if (m_closeAfterReply && !hasHeader(reply.headers, "Connection"))
            out += "Connection: close\r\n";
        // A scripted "Connection: close" is acted on as well as sent: done() closes after the
        // reply.
        for (const auto& [name, value] : reply.headers) {
            if (name.compare("Connection", Qt::CaseInsensitive) == 0 && value.toLower().contains("close"))
                m_closeAfterReply = true;
        }
        out += "\r\n";
        m_socket->write(out);

        QByteArray body = head || bodiless ? QByteArray() : reply.body;
        bool truncate = false;
        // A negative value cuts nothing, and neither does one that reaches the body's size; the
        // connection then stays open as usual.
        if (reply.dropAfterBodyBytes >= 0 && reply.dropAfterBodyBytes < body.size()) {
            body.truncate(reply.dropAfterBodyBytes);
            truncate = true;
        }
        // Here chunkSize paces the writes and has nothing to do with chunked transfer encoding:
        // the bytes go out unframed. A body of 10 bytes with chunkSize 4 is written as 4, 4 and 2,
        // the first slice at once.
        if (reply.chunkSize > 0 && body.size() > reply.chunkSize) {
            m_pendingBody = body;
            trickle(reply.chunkSize, reply.chunkIntervalMs, truncate);
            return;
        }
        m_socket->write(body);
        done(truncate);
    }

    // The request stays in flight until the last slice is written, because done() is what settles
    // it. A connection closed between two slices ends the chain at the check below.
    void trickle(int chunkSize, int intervalMs, bool truncate) {
        if (m_closing)
            return;
        m_socket->write(m_pendingBody.left(chunkSize));
        m_pendingBody.remove(0, chunkSize);
        if (m_pendingBody.isEmpty()) {
            done(truncate);
            return;
        }
        QTimer::singleShot(intervalMs, this, [this, chunkSize, intervalMs, truncate] {
            trickle(chunkSize, intervalMs, truncate);
        });
    }

    void done(bool closeConnection) {
        settle();
        if (closeConnection || m_closeAfterReply) {
            m_closing = true;
            m_socket->disconnectFromHost();
            return;
        }
        // Bytes of a next request may have come in while this one was being answered, and no
        // readyRead will announce them again. The zero timer takes them up from the event loop, as
        // a direct call from inside process() would be turned away by m_processing.
        if (!m_buffer.isEmpty())
            QTimer::singleShot(0, this, [this] { process(); });
    }

    TestHttpServer* m_server;
    QTcpSocket* m_socket;
    QByteArray m_buffer;
    QByteArray m_pendingBody;
    State m_state = State::head;
    // The length of the whole body or of the current chunk. It is not counted down as bytes
    // arrive, which is why readSome() subtracts what the buffer holds.
    qint64 m_remaining = 0;
    qint64 m_throttleBytes = 0;
    qint64 m_unthrottledTail = 0;
    QTimer* m_tick = nullptr;
    RecordedRequest m_request;
    bool m_handling = false;
    bool m_processing = false;
    bool m_closing = false;
    bool m_closeAfterReply = false;
};

// The listener is made here but accepts nothing before listen().
TestHttpServer::TestHttpServer(Mode mode, QObject* parent)
    : QObject(parent)
    , m_mode(mode)
    , m_listener(new Listener(this)) {}

TestHttpServer::~TestHttpServer() {
    // Connections report back to this object's members; end them while
    // those still exist.
    m_listener->close();
    // Each deletion takes the connection out of the list through its destructor.
    while (!m_connections.isEmpty())
        delete m_connections.constFirst();
}

// Port 0 lets the system pick a free port, so suites can run side by side. A repeated call keeps
// the port in use. In TLS mode the certificates are made here, so their failure shows before a
// client connects.
bool TestHttpServer::listen() {
    if (m_mode == Mode::tls && !TestCertificates::instance().ok())
        return false;
    return m_listener->isListening() || m_listener->listen(QHostAddress::LocalHost, 0);
}

// Usable once listen() has succeeded, as the port is 0 before that. The literal address matches
// the IP entry in the server certificate.
QUrl TestHttpServer::baseUrl() const {
    QUrl url;
    url.setScheme(m_mode == Mode::tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_listener->serverPort());
    return url;
}

quint16 TestHttpServer::port() const {
    return m_listener->serverPort();
}

// Adding a method and path again overrides the earlier handler, because dispatch() searches from
// the newest.
void TestHttpServer::route(const QByteArray& method, const QString& path, Handler handler) {
    m_routes.append({method, path, std::move(handler)});
}

void TestHttpServer::routePrefix(const QByteArray& method, const QString& pathPrefix, Handler handler) {
    m_prefixRoutes.append({method, pathPrefix, std::move(handler)});
}

void TestHttpServer::enqueue(const QByteArray& method, const QString& path, QList<TestReply> replies) {
    // dispatch() takes the first reply of a matching queue unchecked, so an empty queue must not
    // get in.
    if (replies.isEmpty())
        return;
    m_queues.append({method, path, std::move(replies)});
}

// Touches what is to be answered and leaves the recorded requests alone; clear() does the reverse.
void TestHttpServer::clearRoutes() {
    m_routes.clear();
    m_prefixRoutes.clear();
    m_queues.clear();
}

QList<RecordedRequest> TestHttpServer::requests() const {
    return m_requests;
}

QList<RecordedRequest> TestHttpServer::requests(const QByteArray& method, const QString& path) const {
    QList<RecordedRequest> matching;
    for (const RecordedRequest& request : m_requests) {
        // "*" stands for any method; the path must equal the decoded path exactly, without the
        // query.
        if ((method == "*" || request.method == method) && request.path == path)
            matching.append(request);
    }
    return matching;
}

int TestHttpServer::maxInFlight() const {
    return m_maxInFlight;
}

int TestHttpServer::inFlight() const {
    return m_inFlight;
}

void TestHttpServer::clear() {
    m_requests.clear();
    // Requests still open count towards the new maximum: with 2 in flight, it restarts at 2 rather
    // than 0.
    m_maxInFlight = m_inFlight;
}

// Applies to connections accepted from now on. Throttling needs both bytesPerTick and tickMs above
// zero; a zero in either turns it off.
void TestHttpServer::setReadThrottle(qint64 bytesPerTick, int tickMs, qint64 unthrottledTail) {
    m_throttleBytes = bytesPerTick;
    m_throttleTickMs = tickMs;
    m_unthrottledTail = unthrottledTail;
}

void TestHttpServer::closeAllConnections() {
    // deleteLater() leaves the list unchanged while it is walked; a direct delete would remove
    // entries from under the loop.
    for (Connection* connection : std::as_const(m_connections)) {
        connection->closeNow();
        connection->deleteLater();
    }
}

QSslConfiguration TestHttpServer::clientSslConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // If the certificates could not be made, the list below is empty and verification fails,
    // instead of falling back on the system's authorities.
    const TestCertificates& certificates = TestCertificates::instance();
    // Setting the list replaces the system's authorities, so nothing but the
    // test authority is trusted.
    configuration.setCaCertificates(certificates.ok() ? QList<QSslCertificate>{certificates.authority}
                                                      : QList<QSslCertificate>{});
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

// Asking for the folder makes the certificates if nothing has yet.
QString TestHttpServer::certificateFolder() {
    return TestCertificates::instance().folder.path();
}

// Queued replies come first, then exact routes, then the longest matching prefix, and a request
// nothing matches gets a 404 with no body.
TestReply TestHttpServer::dispatch(const RecordedRequest& request) {
    auto methodMatches = [&request](const QByteArray& method) {
        return method == "*" || method == request.method;
    };

    for (Queue& queue : m_queues) {
        // The last reply stays in the queue and is repeated: after 503 and 200 are queued, the
        // first request gets 503 and every later one 200.
        if (methodMatches(queue.method) && queue.path == request.path)
            return queue.replies.size() > 1 ? queue.replies.takeFirst() : queue.replies.first();
    }
    // A handler may add routes while it runs, so it is called from a copy.
    for (auto it = m_routes.crbegin(); it != m_routes.crend(); ++it) {
        if (methodMatches(it->method) && it->path == request.path) {
            const Handler handler = it->handler;
            return handler(request);
        }
    }
    const Route* best = nullptr;
    // For "/a/b/c" a route on "/a/b/" beats one on "/a/". Between prefixes of equal length >= lets
    // the later one win, in line with the exact routes.
    for (const Route& route : m_prefixRoutes) {
        if (methodMatches(route.method) && request.path.startsWith(route.path) &&
            (!best || route.path.size() >= best->path.size()))
            best = &route;
    }
    if (best) {
        const Handler handler = best->handler;
        return handler(request);
    }
    TestReply notFound;
    notFound.status = 404;
    return notFound;
}

void TestHttpServer::startConnection(qintptr descriptor) {
    if (m_mode == Mode::plain) {
        auto* socket = new QTcpSocket;
        // A socket that refuses the descriptor has no parent yet and so is deleted by hand.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        new Connection(this, socket);
        return;
    }
    const TestCertificates& certificates = TestCertificates::instance();
    auto* socket = new QSslSocket;
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificates.server);
    socket->setPrivateKey(certificates.serverKey);
    // The client is asked for no certificate.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // The Connection comes before the handshake starts, so that its slots are in place for a
    // handshake that fails.
    new Connection(this, socket);
    socket->startServerEncryption();
}

// Keeps the highest number of requests open at one time, so a test can tell how many a client ran
// in parallel.
void TestHttpServer::requestStarted() {
    ++m_inFlight;
    m_maxInFlight = qMax(m_maxInFlight, m_inFlight);
}

void TestHttpServer::requestFinished() {
    --m_inFlight;
}

} // namespace murlane
