#include "core/HttpClient.h"

#include "core/FileBody.h"
#include "core/ProxyEnvironment.h"

#include "ClosedPort.h"
#include "RawHttpServer.h"
#include "SuiteMain.h"
#include "TestHttpServer.h"
#include "TestProxyServer.h"
#include "WaitForTask.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <optional>
#include <thread>
#include <vector>

using namespace murlane;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(murlane::TransportFailure)
Q_DECLARE_METATYPE(murlane::TestProxyServer::Manner)

namespace {

// What one send ended with: a reply or the failure it threw.
struct Outcome {
    std::optional<HttpResponse> response;
    std::optional<TransportFailure> failure;
    QString message;
    bool proxyFailure = false;
};

Outcome run(HttpClient& client, HttpRequest request) {
    Outcome outcome;
    try {
        outcome.response = waitForTask(client.send(std::move(request)));
    } catch (const TransportError& error) {
        outcome.failure = error.failure();
        outcome.message = error.message();
        outcome.proxyFailure = error.isProxyFailure();
    }
    return outcome;
}

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint32*>(bytes.data());
    QRandomGenerator(20260101).fillRange(words, size / qsizetype(sizeof(quint32)));
    return bytes;
}

// Sends the request and notes when the sender got control back, whatever
// the outcome.
QCoro::Task<void> sendAndNote(HttpClient& client, HttpRequest request, bool& ended) {
    try {
        co_await client.send(std::move(request));
    } catch (const TransportError&) {
    }
    ended = true;
}

HttpRequest get(const QUrl& base, const QString& path) {
    HttpRequest request;
    request.url = base.resolved(QUrl(path));
    return request;
}

// A PUT as large as a multipart part.
HttpRequest putPart(const QUrl& base, const QString& path, qsizetype size = 5 * 1024 * 1024) {
    HttpRequest request = get(base, path);
    request.method = "PUT";
    request.body = randomBytes(size);
    return request;
}

// A bare HTTP/1.1 server that answers every PUT with 200 and counts the
// connections it was given; it can close each connection silently once it
// has answered, as a server does with a keep-alive connection it times out.
class CountingUploadServer : public QTcpServer {
public:
    explicit CountingUploadServer(bool closeAfterReply)
        : m_closeAfterReply(closeAfterReply) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++connections;
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    qint64 length = 0;
                    for (const QByteArray& line : buffer->left(end).split('\n')) {
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    }
                    if (buffer->size() < end + 4 + length)
                        return;
                    bodies.append(buffer->mid(end + 4, length));
                    buffer->remove(0, end + 4 + length);
                    socket->write("HTTP/1.1 200 OK\r\nETag: \"e" + QByteArray::number(bodies.size()) +
                                  "\"\r\nContent-Length: 2\r\n\r\nok");
                    if (m_closeAfterReply)
                        socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    int connections = 0;
    QList<QByteArray> bodies;

private:
    bool m_closeAfterReply;
};

} // namespace

class tst_HttpClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void returnsReplyWithBodyAndHeaders_data();
    void returnsReplyWithBodyAndHeaders();
    void returnsEveryStatusWithoutThrowing_data();
    void returnsEveryStatusWithoutThrowing();
    void sendsBodyAsGiven_data();
    void sendsBodyAsGiven();
    void headReplyHasNoBody();
    void streamsBodyFromFile();
    void missingBodyDeviceFails();
    void idleTimeoutFiresForSilentServer_data();
    void idleTimeoutFiresForSilentServer();
    void slowDownloadThatProgressesDoesNotTimeOut();
    void slowUploadThatProgressesDoesNotTimeOut();
    void cancelBeforeSendingSendsNothing();
    void cancelInFlightIsNotATimeout_data();
    void cancelInFlightIsNotATimeout();
    void cancelDoesNotResumeTheSenderInsideCancel();
    void zeroIdleTimeoutMeansNone();
    void redirectsFollowedOnlyWhenAsked_data();
    void redirectsFollowedOnlyWhenAsked();
    void tlsNeedsTheTrustedAuthority();
    void refusedConnection();
    void droppedConnection_data();
    void droppedConnection();
    void serverClosingAfterAWholeReplyIsFine();
    void onlyWebAddressesAreRequested_data();
    void onlyWebAddressesAreRequested();
    void destroyingTheClientCancelsItsRequests();
    void tokenCallsBackOnceOnItsContextThread_data();
    void tokenCallsBackOnceOnItsContextThread();
    void partSizedBodiesGoOutWhole_data();
    void partSizedBodiesGoOutWhole();
    void partSizedBodyFailures_data();
    void partSizedBodyFailures();
    void keptUploadConnectionIsReusedOrReplaced_data();
    void keptUploadConnectionIsReusedOrReplaced();
    void destroyingTheClientCancelsAPartSizedUpload();
    void pathsArriveAsWritten_data();
    void pathsArriveAsWritten();
    void requestTargetsAreInOriginOrAbsoluteForm_data();
    void requestTargetsAreInOriginOrAbsoluteForm();
    void connectionCloseIsFinal_data();
    void connectionCloseIsFinal();
    void oversizedRepliesFail_data();
    void oversizedRepliesFail();
    void chunkedRepliesOnTheOwnConnection_data();
    void chunkedRepliesOnTheOwnConnection();
    void framingFaultsFailEveryRequest_data();
    void framingFaultsFailEveryRequest();
    void ownConnectionHeaders_data();
    void ownConnectionHeaders();
    void requestsSideBySideKeepTheirConnections();
    void deadlineEndsATricklingReply_data();
    void deadlineEndsATricklingReply();
    void defaultDeadlineFitsTheBody();
    void replySinkTakesTheBody_data();
    void replySinkTakesTheBody();
    void hostileRepliesFail_data();
    void hostileRepliesFail();
    void keptConnectionDroppedAfterTheRequest_data();
    void keptConnectionDroppedAfterTheRequest();
    void nothingIsReadPastABodilessReply_data();
    void nothingIsReadPastABodilessReply();
    void unsafeHeadersAreNeverSent_data();
    void unsafeHeadersAreNeverSent();
    void bodyMustMatchItsLength_data();
    void bodyMustMatchItsLength();
    void redirectRules_data();
    void redirectRules();
    void redirectToAnotherOriginDropsCredentials();
    void proxiesCarryEveryRequest_data();
    void proxiesCarryEveryRequest();
    void proxyVariablesChooseTheWay_data();
    void proxyVariablesChooseTheWay();
    void proxyFailuresNameTheProxy_data();
    void proxyFailuresNameTheProxy();
};

void tst_HttpClient::returnsReplyWithBodyAndHeaders_data() {
    QTest::addColumn<TestHttpServer::Mode>("mode");
    QTest::newRow("plain") << TestHttpServer::Mode::plain;
    QTest::newRow("tls") << TestHttpServer::Mode::tls;
}

void tst_HttpClient::returnsReplyWithBodyAndHeaders() {
    QFETCH(TestHttpServer::Mode, mode);
    TestHttpServer server(mode);
    QVERIFY(server.listen());
    server.route("GET", "/v1/items", [](const RecordedRequest&) {
        return TestReply::json(200, QJsonObject{{"id", 7}}).withHeader("X-Request-Id", "abc-123");
    });

    HttpClient client;
    client.setSslConfiguration(TestHttpServer::clientSslConfiguration());
    HttpRequest request = get(server.baseUrl(), "/v1/items?q=a%20b&n=2");
    request.headers = {{"Authorization", "Bearer token"}, {"X-First", "1"}, {"X-Second", "2"}};
    const Outcome outcome = run(client, request);

    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QVERIFY(outcome.response->isHttp);
    QCOMPARE(outcome.response->statusCode, 200);
    QCOMPARE(outcome.response->body, QByteArray(R"({"id":7})"));
    QCOMPARE(outcome.response->header("x-request-id"), QByteArray("abc-123"));
    QCOMPARE(outcome.response->header("content-type"), QByteArray("application/json"));
    QCOMPARE(outcome.response->url, request.url);

    QCOMPARE(server.requests().size(), 1);
    const RecordedRequest recorded = server.requests().constFirst();
    QCOMPARE(recorded.method, QByteArray("GET"));
    QCOMPARE(recorded.path, QStringLiteral("/v1/items"));
    QCOMPARE(recorded.rawQuery, QByteArray("q=a%20b&n=2"));
    QCOMPARE(recorded.query.queryItemValue("q", QUrl::FullyDecoded), QStringLiteral("a b"));
    QCOMPARE(recorded.header("authorization"), QByteArray("Bearer token"));
    QVERIFY(recorded.body.isEmpty());

    // Our headers leave in the order they were given.
    QList<QByteArray> ours;
    for (const auto& [name, value] : recorded.headers) {
        if (name.startsWith("X-"))
            ours.append(name);
    }
    QCOMPARE(ours, (QList<QByteArray>{"X-First", "X-Second"}));
}

void tst_HttpClient::returnsEveryStatusWithoutThrowing_data() {
    QTest::addColumn<int>("status");
    QTest::newRow("201") << 201;
    QTest::newRow("204") << 204;
    QTest::newRow("400") << 400;
    QTest::newRow("401") << 401;
    QTest::newRow("404") << 404;
    QTest::newRow("405") << 405;
    QTest::newRow("407") << 407;
    QTest::newRow("408") << 408;
    QTest::newRow("409") << 409;
    QTest::newRow("410") << 410;
    QTest::newRow("418") << 418;
    QTest::newRow("429") << 429;
    QTest::newRow("500") << 500;
    QTest::newRow("502") << 502;
    QTest::newRow("503") << 503;
    QTest::newRow("599") << 599;
}

void tst_HttpClient::returnsEveryStatusWithoutThrowing() {
    QFETCH(int, status);
    TestHttpServer server;
    QVERIFY(server.listen());
    const QByteArray body = status == 204 ? QByteArray() : QByteArray("{\"error\":\"nope\"}");
    server.route("*", "/thing", [&](const RecordedRequest&) { return TestReply::text(status, body); });

    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/thing");
    request.method = "DELETE";
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QCOMPARE(outcome.response->statusCode, status);
    QCOMPARE(outcome.response->body, body);
    QCOMPARE(server.requests().constFirst().method, QByteArray("DELETE"));
}

void tst_HttpClient::sendsBodyAsGiven_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("put") << QByteArray("PUT") << QByteArray("part bytes\x00\x01\xff", 13);
    QTest::newRow("post") << QByteArray("POST") << QByteArray("<Complete/>");
    QTest::newRow("post empty") << QByteArray("POST") << QByteArray();
    QTest::newRow("patch") << QByteArray("PATCH") << QByteArray("{}");
}

void tst_HttpClient::sendsBodyAsGiven() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route(method, "/upload", [](const RecordedRequest&) { return TestReply::text(200, "ok"); });

    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/upload");
    request.method = method;
    request.body = body;
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QCOMPARE(outcome.response->statusCode, 200);

    const RecordedRequest recorded = server.requests().constFirst();
    QCOMPARE(recorded.method, method);
    QCOMPARE(recorded.body, body);
    QCOMPARE(recorded.header("Content-Length"), QByteArray::number(body.size()));
    // Signed requests break when the client invents headers of its own.
    QVERIFY(!recorded.hasHeader("Content-Type"));
}

