/*
 * Drives a scripted HTTP server in two ways: through HttpClient for routing, queued replies,
 * in-flight counts and handlers, and over a raw socket where exact bytes and the closing of the
 * connection matter. The server answers on the test's own thread, so that thread has to keep its
 * event loop turning while a request is out, in waitForTask or QTRY_VERIFY_WITH_TIMEOUT. A raw
 * exchange runs on a RawClient thread, and its results are read once that thread has finished. The
 * server's list of recorded requests then shows what it understood.
 */
#include "TestHttpServer.h"
#include "WaitForTask.h"

#include "SuiteMain.h"
#include "core/HttpClient.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <stdexcept>
#include <vector>

using namespace murlane;

namespace {

// One reply as it came over a raw socket.
struct RawReply {
    QByteArray head;
    // Stays 0 when no complete head arrived, so a timeout shows up as a wrong status.
    int status = 0;
    QByteArray body;
};

// Reads one reply (head plus Content-Length body) from the socket, waiting
// for more bytes as needed. Interim 1xx replies are returned like any other.
RawReply readReply(QTcpSocket& socket, QByteArray& pending) {
    RawReply reply;
    qsizetype end = -1;
    // `pending` may already hold this reply: when two replies arrive in one read, the first call
    // leaves the second one there. It is therefore searched before the socket is waited on.
    while ((end = pending.indexOf("\r\n\r\n")) < 0) {
        if (!socket.waitForReadyRead(30000))
            return reply;
        pending += socket.readAll();
    }
    reply.head = pending.left(end);
    // `end` points at the blank line, so its four bytes go as well and `pending` starts with the
    // body.
    pending.remove(0, end + 4);
    // "HTTP/1.1 200 OK" has "200" at index 1; value() gives an empty array, and so 0, when there
    // is no such part.
    reply.status = reply.head.split(' ').value(1).toInt();
    // Without a Content-Length header the length stays 0. A 100 reply thus ends at its head, and
    // the final reply after it is left for the next call.
    qint64 length = 0;
    // Splitting at the line feed leaves a carriage return on the line, which trimmed() drops:
    // "Content-Length: 2" loses its first 15 characters, name and colon, and gives 2.
    for (const QByteArray& line : reply.head.split('\n')) {
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    }
    // A body cut short by a timeout is returned as empty, with head and status already filled in;
    // the bytes that did come stay in `pending`.
    while (pending.size() < length) {
        if (!socket.waitForReadyRead(30000))
            return reply;
        pending += socket.readAll();
    }
    reply.body = pending.left(length);
    pending.remove(0, length);
    return reply;
}

TestHttpServer::Handler answer(const QByteArray& text) {
    // The text is captured by value because the handler runs long after this call has returned.
    return [text](const RecordedRequest&) {
        return TestReply::text(200, text);
    };
}

} // namespace

// The server runs on the test's own thread, so the raw-socket tests below
// talk to it from a second thread that only writes and reads bytes.
class RawClient : public QThread {
public:
    // `closeWaitMs`: how long to wait for the server to close the
    // connection after the last reply. Where it must close, long enough for
    // a busy machine; where it must not, only a moment.
    RawClient(quint16 port, QList<QByteArray> writes, int closeWaitMs = 100)
        : m_port(port)
        , m_writes(std::move(writes))
        , m_closeWaitMs(closeWaitMs) {}
    // Written by the thread in run() without a lock, so read it and `closedByServer` only after
    // isFinished() is true.
    QList<RawReply> replies;
    bool closedByServer = false;

protected:
    // The socket is created here, not as a member, so that it belongs to the thread that uses it.
    // The blocking waits below then hold up this thread alone, and the server can go on answering.
    void run() override {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (!socket.waitForConnected(30000))
            return;
        QByteArray pending;
        // The list is a script: {chunked, {}, sized, {}} sends a request, reads its reply, sends
        // the next one and reads again.
        for (const QByteArray& write : std::as_const(m_writes)) {
            if (write.isEmpty()) { // an empty write means: read one reply
                replies.append(readReply(socket, pending));
                continue;
            }
            socket.write(write);
            // This thread runs no event loop, so buffered bytes leave the socket only during a
            // wait such as this one.
            socket.waitForBytesWritten(30000);
        }
        // Gives a late byte or a close up to half a second to arrive; bytes left over from the
        // last read make the wait needless.
        if (pending.isEmpty())
            socket.waitForReadyRead(500);
        // The state is looked at first because an earlier wait may have seen the close already,
        // and waitForDisconnected() returns false on a socket that is no longer connected.
        closedByServer =
            socket.state() != QAbstractSocket::ConnectedState || socket.waitForDisconnected(m_closeWaitMs);
    }

private:
    quint16 m_port;
    QList<QByteArray> m_writes;
    int m_closeWaitMs;
};

