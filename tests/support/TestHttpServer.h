#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QTcpServer;

namespace murlane {

// One request as the test server received it.
struct RecordedRequest {
    QByteArray method;   // as sent ("PUT")
    QString path;        // percent-decoded path, without the query ("/bucket/a b.mp4")
    QByteArray rawPath;  // the path exactly as sent ("/bucket/a%20b.mp4")
    QUrlQuery query;     // the query; read values with QUrl::FullyDecoded
    QByteArray rawQuery; // the query exactly as sent, without "?"
    // Header names as sent, in order; repeated headers stay separate entries.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // decoded from chunked transfer coding when it was used

    // The first header of that name, compared without case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

// A scripted reply.
struct TestReply {
    int status = 200;
    // Sent in order. Content-Length is added from body unless given here;
    // a HEAD request gets the Content-Length of body but not body itself.
    // With "Connection: close" among them the server closes the connection
    // after the reply.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int delayMs = 0; // wait this long before answering
    // After delayMs, close the connection without answering. Qt resends an
    // idempotent request (GET, HEAD, ...) once on a fresh connection when
    // that happens, so such a route sees it twice; POST and PUT once.
    bool dropConnection = false;

    // Trickle the body: send it in pieces of chunkSize bytes, one every
    // chunkIntervalMs (0 = the whole body at once). The headers go first,
    // with the full Content-Length.
    int chunkSize = 0;
    int chunkIntervalMs = 0;
    // Close the connection after the headers and this many body bytes, so the
    // client sees a truncated reply (-1 = send it all).
    qint64 dropAfterBodyBytes = -1;
    // Never answer and keep the connection open: a silent server.
    bool neverRespond = false;

    static TestReply json(int status, const QJsonValue& value);
    static TestReply text(int status, const QByteArray& body, const QByteArray& contentType = "text/plain");
    static TestReply silent();
    // The page a reverse proxy (nginx, as in front of most APIs) sends when the
    // service behind it fails: text/html with the status in its title. With
    // `paddedTo` the page is grown to that many bytes with the comment lines nginx
    // itself pads error pages with.
    static TestReply proxyErrorPage(int status, qsizetype paddedTo = 0);
    TestReply& withHeader(const QByteArray& name, const QByteArray& value);
};

// An in-process HTTP/1.1 server on 127.0.0.1 with an ephemeral port, plain or
// TLS, for the clients' tests. It lives on the thread that created it (the
// test's thread) and serves from that thread's event loop, so it answers
// while the test waits in waitForTask, QTRY_* or QSignalSpy::wait; route
// handlers run on that thread too and may touch the test's own state.
//
// Routing, first match wins:
//   1. a queue from enqueue() for this method and exact path: replies are
//      served in order and the last one repeats;
//   2. an exact route from route(), the most recently added first;
//   3. a prefix route from routePrefix(), the longest prefix first;
//   4. otherwise 404 with an empty body.
// Method "*" matches any method; paths are compared after percent-decoding
// and without the query. A handler may add routes while it runs; one that
// throws gets its request a 500 naming the exception.
//
// A request line whose target is not in origin form ("/path?query") gets a
// 400, as from a strict server. Each connection handles one request at a
// time, in order (keep-alive;
// requests written back to back wait their turn). Requests overlap when
// the client opens several connections, which is what
// maxInFlight() measures: the most requests received but not yet answered at
// one moment (a delayed reply counts until its last byte is written or its
// connection is dropped).
//
// TLS mode serves a certificate for 127.0.0.1 and localhost issued by a
// certificate authority that is generated with the openssl command-line tool
// the first time any test in the process asks for it. Clients trust it only
// through clientSslConfiguration(); a client that does not use that
// configuration fails the handshake, as it should.
//
// A typical test:
//
//   TestHttpServer server(TestHttpServer::Mode::tls);
//   QVERIFY(server.listen());
//   server.route("POST", "/v1/items", [](const RecordedRequest& request) {
//       return TestReply::json(201, QJsonObject{{"id", "42"}});
//   });
//   server.enqueue("PUT", "/part", {TestReply::text(503, "busy"), TestReply::text(200, "")});
//   HttpClient client;
//   client.setSslConfiguration(TestHttpServer::clientSslConfiguration());
//   // ... hand client and server.baseUrl() to the code under test and run
//   // it with waitForTask() (WaitForTask.h) ...
//   QCOMPARE(server.requests("POST", "/v1/items").size(), 1);
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    enum class Mode { plain, tls };
    using Handler = std::function<TestReply(const RecordedRequest&)>;

    explicit TestHttpServer(Mode mode = Mode::plain, QObject* parent = nullptr);
    ~TestHttpServer() override;

    bool listen();        // 127.0.0.1, ephemeral port
    QUrl baseUrl() const; // http(s)://127.0.0.1:<port>
    quint16 port() const;
    Mode mode() const { return m_mode; }

    void route(const QByteArray& method, const QString& path,
               Handler handler); // exact path match; "*" method = any
    void routePrefix(const QByteArray& method, const QString& pathPrefix, Handler handler);
    // Served in order, the last one repeats.
    void enqueue(const QByteArray& method, const QString& path, QList<TestReply> replies);
    // Forgets every route and queue (recorded requests stay).
    void clearRoutes();

    QList<RecordedRequest> requests() const;
    // Recorded requests with this method ("*" = any) and decoded path.
    QList<RecordedRequest> requests(const QByteArray& method, const QString& path) const;
    int maxInFlight() const; // most requests being handled at once
    int inFlight() const;    // requests being handled now
    // Forgets the recorded requests and resets maxInFlight (routes stay).
    void clear();

    // Throttles how fast request bodies are read from every connection
    // accepted from now on: at most bytesPerTick bytes every tickMs. Lets a
    // test see an upload that is slow but keeps moving. 0 = no throttle.
    // The last unthrottledTail bytes of a body with a Content-Length are read
    // as fast as they come: a client learns of its progress only as the
    // kernel takes its bytes, so the megabytes still queued in the socket
    // buffers when it has written its last one would otherwise drain with no
    // sign of progress at all.
    void setReadThrottle(qint64 bytesPerTick, int tickMs, qint64 unthrottledTail = 0);

    // Closes every open connection at once (requests in flight are dropped).
    void closeAllConnections();

    // Trusts only the test certificate authority.
    static QSslConfiguration clientSslConfiguration();
    // Folder holding ca.pem, server.pem and server.key (for outside tools).
    static QString certificateFolder();

Q_SIGNALS:
    // Emitted when a request has been received in full, before its handler runs.
    void requestReceived(const murlane::RecordedRequest& request);

private:
    class Connection;
    class Listener;
    friend class Connection;

    struct Route {
        QByteArray method;
        QString path;
        Handler handler;
    };
    struct Queue {
        QByteArray method;
        QString path;
        QList<TestReply> replies;
    };

    TestReply dispatch(const RecordedRequest& request);
    void startConnection(qintptr descriptor);
    void requestStarted();
    void requestFinished();

    Mode m_mode;
    Listener* m_listener;
    QList<Connection*> m_connections;
    QList<Route> m_routes;
    QList<Route> m_prefixRoutes;
    QList<Queue> m_queues;
    QList<RecordedRequest> m_requests;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
    qint64 m_throttleBytes = 0;
    int m_throttleTickMs = 0;
    qint64 m_unthrottledTail = 0;
};

} // namespace murlane

// Suites pass canned replies through their data tables.
Q_DECLARE_METATYPE(murlane::TestReply)