void tst_HttpClient::headReplyHasNoBody() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("HEAD", "/object", [](const RecordedRequest&) {
        return TestReply::text(200, QByteArray(4096, 'x')).withHeader("ETag", "\"e1\"");
    });

    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/object");
    request.method = "HEAD";
    request.idleTimeout = 10s;
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QCOMPARE(outcome.response->statusCode, 200);
    QCOMPARE(outcome.response->header("Content-Length"), QByteArray("4096"));
    QCOMPARE(outcome.response->header("ETag"), QByteArray("\"e1\""));
    QVERIFY(outcome.response->body.isEmpty());
}

void tst_HttpClient::streamsBodyFromFile() {
    QTemporaryFile file;
    QVERIFY(file.open());
    const QByteArray content = randomBytes(6 * 1024 * 1024 + 123);
    QCOMPARE(file.write(content), content.size());
    file.close();

    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("PUT", "/part", [](const RecordedRequest& request) {
        return TestReply::text(200, "").withHeader("ETag", QByteArray::number(request.body.size()));
    });

    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/part");
    request.method = "PUT";
    const QString path = file.fileName();
    request.bodyDevice = [path]() -> QIODevice* {
        auto* device = new QFile(path);
        device->open(QIODevice::ReadOnly);
        return device;
    };
    request.bodySize = content.size();
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QCOMPARE(outcome.response->header("ETag"), QByteArray::number(content.size()));
    const RecordedRequest recorded = server.requests().constFirst();
    QCOMPARE(recorded.header("Content-Length"), QByteArray::number(content.size()));
    QVERIFY(recorded.body == content);
}

void tst_HttpClient::missingBodyDeviceFails() {
    TestHttpServer server;
    QVERIFY(server.listen());
    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/part");
    request.method = "PUT";
    request.bodyDevice = []() -> QIODevice* {
        return new QFile(QStringLiteral("/nonexistent/segment.m4s"));
    };
    const Outcome outcome = run(client, request);
    QCOMPARE(outcome.failure, std::optional(TransportFailure::other));
    QVERIFY(server.requests().isEmpty());
}

void tst_HttpClient::idleTimeoutFiresForSilentServer_data() {
    QTest::addColumn<TestReply>("reply");
    QTest::newRow("never answers") << TestReply::silent();
    TestReply late = TestReply::text(200, "too late");
    late.delayMs = 3000;
    QTest::newRow("answers after the time-out") << late;
    TestReply stalls = TestReply::text(200, QByteArray(100000, 'b'));
    stalls.chunkSize = 1000;
    stalls.chunkIntervalMs = 3000;
    QTest::newRow("stalls in the body") << stalls;
}

void tst_HttpClient::idleTimeoutFiresForSilentServer() {
    QFETCH(TestReply, reply);
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", "/slow", [reply](const RecordedRequest&) { return reply; });

    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/slow");
    request.idleTimeout = 1s;
    const Outcome outcome = run(client, request);
    QCOMPARE(outcome.failure, std::optional(TransportFailure::timedOut));
    QCOMPARE(outcome.message,
             QStringLiteral("The connection stalled: nothing was sent or received for 1 s."));
    QVERIFY(!outcome.proxyFailure);
}

void tst_HttpClient::slowDownloadThatProgressesDoesNotTimeOut() {
    TestHttpServer server;
    QVERIFY(server.listen());
    const QByteArray body = randomBytes(40 * 1024);
    server.route("GET", "/trickle", [body](const RecordedRequest&) {
        TestReply reply = TestReply::text(200, body, "application/octet-stream");
        reply.chunkSize = 2 * 1024;
        reply.chunkIntervalMs = 150; // about 3 s in all
        return reply;
    });

    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/trickle");
    request.idleTimeout = 1200ms;
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QVERIFY(outcome.response->body == body);
}

void tst_HttpClient::slowUploadThatProgressesDoesNotTimeOut() {
    TestHttpServer server;
    // 64 KiB every 10 ms: each step the server reads lets the client put
    // more into the kernel, which is the progress it watches, so a step lies
    // two hundred times within the idle time-out while the throttled part
    // alone lasts over twice as long as it. The last 8 MiB, more than the
    // socket buffers of both ends hold, are read at once: what the client
    // has already handed to the kernel shows it no progress until the reply.
    server.setReadThrottle(64 * 1024, 10, 8 * 1024 * 1024);
    QVERIFY(server.listen());
    server.route("PUT", "/part", [](const RecordedRequest&) { return TestReply::text(200, "stored"); });

    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/part");
    request.method = "PUT";
    request.body = randomBytes(36 * 1024 * 1024);
    request.idleTimeout = 2s;
    QElapsedTimer took;
    took.start();
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QCOMPARE(outcome.response->body, QByteArray("stored"));
    QVERIFY(server.requests().constFirst().body == request.body);
    // Only an upload that outlasted its idle time-out shows that progress
    // restarts it; a loaded machine only makes it last longer.
    QVERIFY2(took.elapsed() > request.idleTimeout.count(),
             qPrintable(QStringLiteral("the upload took only %1 ms").arg(took.elapsed())));
}

void tst_HttpClient::cancelBeforeSendingSendsNothing() {
    TestHttpServer server;
    QVERIFY(server.listen());
    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/anything");
    CancellationToken copy = request.cancellation;
    copy.cancel();
    QVERIFY(request.cancellation.isCancelled());
    const Outcome outcome = run(client, request);
    QCOMPARE(outcome.failure, std::optional(TransportFailure::cancelled));
    QTest::qWait(50);
    QVERIFY(server.requests().isEmpty());
}

void tst_HttpClient::cancelInFlightIsNotATimeout_data() {
    QTest::addColumn<bool>("fromOtherThread");
    QTest::addColumn<bool>("uploading");
    QTest::newRow("waiting for reply") << false << false;
    QTest::newRow("waiting for reply, other thread") << true << false;
    QTest::newRow("while uploading") << false << true;
}

void tst_HttpClient::cancelInFlightIsNotATimeout() {
    QFETCH(bool, fromOtherThread);
    QFETCH(bool, uploading);
    TestHttpServer server;
    if (uploading)
        server.setReadThrottle(16 * 1024, 50);
    QVERIFY(server.listen());
    server.route("*", "/hang", [](const RecordedRequest&) { return TestReply::silent(); });

    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/hang");
    if (uploading) {
        request.method = "PUT";
        request.body = randomBytes(32 * 1024 * 1024);
    }
    // Longer than the cancellation takes, so only the cancellation can end it.
    request.idleTimeout = 30s;
    CancellationToken token = request.cancellation;
    std::thread canceller;
    if (fromOtherThread) {
        canceller = std::thread([token]() mutable {
            std::this_thread::sleep_for(300ms);
            token.cancel();
        });
    } else {
        QTimer::singleShot(300, [token]() mutable { token.cancel(); });
    }
    const Outcome outcome = run(client, request);
    if (canceller.joinable())
        canceller.join();
    QCOMPARE(outcome.failure, std::optional(TransportFailure::cancelled));
}

void tst_HttpClient::cancelDoesNotResumeTheSenderInsideCancel() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", "/hang", [](const RecordedRequest&) { return TestReply::silent(); });

    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/hang");
    request.idleTimeout = 30s;
    CancellationToken token = request.cancellation;
    bool ended = false;
    std::optional<bool> endedInsideCancel;
    QCoro::Task<void> task = sendAndNote(client, request, ended);
    QTimer::singleShot(200, [&]() mutable {
        token.cancel();
        endedInsideCancel = ended;
    });
    waitForTask(std::move(task));
    QVERIFY(ended);
    QCOMPARE(endedInsideCancel, std::optional(false));
}

void tst_HttpClient::zeroIdleTimeoutMeansNone() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", "/late", [](const RecordedRequest&) {
        TestReply reply = TestReply::text(200, QByteArray(20000, 'l'));
        reply.delayMs = 300;
        reply.chunkSize = 5000;
        reply.chunkIntervalMs = 50;
        return reply;
    });

    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/late");
    request.idleTimeout = 0ms;
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QCOMPARE(outcome.response->body.size(), 20000);
}

void tst_HttpClient::redirectsFollowedOnlyWhenAsked_data() {
    QTest::addColumn<bool>("follow");
    QTest::addColumn<int>("status");
    QTest::newRow("302 kept") << false << 302;
    QTest::newRow("307 kept") << false << 307;
    QTest::newRow("302 followed") << true << 302;
    QTest::newRow("307 followed") << true << 307;
}

void tst_HttpClient::redirectsFollowedOnlyWhenAsked() {
    QFETCH(bool, follow);
    QFETCH(int, status);
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", "/from", [status](const RecordedRequest&) {
        return TestReply::text(status, "moved").withHeader("Location", "/to");
    });
    server.route("GET", "/to", [](const RecordedRequest&) { return TestReply::text(200, "arrived"); });

    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/from");
    request.headers = {{"Authorization", "Bearer secret"}};
    request.followRedirects = follow;
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    if (follow) {
        QCOMPARE(outcome.response->statusCode, 200);
        QCOMPARE(outcome.response->body, QByteArray("arrived"));
        QCOMPARE(outcome.response->url, server.baseUrl().resolved(QUrl("/to")));
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests().constLast().path, QStringLiteral("/to"));
        // The same origin: the credentials stay.
        QCOMPARE(server.requests().constLast().header("Authorization"), QByteArray("Bearer secret"));
    } else {
        QCOMPARE(outcome.response->statusCode, status);
        QCOMPARE(outcome.response->header("Location"), QByteArray("/to"));
        QCOMPARE(outcome.response->body, QByteArray("moved"));
        QCOMPARE(server.requests().size(), 1);
    }
}

void tst_HttpClient::tlsNeedsTheTrustedAuthority() {
    TestHttpServer server(TestHttpServer::Mode::tls);
    QVERIFY(server.listen());
    QCOMPARE(server.baseUrl().scheme(), QStringLiteral("https"));
    server.route("GET", "/secure", [](const RecordedRequest&) { return TestReply::text(200, "sealed"); });

    HttpClient stranger; // the system's authorities only
    const Outcome refused = run(stranger, get(server.baseUrl(), "/secure"));
    QCOMPARE(refused.failure, std::optional(TransportFailure::tlsFailure));
    QVERIFY(server.requests().isEmpty());

    HttpClient trusting;
    trusting.setSslConfiguration(TestHttpServer::clientSslConfiguration());
    const Outcome accepted = run(trusting, get(server.baseUrl(), "/secure"));
    QVERIFY2(accepted.response, qPrintable(accepted.message));
    QCOMPARE(accepted.response->body, QByteArray("sealed"));

    // The certificate names 127.0.0.1 and localhost, nothing else.
    QUrl byName = server.baseUrl();
    byName.setHost(QStringLiteral("localhost"));
    const Outcome named = run(trusting, get(byName, "/secure"));
    QVERIFY2(named.response, qPrintable(named.message));
}

void tst_HttpClient::refusedConnection() {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();

    HttpClient client;
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    const Outcome outcome = run(client, request);
    QCOMPARE(outcome.failure, std::optional(TransportFailure::connectionRefused));
}

void tst_HttpClient::droppedConnection_data() {
    QTest::addColumn<TestReply>("reply");
    TestReply dropped;
    dropped.dropConnection = true;
    QTest::newRow("before the reply") << dropped;
    TestReply truncated = TestReply::text(200, QByteArray(10000, 'z'));
    truncated.dropAfterBodyBytes = 100;
    QTest::newRow("in the middle of the body") << truncated;
    TestReply truncatedError = TestReply::text(500, QByteArray(10000, 'e'));
    truncatedError.dropAfterBodyBytes = 10;
    QTest::newRow("in the middle of an error body") << truncatedError;
}