class tst_TestHttpServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void routes_data();
    void routes();
    void queueServesInOrderAndRepeatsTheLast();
    void parsesWhatClientsSend();
    void keepsConnectionsOpenUntilAskedToClose();
    void answersContinueAndRejectsGarbage();
    void countsRequestsInFlight();
    void handlersRunOnTheTestThread();
    void handlersMayAddRoutesOrThrow();
};

// The routes set up in routes() answer with different texts, so the expected body tells which of
// them was chosen, not just that one matched.
void tst_TestHttpServer::routes_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("exact, later route wins") << QByteArray("GET") << "/a" << 200 << QByteArray("get-a");
    QTest::newRow("exact, any method") << QByteArray("DELETE") << "/a" << 200 << QByteArray("any-a");
    QTest::newRow("query ignored") << QByteArray("GET") << "/a?x=1" << 200 << QByteArray("get-a");
    // %61 is the letter a, so this is the path /a in another spelling.
    QTest::newRow("percent-decoded") << QByteArray("GET") << "/%61" << 200 << QByteArray("get-a");
    QTest::newRow("prefix") << QByteArray("GET") << "/files/x" << 200 << QByteArray("files");
    QTest::newRow("longest prefix") << QByteArray("GET") << "/files/deep/y" << 200 << QByteArray("deep");
    // The longer prefix is registered for GET only, so a PUT falls back to the shorter one that
    // takes any method.
    QTest::newRow("prefix by method") << QByteArray("PUT") << "/files/deep/y" << 200 << QByteArray("files");
    QTest::newRow("exact beats prefix") << QByteArray("GET") << "/files/exact" << 200 << QByteArray("exact");
    QTest::newRow("unrouted") << QByteArray("GET") << "/nothing" << 404 << QByteArray();
    // The registered prefix is "/files/" with its slash, which "/files" does not start with.
    QTest::newRow("prefix is not a path match") << QByteArray("GET") << "/files" << 404 << QByteArray();
}

void tst_TestHttpServer::routes() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("*", "/a", answer("any-a"));
    // Has to come after the "*" route for the same path, since the first row checks that the later
    // one wins.
    server.route("GET", "/a", answer("get-a"));
    server.routePrefix("*", "/files/", answer("files"));
    server.routePrefix("GET", "/files/deep/", answer("deep"));
    server.route("GET", "/files/exact", answer("exact"));

    HttpClient client;
    HttpRequest request;
    request.method = method;
    // The path is joined as text so that the "?" in "/a?x=1" starts a query instead of being
    // escaped as part of the path.
    request.url = QUrl(server.baseUrl().toString() + path);
    const HttpResponse response = waitForTask(client.send(request));
    QCOMPARE(response.statusCode, status);
    QCOMPARE(response.body, body);
    QCOMPARE(server.requests().size(), 1);
}

void tst_TestHttpServer::queueServesInOrderAndRepeatsTheLast() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("POST", "/parts", answer("route"));
    // The queue is for the same method and path as the route above; the 503 and 500 seen first
    // show that it takes precedence.
    server.enqueue(
        "POST", "/parts",
        {TestReply::text(503, "busy"), TestReply::text(500, "broken"), TestReply::text(200, "done")});

    HttpClient client;
    QList<int> statuses;
    for (int i = 0; i < 5; ++i) {
        HttpRequest request;
        request.method = "POST";
        request.url = server.baseUrl().resolved(QUrl("/parts"));
        request.body = QByteArray::number(i);
        statuses.append(waitForTask(client.send(request)).statusCode);
    }
    // Three queued replies serve five requests: 503, 500 and 200 in order, then 200 twice more.
    QCOMPARE(statuses, (QList<int>{503, 500, 200, 200, 200}));
    QCOMPARE(server.requests("POST", "/parts").size(), 5);
    // The bodies number the requests from 0 to 4, so the last one recorded must hold "4".
    QCOMPARE(server.requests("POST", "/parts").last().body, QByteArray("4"));

    server.clearRoutes();
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl().resolved(QUrl("/parts"));
    // A 404 means that clearRoutes() dropped the queue along with the route.
    QCOMPARE(waitForTask(client.send(request)).statusCode, 404);
}