void tst_HttpClient::droppedConnection() {
    QFETCH(TestReply, reply);
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", "/drop", [reply](const RecordedRequest&) { return reply; });

    HttpClient client;
    const Outcome outcome = run(client, get(server.baseUrl(), "/drop"));
    QCOMPARE(outcome.failure, std::optional(TransportFailure::connectionLost));
}

void tst_HttpClient::serverClosingAfterAWholeReplyIsFine() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("POST", "/once", [](const RecordedRequest&) {
        return TestReply::text(201, "created").withHeader("Connection", "close");
    });

    HttpClient client;
    for (int i = 0; i < 2; ++i) {
        HttpRequest request = get(server.baseUrl(), "/once");
        request.method = "POST";
        const Outcome outcome = run(client, request);
        QVERIFY2(outcome.response, qPrintable(outcome.message));
        QCOMPARE(outcome.response->statusCode, 201);
        QCOMPARE(outcome.response->body, QByteArray("created"));
    }
    QCOMPARE(server.requests().size(), 2);
}

void tst_HttpClient::onlyWebAddressesAreRequested_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("data") << "data:text/plain,hello";
    QTest::newRow("file") << "file:///etc/hostname";
    QTest::newRow("ftp") << "ftp://127.0.0.1/x";
    QTest::newRow("no host") << "http:///x";
    QTest::newRow("user and password") << "http://user:secret@127.0.0.1:1/x";
}

// Every request takes the one path: what that path does not speak is refused
// before anything happens, never handed to another stack.
void tst_HttpClient::onlyWebAddressesAreRequested() {
    QFETCH(QString, address);
    HttpClient client;
    HttpRequest request;
    request.url = QUrl(address);
    const Outcome outcome = run(client, request);
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failure, std::optional(TransportFailure::other));
    QVERIFY(!outcome.message.contains(QLatin1String("secret")));
}

void tst_HttpClient::destroyingTheClientCancelsItsRequests() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("GET", "/hang", [](const RecordedRequest&) { return TestReply::silent(); });

    auto* client = new HttpClient;
    QCoro::Task<HttpResponse> task = client->send(get(server.baseUrl(), "/hang"));
    // A second sender checks that nobody is resumed inside the destructor.
    bool ended = false;
    std::optional<bool> endedInsideDelete;
    QCoro::Task<void> noted = sendAndNote(*client, get(server.baseUrl(), "/hang"), ended);
    QTimer::singleShot(200, [client, &ended, &endedInsideDelete] {
        delete client;
        endedInsideDelete = ended;
    });
    try {
        waitForTask(std::move(task));
        QFAIL("a request of a destroyed client completed");
    } catch (const TransportError& error) {
        QCOMPARE(error.failure(), TransportFailure::cancelled);
    }
    waitForTask(std::move(noted));
    QVERIFY(ended);
    QCOMPARE(endedInsideDelete, std::optional(false));
}

void tst_HttpClient::tokenCallsBackOnceOnItsContextThread_data() {
    QTest::addColumn<bool>("cancelFirst");
    QTest::addColumn<bool>("fromOtherThread");
    QTest::newRow("registered, then cancelled here") << false << false;
    QTest::newRow("registered, then cancelled elsewhere") << false << true;
    QTest::newRow("already cancelled here") << true << false;
    QTest::newRow("already cancelled elsewhere") << true << true;
}

void tst_HttpClient::tokenCallsBackOnceOnItsContextThread() {
    QFETCH(bool, cancelFirst);
    QFETCH(bool, fromOtherThread);
    CancellationToken token;
    const CancellationToken copy = token;
    QVERIFY(!copy.isCancelled());

    auto cancelTwice = [&token, fromOtherThread] {
        auto twice = [token]() mutable {
            token.cancel();
            token.cancel();
        };
        if (fromOtherThread)
            std::thread(twice).join();
        else
            twice();
    };

    QObject context;
    int calls = 0;
    QThread* calledOn = nullptr;
    auto callback = [&] {
        ++calls;
        calledOn = QThread::currentThread();
    };
    if (cancelFirst) {
        cancelTwice();
        copy.onCancelled(&context, callback);
        QCOMPARE(calls, 1); // at once, on this thread
    } else {
        copy.onCancelled(&context, callback);
        cancelTwice();
        QTRY_COMPARE(calls, 1);
    }
    QVERIFY(copy.isCancelled());
    QCOMPARE(calledOn, QThread::currentThread());
    QTest::qWait(20);
    QCOMPARE(calls, 1);

    // A context that is gone is never called.
    CancellationToken other;
    int orphanCalls = 0;
    {
        QObject shortLived;
        other.onCancelled(&shortLived, [&orphanCalls] { ++orphanCalls; });
    }
    other.cancel();
    QTest::qWait(20);
    QCOMPARE(orphanCalls, 0);
}

void tst_HttpClient::partSizedBodiesGoOutWhole_data() {
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("tls") << true;
}

void tst_HttpClient::partSizedBodiesGoOutWhole() {
    QFETCH(bool, tls);
    TestHttpServer server(tls ? TestHttpServer::Mode::tls : TestHttpServer::Mode::plain);
    QVERIFY(server.listen());
    int stored = 0;
    server.route("PUT", "/bucket/part", [&stored](const RecordedRequest&) {
        ++stored;
        return TestReply::text(200, "stored " + QByteArray::number(stored))
            .withHeader("ETag", "\"etag-" + QByteArray::number(stored) + "\"");
    });
    server.route("PUT", "/bucket/refused", [](const RecordedRequest&) {
        return TestReply::text(403, "<Error><Code>AccessDenied</Code></Error>", "application/xml");
    });

    HttpClient client;
    client.setSslConfiguration(TestHttpServer::clientSslConfiguration());
    // Several in a row, so a kept connection carries the later ones.
    for (int i = 1; i <= 3; ++i) {
        HttpRequest request =
            putPart(server.baseUrl(), QStringLiteral("/bucket/part?partNumber=%1&uploadId=a%2Fb").arg(i));
        request.headers = {{"x-amz-content-sha256", "abc"}, {"Authorization", "AWS4-HMAC-SHA256 x"}};
        const Outcome outcome = run(client, request);
        QVERIFY2(outcome.response, qPrintable(outcome.message));
        QVERIFY(outcome.response->isHttp);
        QCOMPARE(outcome.response->statusCode, 200);
        QCOMPARE(outcome.response->body, "stored " + QByteArray::number(i));
        QCOMPARE(outcome.response->header("etag"), "\"etag-" + QByteArray::number(i) + "\"");
        QCOMPARE(outcome.response->url, request.url);

        const RecordedRequest recorded = server.requests().constLast();
        QCOMPARE(recorded.method, QByteArray("PUT"));
        QCOMPARE(recorded.rawQuery, "partNumber=" + QByteArray::number(i) + "&uploadId=a%2Fb");
        QVERIFY(recorded.body == request.body);
        QCOMPARE(recorded.header("Content-Length"), QByteArray::number(request.body.size()));
        QCOMPARE(recorded.header("Host"), QStringLiteral("127.0.0.1:%1").arg(server.port()).toUtf8());
        QCOMPARE(recorded.header("x-amz-content-sha256"), QByteArray("abc"));
        QCOMPARE(recorded.header("Authorization"), QByteArray("AWS4-HMAC-SHA256 x"));
        QVERIFY(!recorded.hasHeader("Content-Type"));
    }
    // An error status is a reply like any other.
    const Outcome refused = run(client, putPart(server.baseUrl(), "/bucket/refused"));
    QVERIFY2(refused.response, qPrintable(refused.message));
    QCOMPARE(refused.response->statusCode, 403);
    QCOMPARE(refused.response->body, QByteArray("<Error><Code>AccessDenied</Code></Error>"));
}

void tst_HttpClient::partSizedBodyFailures_data() {
    QTest::addColumn<TestReply>("reply");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<TransportFailure>("failure");
    TestReply dropped;
    dropped.dropConnection = true;
    TestReply truncated = TestReply::text(500, QByteArray(10000, 'e'));
    truncated.dropAfterBodyBytes = 10;
    const TestReply fine = TestReply::text(200, "ok");
    QTest::newRow("server never answers") << TestReply::silent() << QString() << TransportFailure::timedOut;
    QTest::newRow("dropped before the reply") << dropped << QString() << TransportFailure::connectionLost;
    QTest::newRow("dropped in an error body") << truncated << QString() << TransportFailure::connectionLost;
    QTest::newRow("nobody listening")
        << fine << QStringLiteral("refused") << TransportFailure::connectionRefused;
    QTest::newRow("untrusted certificate")
        << fine << QStringLiteral("untrusted") << TransportFailure::tlsFailure;
    QTest::newRow("cancelled while uploading")
        << TestReply::silent() << QStringLiteral("cancel") << TransportFailure::cancelled;
}

void tst_HttpClient::partSizedBodyFailures() {
    QFETCH(TestReply, reply);
    QFETCH(QString, setup);
    QFETCH(TransportFailure, failure);
    TestHttpServer server(setup == QLatin1String("untrusted") ? TestHttpServer::Mode::tls
                                                              : TestHttpServer::Mode::plain);
    if (setup == QLatin1String("cancel"))
        server.setReadThrottle(16 * 1024, 50);
    QVERIFY(server.listen());
    server.route("PUT", "/part", [reply](const RecordedRequest&) { return reply; });
    QUrl base = server.baseUrl();
    if (setup == QLatin1String("refused")) {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        base.setPort(probe.serverPort());
        probe.close();
    }

    HttpClient client; // the system's authorities only
    HttpRequest request = putPart(base, "/part");
    // The silent server holds on until the client gives up; every other row
    // ends long before this generous time-out, however busy the machine.
    request.idleTimeout = failure == TransportFailure::timedOut ? 400ms : 30000ms;
    if (setup == QLatin1String("cancel")) {
        CancellationToken token = request.cancellation;
        QTimer::singleShot(300, [token]() mutable { token.cancel(); });
    }
    const Outcome outcome = run(client, request);
    QCOMPARE(outcome.failure, std::optional(failure));
    QVERIFY(!outcome.message.isEmpty());
}

void tst_HttpClient::keptUploadConnectionIsReusedOrReplaced_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("closeAfterReply");
    QTest::addColumn<int>("connections");
    QTest::newRow("kept open") << QByteArray("PUT") << false << 1;
    QTest::newRow("closed by the server while idle") << QByteArray("PUT") << true << 3;
    // Seen closed before anything is written: a POST is no more at risk than a PUT.
    QTest::newRow("closed while idle, then a POST") << QByteArray("POST") << true << 3;
}

void tst_HttpClient::keptUploadConnectionIsReusedOrReplaced() {
    QFETCH(QByteArray, method);
    QFETCH(bool, closeAfterReply);
    QFETCH(int, connections);
    CountingUploadServer server(closeAfterReply);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));

    HttpClient client;
    QList<QByteArray> sent;
    for (int i = 1; i <= 3; ++i) {
        HttpRequest request = putPart(base, QStringLiteral("/part%1").arg(i), 2 * 1024 * 1024 + i);
        request.method = method;
        sent.append(request.body);
        const Outcome outcome = run(client, request);
        QVERIFY2(outcome.response, qPrintable(outcome.message));
        QCOMPARE(outcome.response->statusCode, 200);
        QCOMPARE(outcome.response->header("ETag"), "\"e" + QByteArray::number(i) + "\"");
        // Lets the server's close reach the client before the next request.
        QTest::qWait(50);
    }
    QCOMPARE(server.bodies, sent);
    QCOMPARE(server.connections, connections);
}

void tst_HttpClient::destroyingTheClientCancelsAPartSizedUpload() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("PUT", "/hang", [](const RecordedRequest&) { return TestReply::silent(); });

    auto* client = new HttpClient;
    QCoro::Task<HttpResponse> task = client->send(putPart(server.baseUrl(), "/hang"));
    QTimer::singleShot(200, [client] { delete client; });
    try {
        waitForTask(std::move(task));
        QFAIL("an upload of a destroyed client completed");
    } catch (const TransportError& error) {
        QCOMPARE(error.failure(), TransportFailure::cancelled);
    }
}

void tst_HttpClient::pathsArriveAsWritten_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    const QList<QByteArray> paths{
        "/b/.hidden/x", "/b/a./.b/..c", "/b/a//b/", "/b/./x", "/b/x/../../y",
    };
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("HEAD"), QByteArray("PUT")}) {
        for (const QByteArray& path : paths)
            QTest::newRow((method + ' ' + path).constData()) << method << path;
    }
}

// A signed request is signed for its path: the client must get the path to
// the server as written, dot segments and all.
void tst_HttpClient::pathsArriveAsWritten() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    TestHttpServer server;
    QVERIFY(server.listen());
    server.routePrefix("*", "/", [](const RecordedRequest&) { return TestReply::text(200, "ok"); });
    HttpClient client;
    HttpRequest request;
    request.method = method;
    request.url = QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(server.port()) + path);
    if (method == "PUT")
        request.body = "small";
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QCOMPARE(outcome.response->statusCode, 200);
    QCOMPARE(outcome.response->body, method == "HEAD" ? QByteArray() : QByteArray("ok"));
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests().first().rawPath, path);
    QCOMPARE(server.requests().first().body, request.body);
}

void tst_HttpClient::requestTargetsAreInOriginOrAbsoluteForm_data() {
    QTest::addColumn<QByteArray>("rest"); // what follows "http://127.0.0.1:<port>"
    QTest::addColumn<bool>("proxied");
    QTest::addColumn<QByteArray>("target"); // the request line's target; "{origin}" stands for host:port
    for (const bool proxied : {false, true}) {
        const QByteArray prefix = proxied ? "http://{origin}" : "";
        const QByteArray path = proxied ? "through a proxy, " : "";
        QTest::newRow(path + "a query and no path")
            << QByteArray("?token=abc") << proxied << prefix + "/?token=abc";
        QTest::newRow(path + "nothing after the host") << QByteArray() << proxied << prefix + "/";
        QTest::newRow(path + "a fragment only") << QByteArray("#top") << proxied << prefix + "/";
        QTest::newRow(path + "the root and a query")
            << QByteArray("/?token=abc") << proxied << prefix + "/?token=abc";
        QTest::newRow(path + "an empty query") << QByteArray("?") << proxied << prefix + "/?";
    }
}

// An address with a query and no path, as a webhook field accepts it, asks
// for the root: a strict server refuses a request line whose target starts
// with "?".
void tst_HttpClient::requestTargetsAreInOriginOrAbsoluteForm() {
    QFETCH(QByteArray, rest);
    QFETCH(bool, proxied);
    QFETCH(QByteArray, target);
    RawHttpServer server(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), false);
    QVERIFY(server.listen());
    TestProxyServer proxy;
    QVERIFY(proxy.listen());
    HttpClient client;
    client.setProxyResolver([&](const QNetworkProxyQuery&) {
        return ProxyRoute{{proxied ? proxy.proxy() : QNetworkProxy(QNetworkProxy::NoProxy)}, QString()};
    });
    const QByteArray origin = "127.0.0.1:" + QByteArray::number(server.serverPort());
    HttpRequest request;
    request.url = QUrl::fromEncoded("http://" + origin + rest);
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QCOMPARE(server.exchanges().size(), 1);
    if (proxied) {
        QCOMPARE(proxy.asked().size(), 1);
        QCOMPARE(proxy.asked().constFirst().requestLine,
                 "GET " + target.replace("{origin}", origin) + " HTTP/1.1");
        QVERIFY(server.exchanges().constFirst().target.startsWith('/'));
    } else {
        QCOMPARE(server.exchanges().constFirst().target, target);
    }
}

void tst_HttpClient::connectionCloseIsFinal_data() {
    QTest::addColumn<QByteArray>("head"); // the status line and the headers before the length
    QTest::addColumn<bool>("reused");     // whether the next request goes on the same connection
    QTest::newRow("close, then keep-alive")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\nConnection: keep-alive\r\n") << false;
    QTest::newRow("keep-alive and close in one header")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive, close\r\n") << false;
    QTest::newRow("close in capitals") << QByteArray("HTTP/1.1 200 OK\r\nConnection: Close\r\n") << false;
    QTest::newRow("HTTP/1.0, keep-alive, then close")
        << QByteArray("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nConnection: close\r\n") << false;
    QTest::newRow("HTTP/1.0 without keep-alive") << QByteArray("HTTP/1.0 200 OK\r\n") << false;
    QTest::newRow("HTTP/1.0 with keep-alive")
        << QByteArray("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n") << true;
    QTest::newRow("HTTP/1.1 without the header") << QByteArray("HTTP/1.1 200 OK\r\n") << true;
    QTest::newRow("an option that only looks like close")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: x-closer\r\n") << true;
}

// A server that said it closes the connection is taken at its word, whatever
// header follows: a request sent on that connection could be lost unanswered.
void tst_HttpClient::connectionCloseIsFinal() {
    QFETCH(QByteArray, head);
    QFETCH(bool, reused);
    // The server keeps the socket open: only the headers tell the client.
    RawHttpServer server(head + "Content-Length: 2\r\n\r\nok", false);
    QVERIFY(server.listen());
    HttpClient client;
    for (const char* path : {"/first", "/second"}) {
        const Outcome outcome =
            run(client, get(server.url(QString::fromLatin1(path)), QString::fromLatin1(path)));
        QVERIFY2(outcome.response, qPrintable(outcome.message));
        QCOMPARE(outcome.response->body, QByteArray("ok"));
    }
    QCOMPARE(server.connections(), reused ? 1 : 2);
}

void tst_HttpClient::oversizedRepliesFail_data() {
    QTest::addColumn<bool>("direct");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<bool>("accepted");
    const QByteArray body(1024, 'b');
    const QByteArray over(1025, 'o');
    QByteArray chunkedExact = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    QByteArray chunkedOver = chunkedExact;
    for (int i = 0; i < 4; ++i)
        chunkedExact += "100\r\n" + QByteArray(256, 'c') + "\r\n";
    chunkedExact += "0\r\n\r\n";
    for (int i = 0; i < 4; ++i)
        chunkedOver += "100\r\n" + QByteArray(256, 'c') + "\r\n";
    chunkedOver += "1\r\nx\r\n0\r\n\r\n";
    const QByteArray lengthExact = "HTTP/1.1 200 OK\r\nContent-Length: 1024\r\n\r\n" + body;
    const QByteArray lengthOver = "HTTP/1.1 200 OK\r\nContent-Length: 1025\r\n\r\n" + over;
    const QByteArray untilCloseExact = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    const QByteArray untilCloseOver = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over;
    // An error status is capped like any other reply.
    const QByteArray errorOver = "HTTP/1.1 500 Oops\r\nContent-Length: 1025\r\n\r\n" + over;
    for (const bool direct : {false, true}) {
        const QByteArray path = direct ? "part, " : "following redirects, ";
        QTest::newRow(path + "length at the cap") << direct << lengthExact << false << true;
        QTest::newRow(path + "length past the cap") << direct << lengthOver << false << false;
        QTest::newRow(path + "chunks at the cap") << direct << chunkedExact << false << true;
        QTest::newRow(path + "chunks past the cap") << direct << chunkedOver << false << false;
        QTest::newRow(path + "until close at the cap") << direct << untilCloseExact << true << true;
        QTest::newRow(path + "until close past the cap") << direct << untilCloseOver << true << false;
        QTest::newRow(path + "error status past the cap") << direct << errorOver << false << false;
    }
    // A chunk size at the edge of 64-bit arithmetic is refused, not computed with.
    QTest::newRow("part, chunk of 0x7fffffffffffffff")
        << true << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\nabc")
        << true << false;
    QTest::newRow("part, chunk of 0xffffffffffffffff")
        << true << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nabc")
        << true << false;
}

// Each reply is capped at what its request accepts, a part's or a redirected
// GET's alike; a reply over the cap is a clear failure.
void tst_HttpClient::oversizedRepliesFail() {
    QFETCH(bool, direct);
    QFETCH(QByteArray, reply);
    QFETCH(bool, closeAfter);
    QFETCH(bool, accepted);
    RawHttpServer server(reply, closeAfter);
    QVERIFY(server.listen());
    HttpClient client;
    HttpRequest request =
        direct ? putPart(server.url("/x"), "/x", 1024 * 1024 + 5) : get(server.url("/x"), "/x");
    request.followRedirects = !direct;
    request.maxReplyBytes = 1024;
    const Outcome outcome = run(client, request);
    if (accepted) {
        QVERIFY2(outcome.response, qPrintable(outcome.message));
        QCOMPARE(outcome.response->body.size(), 1024);
    } else {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.failure, std::optional(TransportFailure::other));
        QCOMPARE(outcome.message,
                 QStringLiteral("The server's reply was larger than the 1 KiB this request accepts."));
    }
}

void tst_HttpClient::chunkedRepliesOnTheOwnConnection_data() {
    QTest::addColumn<QByteArray>("chunks"); // what follows the headers
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<QByteArray>("body"); // empty: malformed
    const QByteArray many = "3\r\nabc\r\n1;name=value\r\nd\r\n0003\r\nefg\r\nA\r\n0123456789\r\n0\r\n\r\n";
    const QByteArray manyBody = "abcdefg0123456789";
    QTest::newRow("at once") << many << 0 << manyBody;
    QTest::newRow("a byte at a time") << many << 1 << manyBody;
    QTest::newRow("three bytes at a time") << many << 3 << manyBody;
    QTest::newRow("trailers") << QByteArray("2\r\nok\r\n0\r\nX-Check: 1\r\nX-More: 2\r\n\r\n") << 1
                              << QByteArray("ok");
    QTest::newRow("size not hex") << QByteArray("zz\r\nabc\r\n0\r\n\r\n") << 0 << QByteArray();
    QTest::newRow("size missing") << QByteArray("\r\nabc\r\n0\r\n\r\n") << 0 << QByteArray();
    QTest::newRow("negative size") << QByteArray("-1\r\nabc\r\n0\r\n\r\n") << 0 << QByteArray();
    QTest::newRow("data longer than its size") << QByteArray("3\r\nabcd\r\n0\r\n\r\n") << 0 << QByteArray();
    QTest::newRow("data longer, a byte at a time")
        << QByteArray("3\r\nabcd\r\n0\r\n\r\n") << 1 << QByteArray();
    QTest::newRow("endless size line") << QByteArray(8192, '0') << 0 << QByteArray();
    QTest::newRow("endless trailers") << "0\r\n" + QByteArray(70000, 't') << 0 << QByteArray();
}