void tst_TestHttpServer::parsesWhatClientsSend() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.routePrefix("*", "/", answer("ok"));

    // Chunk sizes are hexadecimal byte counts: 5 for "hello" and 6 for " world" make a body of 11
    // bytes. The extension after the semicolon and the trailer after the zero chunk must be
    // consumed without ending up in the body.
    const QByteArray chunked = "PUT /bucket/a%20b.mp4?partNumber=2&uploadId=x%2By HTTP/1.1\r\n"
                               "Host: 127.0.0.1\r\n"
                               "X-Amz-Date: 20260101T000000Z\r\n"
                               "x-amz-meta-tag: one\r\n"
                               "x-amz-meta-tag: two\r\n"
                               "Transfer-Encoding: chunked\r\n"
                               "\r\n"
                               "5;ext=1\r\nhello\r\n"
                               "6\r\n world\r\n"
                               "0\r\n"
                               "X-Trailer: t\r\n"
                               "\r\n";
    // Goes over the same connection, so any byte of the chunked request left unread would spoil
    // the start of this one.
    const QByteArray sized = "POST /form HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc";
    RawClient client(server.port(), {chunked, {}, sized, {}});
    client.start();
    QTRY_VERIFY_WITH_TIMEOUT(client.isFinished(), 60000);
    QCOMPARE(client.replies.size(), 2);
    QCOMPARE(client.replies[0].status, 200);
    QCOMPARE(client.replies[1].body, QByteArray("ok"));

    const QList<RecordedRequest> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    const RecordedRequest& put = requests[0];
    QCOMPARE(put.method, QByteArray("PUT"));
    QCOMPARE(put.path, QStringLiteral("/bucket/a b.mp4"));
    QCOMPARE(put.rawPath, QByteArray("/bucket/a%20b.mp4"));
    QCOMPARE(put.rawQuery, QByteArray("partNumber=2&uploadId=x%2By"));
    // The raw query keeps %2B as sent; full decoding turns it into a plus sign, not a space.
    QCOMPARE(put.query.queryItemValue("uploadId", QUrl::FullyDecoded), QStringLiteral("x+y"));
    QCOMPARE(put.query.queryItemValue("partNumber"), QStringLiteral("2"));
    QCOMPARE(put.body, QByteArray("hello world"));
    QCOMPARE(put.header("x-amz-date"), QByteArray("20260101T000000Z"));
    // Index 1 because Host was sent first. Lookup by name ignores case, but the list keeps the
    // spelling.
    QCOMPARE(put.headers.at(1).first, QByteArray("X-Amz-Date")); // the case as sent
    // For a repeated name header() gives the first value; the second is found only in the list.
    QCOMPARE(put.header("X-AMZ-META-TAG"), QByteArray("one"));
    QCOMPARE(put.headers.count(qMakePair(QByteArray("x-amz-meta-tag"), QByteArray("two"))), 1);
    QVERIFY(!put.hasHeader("Content-Length"));
    QCOMPARE(requests[1].body, QByteArray("abc"));
}

void tst_TestHttpServer::keepsConnectionsOpenUntilAskedToClose() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", "/one", answer("1"));
    server.route("GET", "/two", answer("2"));

    // Two requests written at once are answered in order on one connection.
    RawClient keepAlive(server.port(),
                        {"GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\n\r\n", {}, {}});
    keepAlive.start();
    QTRY_VERIFY_WITH_TIMEOUT(keepAlive.isFinished(), 60000);
    QCOMPARE(keepAlive.replies.size(), 2);
    QCOMPARE(keepAlive.replies[0].body, QByteArray("1"));
    QCOMPARE(keepAlive.replies[1].body, QByteArray("2"));
    // Neither request asked for a close, so the connection must outlast the client's last waits,
    // up to 500 ms and then 100 ms.
    QVERIFY(!keepAlive.closedByServer);

    RawClient closing(server.port(), {"GET /one HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {}},
                      30000);
    closing.start();
    QTRY_VERIFY_WITH_TIMEOUT(closing.isFinished(), 60000);
    QCOMPARE(closing.replies.size(), 1);
    QVERIFY(closing.replies[0].head.contains("Connection: close"));
    QVERIFY(closing.closedByServer);
}