// The client's own connection reads chunked replies as they arrive, in any
// pieces; a malformed one is an error, never a body.
void tst_HttpClient::chunkedRepliesOnTheOwnConnection() {
    QFETCH(QByteArray, chunks);
    QFETCH(int, pieceSize);
    QFETCH(QByteArray, body);
    RawHttpServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, true, pieceSize);
    QVERIFY(server.listen());
    HttpClient client;
    const Outcome outcome = run(client, putPart(server.url("/x"), "/x", 1024 * 1024 + 5));
    if (!body.isEmpty()) {
        QVERIFY2(outcome.response, qPrintable(outcome.message));
        QCOMPARE(outcome.response->body, body);
    } else {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.failure, std::optional(TransportFailure::other));
        QCOMPARE(outcome.message, QStringLiteral("The server sent a malformed chunked reply."));
    }
}

void tst_HttpClient::framingFaultsFailEveryRequest_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("reply"); // what follows the status line
    QTest::addColumn<QByteArray>("body");  // empty: the request fails
    QTest::addColumn<QString>("failure");
    const QString malformed = QStringLiteral("The server sent a malformed chunked reply.");
    const QString cutOff = QStringLiteral("The connection closed before the whole reply arrived.");
    const QByteArray chunked = "Transfer-Encoding: chunked\r\n\r\n";
    // A meeting file or listing fetched, a key checked, a JSON call answered.
    for (const char* method : {"GET", "POST", "DELETE"}) {
        const QByteArray name = QByteArray(method) + ", ";
        QTest::newRow(name + "whole") << QByteArray(method) << chunked + "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
                                      << QByteArray("abcde") << QString();
        QTest::newRow(name + "bad chunk size") << QByteArray(method) << chunked + "3x\r\nabc\r\n0\r\n\r\n"
                                               << QByteArray() << malformed;
        QTest::newRow(name + "chunk without its line end")
            << QByteArray(method) << chunked + "3\r\nabc0\r\n\r\n"
            << QByteArray() << malformed;
        QTest::newRow(name + "short chunk, then closed")
            << QByteArray(method) << chunked + "a\r\nabc" << QByteArray() << cutOff;
        QTest::newRow(name + "closed before the last chunk") << QByteArray(method) << chunked + "3\r\nabc\r\n"
                                                             << QByteArray() << cutOff;
        QTest::newRow(name + "short length, then closed")
            << QByteArray(method) << QByteArray("Content-Length: 10\r\n\r\nabc") << QByteArray() << cutOff;
    }
}

// However small the request, a reply whose framing is faulty or cut off is a
// failure, never a shorter body: a meeting file or listing read short would
// pass for a whole one.
void tst_HttpClient::framingFaultsFailEveryRequest() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    RawHttpServer server("HTTP/1.1 200 OK\r\n" + reply, true);
    QVERIFY(server.listen());
    HttpClient client;
    HttpRequest request = get(server.url("/meetings/m/meeting.json"), "/meetings/m/meeting.json");
    request.method = method;
    request.idleTimeout = 10s;
    if (method == "POST")
        request.body = R"({"model":"m"})";
    const Outcome outcome = run(client, request);
    if (!body.isEmpty()) {
        QVERIFY2(outcome.response, qPrintable(outcome.message));
        QCOMPARE(outcome.response->statusCode, 200);
        QCOMPARE(outcome.response->body, body);
        return;
    }
    QVERIFY2(!outcome.response, outcome.response ? outcome.response->body.constData() : "");
    QCOMPARE(outcome.message, failure);
    QCOMPARE(outcome.failure,
             std::optional(failure == QStringLiteral("The server sent a malformed chunked reply.")
                               ? TransportFailure::other
                               : TransportFailure::connectionLost));
}

void tst_HttpClient::ownConnectionHeaders_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("agent"); // the caller's; empty: none
    QTest::addColumn<bool>("length");      // whether a Content-Length goes out
    QTest::newRow("GET") << QByteArray("GET") << QByteArray() << false;
    QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray() << false;
    QTest::newRow("POST without a body") << QByteArray("POST") << QByteArray() << true;
    QTest::newRow("the caller's agent") << QByteArray("GET") << QByteArray("Checker/2") << false;
}

// A bodiless request names no length (a server may read one as a body to
// wait for), and every request names an agent, the caller's when it gave one.
void tst_HttpClient::ownConnectionHeaders() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, agent);
    QFETCH(bool, length);
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route(method, "/x", [](const RecordedRequest&) { return TestReply::text(200, "ok"); });
    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/x");
    request.method = method;
    if (!agent.isEmpty())
        request.headers = {{"User-Agent", agent}};
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    const RecordedRequest recorded = server.requests().constFirst();
    QCOMPARE(recorded.hasHeader("Content-Length"), length);
    if (length)
        QCOMPARE(recorded.header("Content-Length"), QByteArray("0"));
    QCOMPARE(recorded.header("User-Agent"), agent.isEmpty() ? QByteArray("Murlane") : agent);
    int agents = 0;
    for (const auto& [name, value] : recorded.headers)
        agents += name.compare("User-Agent", Qt::CaseInsensitive) == 0 ? 1 : 0;
    QCOMPARE(agents, 1);
}

// Requests that run side by side each open a connection; all of them are
// kept for the next round, which opens none.
void tst_HttpClient::requestsSideBySideKeepTheirConnections() {
    CountingUploadServer server(false);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QUrl base(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()));
    HttpClient client;
    for (int round = 0; round < 3; ++round) {
        std::vector<QCoro::Task<HttpResponse>> running;
        for (int i = 0; i < 3; ++i)
            running.push_back(client.send(get(base, QStringLiteral("/meetings/%1").arg(i))));
        for (QCoro::Task<HttpResponse>& task : running)
            QCOMPARE(waitForTask(std::move(task)).statusCode, 200);
    }
    QCOMPARE(server.bodies.size(), 9);
    QCOMPARE(server.connections, 3);
}

void tst_HttpClient::deadlineEndsATricklingReply_data() {
    QTest::addColumn<bool>("direct");
    QTest::newRow("GET") << false;
    QTest::newRow("part") << true;
}

// A server that sends a byte now and then never lets the idle time-out fire;
// the overall deadline still ends the request.
void tst_HttpClient::deadlineEndsATricklingReply() {
    QFETCH(bool, direct);
    TestHttpServer server;
    QVERIFY(server.listen());
    TestReply trickle = TestReply::text(200, QByteArray(100000, 't'));
    trickle.chunkSize = 1;
    trickle.chunkIntervalMs = 50;
    server.route("*", "/slow", [trickle](const RecordedRequest&) { return trickle; });
    HttpClient client;
    HttpRequest request =
        direct ? putPart(server.baseUrl(), "/slow", 1024 * 1024 + 5) : get(server.baseUrl(), "/slow");
    request.idleTimeout = 30s;
    request.deadline = 1500ms;
    const Outcome outcome = run(client, request);
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failure, std::optional(TransportFailure::timedOut));
    QCOMPARE(outcome.message, QStringLiteral("The request took longer than 2 s and was stopped."));
}

void tst_HttpClient::defaultDeadlineFitsTheBody() {
    HttpRequest small;
    QCOMPARE(effectiveDeadline(small), std::chrono::milliseconds(10min));
    HttpRequest large;
    large.body = QByteArray(64 * 1024 * 100, 'x');
    QCOMPARE(effectiveDeadline(large), std::chrono::milliseconds(10min + 100s));
    HttpRequest streamed;
    streamed.bodyDevice = [] {
        return nullptr;
    };
    streamed.bodySize = 64 * 1024 * 3600;
    QCOMPARE(effectiveDeadline(streamed), std::chrono::milliseconds(70min));
    streamed.bodySize = -1; // the device's size, known once it is open
    QCOMPARE(effectiveDeadline(streamed, 64 * 1024 * 60), std::chrono::milliseconds(11min));
    HttpRequest none;
    none.deadline = 0ms;
    QCOMPARE(effectiveDeadline(none), 0ms);
}

void tst_HttpClient::replySinkTakesTheBody_data() {
    QTest::addColumn<bool>("direct");
    QTest::addColumn<QByteArray>("reply"); // what follows the status line
    QTest::addColumn<bool>("refuse");      // whether the sink refuses the first piece
    QTest::addColumn<QString>("failure");  // empty: the body arrives whole
    const QByteArray chunked = "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    const QByteArray length = "Content-Length: 5\r\n\r\nabcde";
    const QString refused = QStringLiteral("The reply body could not be stored.");
    for (const bool direct : {false, true}) {
        const QByteArray path = direct ? "part, " : "following redirects, ";
        QTest::newRow(path + "chunked") << direct << chunked << false << QString();
        QTest::newRow(path + "length") << direct << length << false << QString();
        QTest::newRow(path + "refused") << direct << length << true << refused;
    }
    QTest::newRow("part, bad chunk size")
        << true << QByteArray("Transfer-Encoding: chunked\r\n\r\n3x\r\nabc\r\n0\r\n\r\n") << false
        << QStringLiteral("The server sent a malformed chunked reply.");
    QTest::newRow("part, cut off") << true << QByteArray("Content-Length: 10\r\n\r\nabc") << false
                                   << QStringLiteral("The connection closed before the whole reply arrived.");
}

// A body handed to the caller's sink as it arrives is never held in the reply,
// and a reply that is faulty or refused by the sink still fails.
void tst_HttpClient::replySinkTakesTheBody() {
    QFETCH(bool, direct);
    QFETCH(QByteArray, reply);
    QFETCH(bool, refuse);
    QFETCH(QString, failure);
    RawHttpServer server("HTTP/1.1 200 OK\r\n" + reply, true);
    QVERIFY(server.listen());
    HttpClient client;
    HttpRequest request = get(server.url("/recording.mp4"), "/recording.mp4");
    request.followRedirects = !direct;
    QByteArray sunk;
    QList<int> statuses;
    request.replySink = [&](const HttpResponse& head, QByteArrayView piece) {
        statuses.append(head.statusCode);
        sunk += piece.toByteArray();
        return !refuse;
    };
    const Outcome outcome = run(client, request);
    if (!failure.isEmpty()) {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.message, failure);
        // A refusing sink hears of nothing more.
        if (refuse)
            QCOMPARE(statuses.size(), 1);
        return;
    }
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QVERIFY(!statuses.isEmpty());
    QCOMPARE(statuses, QList<int>(statuses.size(), 200));
    QCOMPARE(outcome.response->statusCode, 200);
    QCOMPARE(outcome.response->body, QByteArray());
    QCOMPARE(sunk, QByteArray("abcde"));
}

void tst_HttpClient::hostileRepliesFail_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("follow"); // whether the request follows redirects
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("body"); // what a well-formed reply carries
    QTest::addColumn<QString>("failure"); // empty: the reply is taken
    const QString malformedChunks = QStringLiteral("The server sent a malformed chunked reply.");
    const QString badStatus = QStringLiteral("The server sent a reply with an invalid status line.");
    const QString badHeader = QStringLiteral("The server sent a malformed reply header.");
    const QString bodiless = QStringLiteral("The server sent a body with a reply that carries none.");
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const bool follow : {false, true}) {
        const QByteArray path = follow ? "following redirects, " : "";
        QTest::newRow(path + "bad chunk size")
            << QByteArray("GET") << follow << chunked + "3x\r\nabc\r\n0\r\n\r\n"
            << QByteArray() << malformedChunks;
        QTest::newRow(path + "chunk without its line end")
            << QByteArray("GET") << follow << chunked + "3\r\nabc0\r\n\r\n"
            << QByteArray() << malformedChunks;
        QTest::newRow(path + "two different lengths")
            << QByteArray("GET") << follow
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 3\r\n\r\nhello")
            << QByteArray() << QStringLiteral("The server sent two different Content-Lengths.");
        QTest::newRow(path + "status 1000")
            << QByteArray("GET") << follow << QByteArray("HTTP/1.1 1000 OK\r\nContent-Length: 2\r\n\r\nok")
            << QByteArray() << badStatus;
    }
    QTest::newRow("the same length twice")
        << QByteArray("GET") << false
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello")
        << QByteArray("hello") << QString();
    QTest::newRow("a length with a sign")
        << QByteArray("GET") << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello")
        << QByteArray() << QStringLiteral("The server sent an invalid Content-Length.");
    QTest::newRow("status 99") << QByteArray("GET") << false
                               << QByteArray("HTTP/1.1 099 Odd\r\nContent-Length: 2\r\n\r\nok")
                               << QByteArray() << badStatus;
    QTest::newRow("status 600") << QByteArray("GET") << false
                                << QByteArray("HTTP/1.1 600 Odd\r\nContent-Length: 2\r\n\r\nok")
                                << QByteArray() << badStatus;
    QTest::newRow("status 599") << QByteArray("GET") << false
                                << QByteArray("HTTP/1.1 599 Odd\r\nContent-Length: 2\r\n\r\nok")
                                << QByteArray("ok") << QString();
    QTest::newRow("status of two digits")
        << QByteArray("GET") << false << QByteArray("HTTP/1.1 20 OK\r\nContent-Length: 2\r\n\r\nok")
        << QByteArray() << badStatus;
    QTest::newRow("not HTTP") << QByteArray("GET") << false << QByteArray("SSH-2.0-OpenSSH\r\n\r\n")
                              << QByteArray()
                              << QStringLiteral("The server sent something other than an HTTP reply.");
    QTest::newRow("switching protocols")
        << QByteArray("GET") << false << QByteArray("HTTP/1.1 101 Switching Protocols\r\n\r\nabc")
        << QByteArray()
        << QStringLiteral("The server switched to another protocol, which was not asked for.");
    QTest::newRow("interim reply first")
        << QByteArray("POST") << false
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")
        << QByteArray("ok") << QString();
    QTest::newRow("space before the colon")
        << QByteArray("GET") << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length : 3\r\n\r\nabcdef")
        << QByteArray() << badHeader;
    QTest::newRow("folded header line")
        << QByteArray("GET") << false
        << QByteArray("HTTP/1.1 200 OK\r\nX-Note: a\r\n b\r\nContent-Length: 2\r\n\r\nok") << QByteArray()
        << badHeader;
    QTest::newRow("line without a colon")
        << QByteArray("GET") << false << QByteArray("HTTP/1.1 200 OK\r\nhello\r\nContent-Length: 2\r\n\r\nok")
        << QByteArray() << badHeader;
    QTest::newRow("unknown transfer coding")
        << QByteArray("GET") << false << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nabc")
        << QByteArray()
        << QStringLiteral("The server sent a reply in a transfer coding this client does not read.");
    QTest::newRow("chunked twice")
        << QByteArray("GET") << false
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\n")
        << QByteArray()
        << QStringLiteral("The server sent a reply in a transfer coding this client does not read.");
    QTest::newRow("chunks beside a length")
        << QByteArray("GET") << false
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\n")
        << QByteArray("abc") << QString();
    QTest::newRow("body after a 204")
        << QByteArray("DELETE") << false
        << QByteArray("HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL")
        << QByteArray() << bodiless;
    QTest::newRow("body after a 304")
        << QByteArray("GET") << false
        << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL")
        << QByteArray() << bodiless;
    const QString bareLineFeeds =
        QStringLiteral("The server ended the lines of its reply with LF alone, without "
                       "CR; HTTP needs CR LF.");
    QTest::newRow("bare line feeds") << QByteArray("GET") << false
                                     << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok") << QByteArray()
                                     << bareLineFeeds;
    QTest::newRow("one bare line feed among CR LF")
        << QByteArray("GET") << false
        << QByteArray("HTTP/1.1 200 OK\r\nX-Note: a\nContent-Length: 2\r\n\r\nok") << QByteArray()
        << bareLineFeeds;
    QTest::newRow("bare line feeds after an interim reply")
        << QByteArray("POST") << false
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\nContent-Length: 2\n\nok")
        << QByteArray() << bareLineFeeds;
    QTest::newRow("a line feed in the body")
        << QByteArray("GET") << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\nb")
        << QByteArray("a\nb") << QString();
    QTest::newRow("body after a HEAD reply")
        << QByteArray("HEAD") << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL")
        << QByteArray() << bodiless;
}

// Whatever the request and whether it follows redirects, a reply that breaks
// the protocol fails the request with a clear reason and is never read as a
// (shorter, longer or borrowed) body.
void tst_HttpClient::hostileRepliesFail() {
    QFETCH(QByteArray, method);
    QFETCH(bool, follow);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    RawHttpServer server(reply, false);
    QVERIFY(server.listen());
    HttpClient client;
    HttpRequest request = get(server.url("/x"), "/x");
    request.method = method;
    request.followRedirects = follow;
    request.idleTimeout = 30s;
    if (method == "POST")
        request.body = "{}";
    const Outcome outcome = run(client, request);
    if (failure.isEmpty()) {
        QVERIFY2(outcome.response, qPrintable(outcome.message));
        QCOMPARE(outcome.response->body, body);
        return;
    }
    QVERIFY2(!outcome.response, outcome.response ? outcome.response->body.constData() : "");
    QCOMPARE(outcome.failure, std::optional(TransportFailure::other));
    QCOMPARE(outcome.message, failure);
}

void tst_HttpClient::keptConnectionDroppedAfterTheRequest_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<bool>("sentAgain");
    QTest::newRow("GET") << QByteArray("GET") << true;
    QTest::newRow("HEAD") << QByteArray("HEAD") << true;
    QTest::newRow("PUT") << QByteArray("PUT") << true;
    QTest::newRow("DELETE") << QByteArray("DELETE") << true;
    QTest::newRow("POST") << QByteArray("POST") << false;
    QTest::newRow("PATCH") << QByteArray("PATCH") << false;
}

// A server that reads a request on a kept connection and closes it without
// a word may have acted on it: only a request that may arrive twice is sent
// again on a fresh connection. A transcript request, a notes request or a
// completed upload is not made twice behind the caller's back.
void tst_HttpClient::keptConnectionDroppedAfterTheRequest() {
    QFETCH(QByteArray, method);
    QFETCH(bool, sentAgain);
    RawHttpServer server([](const RawExchange& exchange) {
        // The second request on the first connection is read, then dropped.
        if (exchange.connection == 1 && exchange.onConnection == 2)
            return RawAnswer::drop();
        return RawAnswer::reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" +
                                QByteArray(exchange.method == "HEAD" ? "" : "ok"));
    });
    QVERIFY(server.listen());
    HttpClient client;
    HttpRequest first = get(server.url("/first"), "/first");
    QVERIFY(run(client, first).response);
    HttpRequest second = get(server.url("/second"), "/second");
    second.method = method;
    second.body = method == "GET" || method == "HEAD" || method == "DELETE" ? QByteArray() : "{\"n\":2}";
    const Outcome outcome = run(client, second);
    int arrivals = 0;
    for (const RawExchange& exchange : server.exchanges())
        arrivals += exchange.target == "/second" ? 1 : 0;
    if (sentAgain) {
        QVERIFY2(outcome.response, qPrintable(outcome.message));
        QCOMPARE(outcome.response->statusCode, 200);
        QCOMPARE(arrivals, 2);
        QCOMPARE(server.connections(), 2);
    } else {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.failure, std::optional(TransportFailure::connectionLost));
        QCOMPARE(arrivals, 1);
        QCOMPARE(server.connections(), 1);
    }
}

void tst_HttpClient::nothingIsReadPastABodilessReply_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n");
    QTest::newRow("204") << QByteArray("DELETE") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n");
    QTest::newRow("304") << QByteArray("GET") << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n");
}

// A server that follows a reply without a body by a reply of its own, a
// moment later and unasked, never gets it read as the answer to the next
// request: however the bytes and the next request cross, no request follows
// on that connection.
void tst_HttpClient::nothingIsReadPastABodilessReply() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, reply);
    RawHttpServer server([reply](const RawExchange& exchange) {
        if (exchange.target == "/next")
            return RawAnswer::reply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ngood");
        return RawAnswer::reply(reply);
    });
    QVERIFY(server.listen());
    HttpClient client;
    HttpRequest first = get(server.url("/object"), "/object");
    first.method = method;
    const Outcome bodiless = run(client, first);
    QVERIFY2(bodiless.response, qPrintable(bodiless.message));
    QVERIFY(bodiless.response->body.isEmpty());
    server.sendUnasked(1, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nEVIL");
    const Outcome next = run(client, get(server.url("/next"), "/next"));
    QVERIFY2(next.response, qPrintable(next.message));
    QCOMPARE(next.response->body, QByteArray("good"));
    QCOMPARE(server.connections(), 2);
}

void tst_HttpClient::unsafeHeadersAreNeverSent_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("failure");
    const QString breaks = QStringLiteral("The request header \"%1\" holds a line break or another control "
                                          "character; nothing was sent.");
    QTest::newRow("CR LF in a value") << QByteArray("Authorization") << QByteArray("Bearer k\r\nX-Admin: 1")
                                      << breaks.arg(QLatin1String("Authorization"));
    QTest::newRow("bare LF in a value") << QByteArray("Authorization") << QByteArray("Bearer k\nX-Admin: 1")
                                        << breaks.arg(QLatin1String("Authorization"));
    QTest::newRow("bare CR in a value")
        << QByteArray("X-Key") << QByteArray("k\r") << breaks.arg(QLatin1String("X-Key"));
    QTest::newRow("NUL in a value") << QByteArray("X-Key") << QByteArray("k\0ey", 4)
                                    << breaks.arg(QLatin1String("X-Key"));
    QTest::newRow("escape in a value")
        << QByteArray("X-Key") << QByteArray("k\x1b[2J") << breaks.arg(QLatin1String("X-Key"));
    // A key pasted with a Unicode line break reaches a header as its UTF-8.
    QTest::newRow("line separator in a value")
        << QByteArray("Authorization") << QStringLiteral("Bearer k\u2028X-Admin: 1").toUtf8()
        << breaks.arg(QLatin1String("Authorization"));
    QTest::newRow("paragraph separator in a value")
        << QByteArray("X-Key") << QStringLiteral("k\u2029").toUtf8() << breaks.arg(QLatin1String("X-Key"));
    QTest::newRow("NEL in a value") << QByteArray("X-Key") << QStringLiteral("k\u0085ey").toUtf8()
                                    << breaks.arg(QLatin1String("X-Key"));
    QTest::newRow("CR LF in a name") << QByteArray("X-A\r\nX-B") << QByteArray("1")
                                     << QStringLiteral(
                                            "The request header name \"X-A\\x0d\\x0aX-B\" is not valid; "
                                            "nothing was sent.");
    QTest::newRow("colon in a name") << QByteArray("X-A: b") << QByteArray("1")
                                     << QStringLiteral(
                                            "The request header name \"X-A: b\" is not valid; nothing "
                                            "was sent.");
    QTest::newRow("empty name") << QByteArray() << QByteArray("1")
                                << QStringLiteral(
                                       "The request header name \"\" is not valid; nothing was sent.");
}