void tst_TestHttpServer::answersContinueAndRejectsGarbage() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("PUT", "/object", answer("stored"));

    // The body is held back until the interim reply has been read. A server that waited for the
    // body first would leave the first read to time out.
    RawClient expecting(
        server.port(),
        {"PUT /object HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n",
         {},
         "data",
         {}});
    expecting.start();
    QTRY_VERIFY_WITH_TIMEOUT(expecting.isFinished(), 60000);
    QCOMPARE(expecting.replies.size(), 2);
    QCOMPARE(expecting.replies[0].status, 100);
    QCOMPARE(expecting.replies[1].body, QByteArray("stored"));
    QCOMPARE(server.requests().constFirst().body, QByteArray("data"));

    RawClient garbage(server.port(), {"NONSENSE\r\n\r\n", {}}, 30000);
    garbage.start();
    QTRY_VERIFY_WITH_TIMEOUT(garbage.isFinished(), 60000);
    QCOMPARE(garbage.replies.size(), 1);
    QCOMPARE(garbage.replies[0].status, 400);
    QVERIFY(garbage.closedByServer);
    // Still the one PUT from before: a request that cannot be parsed is answered but not recorded.
    QCOMPARE(server.requests().size(), 1);
}

void tst_TestHttpServer::countsRequestsInFlight() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.routePrefix("GET", "/slow/", [](const RecordedRequest&) {
        TestReply reply = TestReply::text(200, "late");
        // The delay keeps the first request open while the others arrive; with instant answers the
        // peak could stay below 4.
        reply.delayMs = 400;
        return reply;
    });

    HttpClient client;
    // A coroutine lambda reads its captures from the closure object, so `all` must stay alive
    // until its task is done; waitForTask() sees to that here.
    auto all = [&client, &server]() -> QCoro::Task<QList<int>> {
        std::vector<QCoro::Task<HttpResponse>> tasks;
        // QCoro tasks start when called, so all four requests are under way before the first
        // co_await below.
        for (int i = 0; i < 4; ++i) {
            HttpRequest request;
            request.url = server.baseUrl().resolved(QUrl(QStringLiteral("/slow/%1").arg(i)));
            tasks.push_back(client.send(request));
        }
        QList<int> statuses;
        for (auto& task : tasks)
            statuses.append((co_await std::move(task)).statusCode);
        co_return statuses;
    };
    QCOMPARE(waitForTask(all()), (QList<int>{200, 200, 200, 200}));
    QCOMPARE(server.maxInFlight(), 4);
    QCOMPARE(server.inFlight(), 0);

    // clear() resets the peak count as well as the recorded requests.
    server.clear();
    QCOMPARE(server.maxInFlight(), 0);
    QVERIFY(server.requests().isEmpty());
}

void tst_TestHttpServer::handlersRunOnTheTestThread() {
    TestHttpServer server;
    QVERIFY(server.listen());
    QThread* handlerThread = nullptr;
    server.route("GET", "/where", [&handlerThread](const RecordedRequest&) {
        handlerThread = QThread::currentThread();
        return TestReply::json(200, QJsonArray{1, 2});
    });
    QSignalSpy received(&server, &TestHttpServer::requestReceived);

    HttpClient client;
    HttpRequest request;
    request.url = server.baseUrl().resolved(QUrl("/where"));
    const HttpResponse response = waitForTask(client.send(request));
    QCOMPARE(response.body, QByteArray("[1,2]"));
    QCOMPARE(response.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(handlerThread, QThread::currentThread());
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first().value<RecordedRequest>().path, QStringLiteral("/where"));
}

void tst_TestHttpServer::handlersMayAddRoutesOrThrow() {
    TestHttpServer server;
    QVERIFY(server.listen());
    // Adds fifty routes while one of the server's own handlers is running. A contiguous route list
    // would have to move its entries during that, and the running handler must survive it.
    server.route("POST", "/register", [&server](const RecordedRequest&) {
        for (int i = 0; i < 50; ++i)
            server.route("GET", QStringLiteral("/later/%1").arg(i), answer("later"));
        return TestReply::text(201, "registered");
    });
    server.route("GET", "/throws",
                 [](const RecordedRequest&) -> TestReply { throw std::runtime_error("scripted failure"); });

    HttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = server.baseUrl().resolved(QUrl("/register"));
    QCOMPARE(waitForTask(client.send(request)).statusCode, 201);

    // A fresh request drops the POST; its default method has to match the GET routes below.
    request = HttpRequest();
    request.url = server.baseUrl().resolved(QUrl("/later/49"));
    QCOMPARE(waitForTask(client.send(request)).body, QByteArray("later"));

    request.url = server.baseUrl().resolved(QUrl("/throws"));
    const HttpResponse failed = waitForTask(client.send(request));
    // The exception must not escape into the event loop: it becomes a 500 whose body carries the
    // what() text.
    QCOMPARE(failed.statusCode, 500);
    QVERIFY(failed.body.contains("scripted failure"));
}

MURLANE_TEST_GUILESS_MAIN(tst_TestHttpServer)
#include "tst_TestHttpServer.moc"