// A header that would end its line early is refused before a connection is
// even opened, with a reason that names the header but never shows its
// value: it may be a key.
void tst_HttpClient::unsafeHeadersAreNeverSent() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, value);
    QFETCH(QString, failure);
    RawHttpServer server(QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    QVERIFY(server.listen());
    HttpClient client;
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
        HttpRequest request = get(server.url("/x"), "/x");
        request.method = method;
        request.followRedirects = method == "GET";
        request.headers = {{"X-Before", "1"}, {name, value}};
        const Outcome outcome = run(client, request);
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.failure, std::optional(TransportFailure::other));
        QCOMPARE(outcome.message, failure);
    }
    QCOMPARE(server.connections(), 0);
}

void tst_HttpClient::bodyMustMatchItsLength_data() {
    QTest::addColumn<QByteArray>("length");   // the caller's Content-Length; empty: none
    QTest::addColumn<qint64>("declaredSize"); // of a streamed body; -1: the file's
    QTest::addColumn<qint64>("fileSize");     // -1: an in-memory body of 5 bytes
    QTest::addColumn<QString>("failure");
    const QString mismatch =
        QStringLiteral("The request's Content-Length does not match its body; nothing was sent.");
    QTest::newRow("given and right") << QByteArray("5") << qint64(-1) << qint64(-1) << QString();
    QTest::newRow("given too short") << QByteArray("3") << qint64(-1) << qint64(-1) << mismatch;
    QTest::newRow("given too long") << QByteArray("9") << qint64(-1) << qint64(-1) << mismatch;
    QTest::newRow("streamed, the file's size") << QByteArray() << qint64(-1) << qint64(70000) << QString();
    QTest::newRow("streamed, file shorter than declared")
        << QByteArray() << qint64(80000) << qint64(70000)
        << QStringLiteral("The request body could not be read to its end.");
}

// The server reads exactly the body announced: a length that lies about it
// would leave the server waiting or read the rest as another request.
void tst_HttpClient::bodyMustMatchItsLength() {
    QFETCH(QByteArray, length);
    QFETCH(qint64, declaredSize);
    QFETCH(qint64, fileSize);
    QFETCH(QString, failure);
    TestHttpServer server;
    QVERIFY(server.listen());
    server.route("PUT", "/part", [](const RecordedRequest&) { return TestReply::text(200, "ok"); });
    QTemporaryFile file;
    QVERIFY(file.open());
    HttpClient client;
    HttpRequest request = get(server.baseUrl(), "/part");
    request.method = "PUT";
    request.idleTimeout = 30s;
    if (fileSize < 0) {
        request.body = "hello";
    } else {
        QCOMPARE(file.write(randomBytes(fileSize)), fileSize);
        file.close();
        request.bodyDevice = fileBody(file.fileName());
        request.bodySize = declaredSize;
    }
    if (!length.isEmpty())
        request.headers = {{"Content-Length", length}};
    const Outcome outcome = run(client, request);
    if (failure.isEmpty()) {
        QVERIFY2(outcome.response, qPrintable(outcome.message));
        QCOMPARE(server.requests().constFirst().body.size(), fileSize < 0 ? 5 : fileSize);
        return;
    }
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.failure, std::optional(TransportFailure::other));
    QCOMPARE(outcome.message, failure);
    QVERIFY(server.requests().isEmpty());
}

void tst_HttpClient::redirectRules_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("location");   // "{http}": the plain server's address
    QTest::addColumn<QByteArray>("arrived"); // the method that reached /to; empty: the request fails
    QTest::addColumn<QString>("failure");
    QTest::newRow("303 after a POST") << QByteArray("POST") << 303 << "/to" << QByteArray("GET") << QString();
    QTest::newRow("302 after a POST") << QByteArray("POST") << 302 << "/to" << QByteArray("GET") << QString();
    QTest::newRow("307 after a POST")
        << QByteArray("POST") << 307 << "/to" << QByteArray("POST") << QString();
    QTest::newRow("308 after a PUT") << QByteArray("PUT") << 308 << "/to" << QByteArray("PUT") << QString();
    QTest::newRow("303 after a HEAD")
        << QByteArray("HEAD") << 303 << "/to" << QByteArray("HEAD") << QString();
    QTest::newRow("from https to http")
        << QByteArray("GET") << 302 << "{http}/to" << QByteArray()
        << QStringLiteral("The server redirected the request from a secure address to an insecure one.");
    QTest::newRow("to another scheme")
        << QByteArray("GET") << 302 << "ftp://127.0.0.1/to" << QByteArray()
        << QStringLiteral("The server redirected the request to an address that cannot be followed.");
    QTest::newRow("round and round") << QByteArray("GET") << 302 << "/from" << QByteArray()
                                     << QStringLiteral(
                                            "The server redirected the request more than 5 times.");
}

// Redirects are followed only to where they may lead, a bounded number of
// times, changing the method as browsers do.
void tst_HttpClient::redirectRules() {
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    QFETCH(QString, location);
    QFETCH(QByteArray, arrived);
    QFETCH(QString, failure);
    TestHttpServer secure(TestHttpServer::Mode::tls);
    TestHttpServer plain;
    QVERIFY(secure.listen());
    QVERIFY(plain.listen());
    location.replace(QLatin1String("{http}"), plain.baseUrl().toString());
    secure.route("*", "/from", [status, location](const RecordedRequest&) {
        return TestReply::text(status, "moved").withHeader("Location", location.toUtf8());
    });
    secure.route("*", "/to", [](const RecordedRequest&) { return TestReply::text(200, "arrived"); });
    plain.route("*", "/to", [](const RecordedRequest&) { return TestReply::text(200, "insecure"); });
    HttpClient client;
    client.setSslConfiguration(TestHttpServer::clientSslConfiguration());
    HttpRequest request = get(secure.baseUrl(), "/from");
    request.method = method;
    request.body = method == "GET" || method == "HEAD" ? QByteArray() : QByteArray("payload");
    request.followRedirects = true;
    const Outcome outcome = run(client, request);
    if (!failure.isEmpty()) {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.message, failure);
        QVERIFY(plain.requests().isEmpty());
        if (location == QLatin1String("/from"))
            QCOMPARE(secure.requests().size(), HttpRequest::maxRedirects + 1);
        return;
    }
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QCOMPARE(outcome.response->statusCode, 200);
    QCOMPARE(outcome.response->url, secure.baseUrl().resolved(QUrl("/to")));
    const RecordedRequest to = secure.requests().constLast();
    QCOMPARE(to.path, QStringLiteral("/to"));
    QCOMPARE(to.method, arrived);
    QCOMPARE(to.body, arrived == "GET" || arrived == "HEAD" ? QByteArray() : QByteArray("payload"));
}

// A key meant for one server never goes to another it redirects to.
void tst_HttpClient::redirectToAnotherOriginDropsCredentials() {
    TestHttpServer first;
    TestHttpServer second;
    QVERIFY(first.listen());
    QVERIFY(second.listen());
    first.route("GET", "/from", [&second](const RecordedRequest&) {
        return TestReply::text(302, "").withHeader("Location", second.baseUrl().toString().toUtf8() + "/to");
    });
    second.route("GET", "/to", [](const RecordedRequest&) { return TestReply::text(200, "arrived"); });
    HttpClient client;
    HttpRequest request = get(first.baseUrl(), "/from");
    request.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "session=1"}, {"Accept", "*/*"}};
    request.followRedirects = true;
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QCOMPARE(outcome.response->body, QByteArray("arrived"));
    const RecordedRequest arrived = second.requests().constFirst();
    QVERIFY(!arrived.hasHeader("Authorization"));
    QVERIFY(!arrived.hasHeader("Cookie"));
    QCOMPARE(arrived.header("Accept"), QByteArray("*/*"));
    QCOMPARE(arrived.header("Host"), QStringLiteral("127.0.0.1:%1").arg(second.port()).toUtf8());
}

void tst_HttpClient::proxiesCarryEveryRequest_data() {
    QTest::addColumn<TestHttpServer::Mode>("mode");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<QByteArray>("asked"); // the proxy's request line; "{origin}" stands for host:port
    QTest::newRow("http") << TestHttpServer::Mode::plain << QString() << false
                          << QByteArray("PUT http://{origin}/bucket/a%20b?partNumber=1 HTTP/1.1");
    QTest::newRow("http, signed in to the proxy")
        << TestHttpServer::Mode::plain << QStringLiteral("ana") << false
        << QByteArray("PUT http://{origin}/bucket/a%20b?partNumber=1 HTTP/1.1");
    QTest::newRow("http, streamed body")
        << TestHttpServer::Mode::plain << QString() << true
        << QByteArray("PUT http://{origin}/bucket/a%20b?partNumber=1 HTTP/1.1");
    QTest::newRow("https") << TestHttpServer::Mode::tls << QString() << false
                           << QByteArray("CONNECT {origin} HTTP/1.1");
    QTest::newRow("https, streamed body")
        << TestHttpServer::Mode::tls << QString() << true << QByteArray("CONNECT {origin} HTTP/1.1");
}

// Where the system names a proxy, every request goes through it: a plain one
// with the whole address as its target, an https one through a tunnel in
// which the origin's certificate is still checked.
void tst_HttpClient::proxiesCarryEveryRequest() {
    QFETCH(TestHttpServer::Mode, mode);
    QFETCH(QString, user);
    QFETCH(bool, streamed);
    QFETCH(QByteArray, asked);
    TestHttpServer server(mode);
    QVERIFY(server.listen());
    server.route("PUT", "/bucket/a b", [](const RecordedRequest& request) {
        return TestReply::text(200, "stored " + QByteArray::number(request.body.size()));
    });
    TestProxyServer proxy;
    QVERIFY(proxy.listen());
    HttpClient client;
    client.setSslConfiguration(TestHttpServer::clientSslConfiguration());
    QList<QUrl> queried;
    client.setProxyResolver([&](const QNetworkProxyQuery& query) {
        queried.append(query.url());
        return ProxyRoute{{proxy.proxy(user, QStringLiteral("p4ss"))}, QString()};
    });
    const QByteArray content = randomBytes(200000);
    QTemporaryFile file;
    QVERIFY(file.open());
    QCOMPARE(file.write(content), content.size());
    file.close();
    for (int i = 0; i < 2; ++i) {
        HttpRequest request = get(server.baseUrl(), "/bucket/a%20b?partNumber=1");
        request.method = "PUT";
        if (streamed)
            request.bodyDevice = fileBody(file.fileName());
        else
            request.body = content;
        const Outcome outcome = run(client, request);
        QVERIFY2(outcome.response, qPrintable(outcome.message));
        QCOMPARE(outcome.response->body, "stored " + QByteArray::number(content.size()));
    }
    const QByteArray origin = "127.0.0.1:" + QByteArray::number(server.port());
    QVERIFY(!proxy.asked().isEmpty());
    QCOMPARE(proxy.asked().constFirst().requestLine, asked.replace("{origin}", origin));
    if (!user.isEmpty())
        QCOMPARE(proxy.asked().constFirst().authorization, "Basic " + QByteArray("ana:p4ss").toBase64());
    // The proxy's own header never reaches the origin; the origin reads its
    // usual request, the body whole.
    QCOMPARE(server.requests().size(), 2);
    for (const RecordedRequest& arrived : server.requests()) {
        QCOMPARE(arrived.rawPath, QByteArray("/bucket/a%20b"));
        QVERIFY(!arrived.hasHeader("Proxy-Authorization"));
        QVERIFY(arrived.body == content);
    }
    // One connection to the proxy carries both: the proxy is asked once.
    QCOMPARE(queried.size(), 1);
}

void tst_HttpClient::proxyVariablesChooseTheWay_data() {
    QTest::addColumn<QByteArray>("proxy");  // all_proxy, "{proxy}" standing for the test proxy's host:port
    QTest::addColumn<QByteArray>("bypass"); // no_proxy
    QTest::addColumn<TestHttpServer::Mode>("mode");
    QTest::addColumn<QString>("host");
    // What the proxy was asked, "{port}" standing for the origin's port;
    // "{resolved}" for an address found here; empty: the proxy was passed by.
    QTest::addColumn<QByteArray>("asked");
    const auto plain = TestHttpServer::Mode::plain;
    const auto tls = TestHttpServer::Mode::tls;
    const QString address = QStringLiteral("127.0.0.1");
    const QString name = QStringLiteral("localhost");
    QTest::newRow("http") << QByteArray("http://{proxy}") << QByteArray() << plain << address
                          << QByteArray("GET http://127.0.0.1:{port}/x HTTP/1.1");
    QTest::newRow("http, to https") << QByteArray("http://{proxy}") << QByteArray() << tls << address
                                    << QByteArray("CONNECT 127.0.0.1:{port} HTTP/1.1");
    QTest::newRow("socks5") << QByteArray("socks5://{proxy}") << QByteArray() << plain << address
                            << QByteArray("SOCKS5 CONNECT 127.0.0.1:{port}");
    QTest::newRow("socks5, to https") << QByteArray("socks5://{proxy}") << QByteArray() << tls << address
                                      << QByteArray("SOCKS5 CONNECT 127.0.0.1:{port}");
    QTest::newRow("socks5 resolves a name here") << QByteArray("socks5://{proxy}") << QByteArray() << plain
                                                 << name << QByteArray("SOCKS5 CONNECT {resolved}:{port}");
    QTest::newRow("socks5h leaves a name to the proxy")
        << QByteArray("socks5h://{proxy}") << QByteArray() << plain << name
        << QByteArray("SOCKS5 CONNECT localhost:{port}");
    QTest::newRow("socks5h, to https") << QByteArray("socks5h://{proxy}") << QByteArray() << tls << name
                                       << QByteArray("SOCKS5 CONNECT localhost:{port}");
    QTest::newRow("the host in no_proxy")
        << QByteArray("socks5://{proxy}") << QByteArray("example.com, 127.0.0.1") << plain << address
        << QByteArray();
}

// A client made as the program makes it reads the variables of its process:
// all_proxy alone sends every request through an http or SOCKS5 proxy, with
// the name resolved here or by the proxy as the scheme says.
void tst_HttpClient::proxyVariablesChooseTheWay() {
    QFETCH(QByteArray, proxy);
    QFETCH(QByteArray, bypass);
    QFETCH(TestHttpServer::Mode, mode);
    QFETCH(QString, host);
    QFETCH(QByteArray, asked);
    TestHttpServer server(mode);
    QVERIFY(server.listen());
    server.route("GET", "/x", [](const RecordedRequest&) { return TestReply::text(200, "ok"); });
    TestProxyServer proxyServer;
    QVERIFY(proxyServer.listen());
    const QByteArray names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    QList<QPair<QByteArray, std::optional<QByteArray>>> saved;
    for (const QByteArray& variable : names) {
        saved.append({variable, qEnvironmentVariableIsSet(variable.constData())
                                    ? std::optional<QByteArray>(qgetenv(variable.constData()))
                                    : std::nullopt});
        qunsetenv(variable.constData());
    }
    const auto restore = qScopeGuard([&saved] {
        for (const auto& [variable, value] : saved) {
            if (value)
                qputenv(variable.constData(), *value);
            else
                qunsetenv(variable.constData());
        }
    });
    qputenv("all_proxy",
            proxy.replace("{proxy}", "127.0.0.1:" + QByteArray::number(proxyServer.serverPort())));
    if (!bypass.isEmpty())
        qputenv("no_proxy", bypass);
    HttpClient client;
    client.setSslConfiguration(TestHttpServer::clientSslConfiguration());
    HttpRequest request;
    request.url = QUrl(QStringLiteral("%1://%2:%3/x")
                           .arg(mode == TestHttpServer::Mode::tls ? "https" : "http", host)
                           .arg(server.port()));
    const Outcome outcome = run(client, request);
    QVERIFY2(outcome.response, qPrintable(outcome.message));
    QCOMPARE(outcome.response->body, QByteArray("ok"));
    QCOMPARE(proxyServer.asked().size(), asked.isEmpty() ? 0 : 1);
    if (asked.isEmpty())
        return;
    const QByteArray line = proxyServer.asked().constFirst().requestLine;
    asked.replace("{port}", QByteArray::number(server.port()));
    if (asked.contains("{resolved}")) {
        QVERIFY2(line.startsWith("SOCKS5 CONNECT ") && !line.contains("localhost"), line.constData());
        QVERIFY(line.endsWith(':' + QByteArray::number(server.port())));
    } else {
        QCOMPARE(line, asked);
    }
}

void tst_HttpClient::proxyFailuresNameTheProxy_data() {
    // Where the proxy was set: a variable, or "desktop" for the desktop's settings.
    QTest::addColumn<QString>("setBy");
    QTest::addColumn<QString>("proxyAddress");           // "{proxy}" standing for its host:port
    QTest::addColumn<TestProxyServer::Manner>("manner"); // of a proxy that listens
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QString>("address"); // "{origin}" standing for a loopback host:port
    QTest::addColumn<TransportFailure>("failure");
    QTest::addColumn<bool>("proxyFailure");
    QTest::addColumn<QString>("message"); // "{proxy}" and "{origin}" as above
    using M = TestProxyServer::Manner;
    using F = TransportFailure;
    const QString plain = QStringLiteral("http://{origin}/x");
    const QString secure = QStringLiteral("https://{origin}/x");
    const QString refused =
        QStringLiteral("Could not reach the proxy {proxy} (from %1): connection refused.");
    QTest::newRow("http_proxy not listening") << "http_proxy"
                                              << "http://{proxy}" << M::serve << false << plain
                                              << F::connectionRefused << true << refused.arg("http_proxy");
    QTest::newRow("https_proxy not listening") << "https_proxy"
                                               << "http://{proxy}" << M::serve << false << secure
                                               << F::connectionRefused << true << refused.arg("https_proxy");
    QTest::newRow("a SOCKS5 all_proxy not listening")
        << "all_proxy"
        << "socks5://{proxy}" << M::serve << false << plain << F::connectionRefused << true
        << refused.arg("all_proxy");
    QTest::newRow("the desktop's proxy not listening")
        << "desktop"
        << "http://{proxy}" << M::serve << false << plain << F::connectionRefused << true
        << refused.arg("the desktop's proxy settings");
    const QString silent =
        QStringLiteral("The proxy {proxy} (from %1) did not open the way to {origin} within 1 s.");
    QTest::newRow("a SOCKS5 proxy silent after accepting")
        << "all_proxy"
        << "socks5://{proxy}" << M::silent << true << plain << F::timedOut << true << silent.arg("all_proxy");
    QTest::newRow("a SOCKS5 proxy silent, to https") << "all_proxy"
                                                     << "socks5h://{proxy}" << M::silent << true << secure
                                                     << F::timedOut << true << silent.arg("all_proxy");
    QTest::newRow("an HTTP proxy silent to CONNECT") << "https_proxy"
                                                     << "http://{proxy}" << M::silent << true << secure
                                                     << F::timedOut << true << silent.arg("https_proxy");
    const QString hungUp = QStringLiteral(
        "The proxy {proxy} (from %1) closed the connection before it opened the way to {origin}.");
    QTest::newRow("a SOCKS5 proxy hanging up") << "all_proxy"
                                               << "socks5://{proxy}" << M::hangUp << true << plain
                                               << F::connectionLost << true << hungUp.arg("all_proxy");
    QTest::newRow("an HTTP proxy hanging up on CONNECT")
        << "https_proxy"
        << "http://{proxy}" << M::hangUp << true << secure << F::connectionLost << true
        << hungUp.arg("https_proxy");
    // The test proxy goes nowhere but to this machine.
    QTest::newRow("a SOCKS5 proxy refusing an address")
        << "all_proxy"
        << "socks5://{proxy}" << M::serve << true << "http://192.0.2.1/x" << F::other << true
        << "The proxy {proxy} (from all_proxy) refused to open the way to 192.0.2.1:80.";
    QTest::newRow("a name the SOCKS5 proxy cannot find")
        << "all_proxy"
        << "socks5h://{proxy}" << M::serve << true << "http://example.com/x" << F::hostNotFound << false
        << "Could not reach example.com:80 through the proxy {proxy} (from all_proxy): host not found.";
}

// A proxy that cannot be reached, or that does not open the way to the
// server, is named in the message with where it was set, and one that says
// nothing ends the request at its handshake deadline, not its idle timeout.
// What the proxy reports of the server blames the server.
void tst_HttpClient::proxyFailuresNameTheProxy() {
    QFETCH(QString, setBy);
    QFETCH(QString, proxyAddress);
    QFETCH(TestProxyServer::Manner, manner);
    QFETCH(bool, listening);
    QFETCH(QString, address);
    QFETCH(TransportFailure, failure);
    QFETCH(bool, proxyFailure);
    QFETCH(QString, message);
    TestProxyServer proxy;
    QVERIFY(proxy.listen());
    proxy.setManner(manner);
    const quint16 proxyPort = listening ? proxy.serverPort() : closedLoopbackPort();
    const quint16 originPort = closedLoopbackPort();
    QVERIFY(proxyPort != 0 && originPort != 0);
    const QString proxyAt = QStringLiteral("127.0.0.1:%1").arg(proxyPort);
    const QString origin = QStringLiteral("127.0.0.1:%1").arg(originPort);
    proxyAddress.replace(QLatin1String("{proxy}"), proxyAt);
    HttpClient client;
    client.setSslConfiguration(TestHttpServer::clientSslConfiguration());
    client.setProxyResolver([&](const QNetworkProxyQuery& query) {
        if (setBy == QLatin1String("desktop"))
            return ProxyRoute{
                {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxyPort)},
                QStringLiteral("the desktop's proxy settings")};
        QProcessEnvironment environment;
        environment.insert(setBy, proxyAddress);
        return *proxiesFromEnvironment(query.url(), environment);
    });
    HttpRequest request;
    request.url = QUrl(address.replace(QLatin1String("{origin}"), origin));
    request.proxyHandshakeTimeout = 1s;
    const Outcome outcome = run(client, request);
    QCOMPARE(outcome.failure, std::optional(failure));
    QCOMPARE(outcome.message,
             message.replace(QLatin1String("{proxy}"), proxyAt).replace(QLatin1String("{origin}"), origin));
    QCOMPARE(outcome.proxyFailure, proxyFailure);
}

MURLANE_TEST_GUILESS_MAIN(tst_HttpClient)
#include "tst_HttpClient.moc"
