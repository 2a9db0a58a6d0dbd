/*
 * Runs one set of upload, retry, failure, cancellation, delete and link scenarios against two
 * MediaStreamingTransport implementations, one talking to an S3 test server and one to a double of
 * the managed cloud. A data row names the implementation, backend() builds the matching Backend,
 * and the test drives its transport while asking the Backend what the server stored, how many
 * requests came in and how many uploads are still open. Faults are queued on the server before the
 * call that is to meet them. The S3 server is shared by the rows and must be started first; the
 * managed double is made afresh with its backend.
 */
#include "ErrorText.h"
#include "ManagedCloudDouble.h"
#include "ManualRetryTiming.h"
#include "S3TestServer.h"
#include "WaitForTask.h"

#include "SuiteMain.h"
#include "cloud/managed/ManagedMediaStreamingTransport.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/r2/R2ServiceError.h"
#include "model/MurlaneError.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <memory>

using namespace murlane;

namespace {

constexpr qint64 partSize = 5 * 1024 * 1024; // what the upload session cuts, and R2's minimum

// The same seed gives the same bytes, so a failed comparison can be repeated. The size must be a
// multiple of 4: the fill counts 32-bit words, and a remainder would stay uninitialized.
QByteArray randomBytes(qint64 size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// One backend with its server, behind the few questions the shared table asks.
class Backend {
public:
    virtual ~Backend() = default;
    virtual MediaStreamingTransport& transport() = 0;
    // Go by the return value: for a missing key one implementation leaves *bytes alone and the
    // other empties it.
    virtual bool storedBytes(const QString& key, QByteArray* bytes) = 0;
    virtual int openUploadCount() = 0;
    // The next n requests of an operation fail with this status (a server error document or JSON error).
    virtual void failNext(const QString& op, int status, int count) = 0;
    virtual void dropNext(const QString& op) = 0;
    // Counts what reached the server, failed and dropped attempts included, so it shows how often
    // an operation was really tried.
    virtual int requestCount(const QString& op) = 0;

    // These three sit in the base class because the derived constructors hand them to their
    // transport: base members are built before it and destroyed after it, so the pointer to http
    // stays valid for the transport's whole life.
    std::shared_ptr<ManualRetryTiming> clock = std::make_shared<ManualRetryTiming>();
    CancellationToken cancellation;
    HttpClient http;
};

// Borrows the test class's S3 server. Two of these must not be alive at once, because constructing
// the second resets the server under the first.
class OwnR2Backend : public Backend {
public:
    explicit OwnR2Backend(S3TestServer& server)
        : m_server(server)
        , m_transport(
              R2RequestSigner(QStringLiteral("0123456789abcdef0123456789abcdef"),
                              QLatin1String(S3TestServer::bucket), QLatin1String(S3TestServer::accessKeyID),
                              QLatin1String(S3TestServer::secretAccessKey),
                              R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), server.port()}),
              TransportEnvironment{&http, clock->timing(), cancellation}) {
        // The server outlives the backend and the tests compare absolute counts: without the
        // reset, requests of an earlier row would be added in.
        m_server.reset();
    }
    MediaStreamingTransport& transport() override { return m_transport; }
    bool storedBytes(const QString& key, QByteArray* bytes) override {
        // rclone cat of a missing key prints nothing and succeeds: ask the server whether it exists.
        if (!m_server.objects().contains(key))
            return false;
        bool ok = false;
        *bytes = m_server.readWithRclone(key, &ok);
        return ok;
    }
    int openUploadCount() override { return int(m_server.openUploads().size()); }
    void failNext(const QString& op, int status, int count) override {
        // One queued fault answers one request: a count of 6 queues six, and the seventh request
        // is served normally.
        QList<QJsonObject> faults;
        for (int i = 0; i < count; ++i)
            faults.append(
                QJsonObject{{"status", status}, {"code", "InternalError"}, {"message", "injected"}});
        m_server.addFaults(op, faults);
    }
    void dropNext(const QString& op) override { m_server.addFault(op, QJsonObject{{"drop", true}}); }
    int requestCount(const QString& op) override {
        const QString s3 = op == QLatin1String("delete") ? QStringLiteral("delete") : op;
        return int(m_server.requests(s3).size());
    }

private:
    S3TestServer& m_server;
    OwnR2MediaStreamingTransport m_transport;
};

// Owns its server double, so a new backend starts with nothing stored or counted and needs no
// reset.
class ManagedBackend : public Backend {
public:
    // The comma expression makes the double listen before its base URL is read. This relies on
    // m_double being declared ahead of m_transport, since members are built in order of
    // declaration.
    ManagedBackend()
        : m_transport((m_double.listen(), m_double.baseUrl()), QLatin1String(ManagedCloudDouble::token),
                      TransportEnvironment{&http, clock->timing(), cancellation}) {
        // The transport already holds the pointer to http at this point; setting the configuration
        // now is early enough because the tests send their requests later.
        http.setSslConfiguration(TestHttpServer::clientSslConfiguration());
    }
    MediaStreamingTransport& transport() override { return m_transport; }
    bool storedBytes(const QString& key, QByteArray* bytes) override {
        *bytes = m_double.objects.value(key);
        return m_double.objects.contains(key);
    }
    int openUploadCount() override { return int(m_double.openUploads().size()); }
    void failNext(const QString& op, int status, int count) override {
        QList<TestReply> replies;
        for (int i = 0; i < count; ++i)
            replies.append(TestReply::json(status, QJsonObject{{"error", "injected"}}));
        m_double.addFaults(op, replies);
    }
    void dropNext(const QString& op) override {
        TestReply drop;
        drop.dropConnection = true;
        m_double.addFaults(op, {drop});
    }
    int requestCount(const QString& op) override { return m_double.requestCount(op); }
    ManagedCloudDouble& cloud() { return m_double; }

private:
    ManagedCloudDouble m_double;
    ManagedMediaStreamingTransport m_transport;
};

} // namespace

// QTest runs the private slots as tests and calls a slot's _data twin first to get its rows. The
// helpers above the slots section are not run as tests.
class TestMediaStreamingTransport : public QObject {
    Q_OBJECT

    S3TestServer m_s3;

    // Gives a row its own transport, clock and cancellation token. A name other than ownR2 gives
    // the managed backend, so a misspelt row name would quietly test that one.
    std::unique_ptr<Backend> backend(const QString& name) {
        if (name == QLatin1String("ownR2"))
            return std::make_unique<OwnR2Backend>(m_s3);
        return std::make_unique<ManagedBackend>();
    }

    void backends() {
        QTest::addColumn<QString>("name");
        QTest::newRow("own R2") << "ownR2";
        QTest::newRow("managed") << "managed";
    }

private Q_SLOTS:
    // QTest calls this once before the first test and runs no test if it fails, so without the S3
    // server the managed rows do not run either.
    void initTestCase() { QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText())); }

    void uploadRoundTrip_data() { backends(); }
    void uploadRoundTrip() {
        QFETCH(QString, name);
        auto b = backend(name);
        const QUuid meeting = QUuid::createUuid();
        MediaStreamingTransport& transport = b->transport();
        // A plain wait is enough: beginUpload is not retried, as the begin rows of
        // failuresReachTheCaller show, so there is no retry wait to drive.
        const MediaMultipartUpload upload = waitForTask(
            transport.beginUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        // The handle must carry what was asked for, since the later calls get their meeting, kind
        // and backend from it alone.
        QVERIFY(!upload.uploadID.isEmpty());
        QCOMPARE(upload.meetingID, meeting);
        QCOMPARE(upload.kind, MeetingMediaKind::screen);
        QCOMPARE(upload.contentType, QStringLiteral("video/mp4"));
        QCOMPARE(upload.backend, name == QLatin1String("ownR2") ? MediaStreamingBackend::ownR2
                                                                : MediaStreamingBackend::managed);
        QVERIFY(!upload.storageScope.isEmpty());

        // Two full parts and a short tail: 5242880 + 5242880 + 4096 = 10489856 bytes. The seeds
        // differ, so parts swapped or stored twice would show in the comparison.
        const QByteArray first = randomBytes(partSize, 1);
        const QByteArray second = randomBytes(partSize, 2);
        const QByteArray tail = randomBytes(4096, 3);
        QList<MediaUploadedPart> parts;
        parts.append(b->clock->run(transport.uploadPart(first, 1, upload)));
        parts.append(b->clock->run(transport.uploadPart(second, 2, upload)));
        parts.append(b->clock->run(transport.uploadPart(tail, 3, upload)));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(parts.at(i).partNumber, i + 1);
            QVERIFY(!parts.at(i).etag.isEmpty());
        }
        const QString key = b->clock->run(transport.completeUpload(upload, parts));
        QVERIFY(!key.isEmpty());
        // The own R2 layout is fixed: the lowercase id without braces, then recording.mp4 for
        // screen video. For the managed backend it is enough that the returned key finds the
        // object.
        if (name == QLatin1String("ownR2"))
            QCOMPARE(key, QStringLiteral("meetings/") + meeting.toString(QUuid::WithoutBraces).toLower() +
                              QStringLiteral("/recording.mp4"));
        QByteArray stored;
        QVERIFY(b->storedBytes(key, &stored));
        QCOMPARE(stored.size(), first.size() + second.size() + tail.size());
        QVERIFY(stored == first + second + tail);
        QCOMPARE(b->openUploadCount(), 0);
    }

    // R2 keeps only uploads whose parts but the last have one size: never send any other.
    void unequalPartsAreNeverCompleted_data() { backends(); }
    // Part 2 is 4 bytes longer than part 1 and both reach the minimum size, so just the inequality
    // can cause the refusal. The 16-byte part 3 is allowed because it is the last.
    void unequalPartsAreNeverCompleted() {
        QFETCH(QString, name);
        auto b = backend(name);
        MediaStreamingTransport& transport = b->transport();
        const MediaMultipartUpload upload = waitForTask(
            transport.beginUpload(QUuid::createUuid(), MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        QList<MediaUploadedPart> parts;
        parts.append(b->clock->run(transport.uploadPart(randomBytes(partSize, 4), 1, upload)));
        parts.append(b->clock->run(transport.uploadPart(randomBytes(partSize + 4, 5), 2, upload)));
        parts.append(b->clock->run(transport.uploadPart(randomBytes(16, 6), 3, upload)));
        QCOMPARE(errorText([&] { b->clock->run(transport.completeUpload(upload, parts)); }),
                 QStringLiteral("Multipart upload parts must all have the same size except the last one."));
        // The transport has to refuse before sending: no completion may arrive, not even one that
        // the server would turn down.
        QCOMPARE(b->requestCount(QStringLiteral("complete")), 0);
        // A refused completion leaves the upload open, so the caller still has to abort it.
        b->clock->run(transport.abortUpload(upload));
        QCOMPARE(b->openUploadCount(), 0);
    }

    void partRetriedAfterServerErrors_data() { backends(); }
    void partRetriedAfterServerErrors() {
        QFETCH(QString, name);
        auto b = backend(name);
        MediaStreamingTransport& transport = b->transport();
        const MediaMultipartUpload upload = waitForTask(
            transport.beginUpload(QUuid::createUuid(), MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        // The faults are met in the order queued: 503, 429, a dropped connection, then the normal
        // reply. That makes four requests for a single call to uploadPart.
        b->failNext(QStringLiteral("part"), 503, 1);
        b->failNext(QStringLiteral("part"), 429, 1);
        b->dropNext(QStringLiteral("part"));
        const QByteArray data = randomBytes(1024, 7);
        const MediaUploadedPart part = b->clock->run(transport.uploadPart(data, 1, upload));
        QCOMPARE(part.partNumber, 1);
        // Qt itself sends an idempotent request once more when the connection
        // drops before any reply, so the drop costs a request but no retry wait.
        QCOMPARE(b->requestCount(QStringLiteral("part")), 4);
        // Waits of 0.5 and 1 s before jitter; the manual clock's jitter is the middle of 0.75...1.25.
        QCOMPARE(b->clock->waits(), (QList<std::chrono::milliseconds>{std::chrono::milliseconds(500),
                                                                      std::chrono::milliseconds(1000)}));
        const QString key = b->clock->run(transport.completeUpload(upload, {part}));
        QByteArray stored;
        QVERIFY(b->storedBytes(key, &stored));
        QCOMPARE(stored, data);
    }

    // The count column says how many faults are queued, attempts how many requests must arrive. A
    // 400 or 403 ends the operation at once; complete and abort are tried six times on a 500 or
    // 503.
    void failuresReachTheCaller_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("text");
        const QString r2 = QStringLiteral("R2 request failed (%1) [InternalError]: injected");
        const QString managed = QStringLiteral("Request failed (%1): injected");
        QTest::newRow("own R2 part 400") << "ownR2"
                                         << "part" << 400 << 1 << 1 << r2.arg(400);
        QTest::newRow("managed part 400") << "managed"
                                          << "part" << 400 << 1 << 1 << managed.arg(400);
        // Six faults match the six attempts exactly. A seventh attempt would succeed and the
        // expected error would be missing; giving up earlier would leave the request count short.
        QTest::newRow("own R2 complete 500 x6") << "ownR2"
                                                << "complete" << 500 << 6 << 6 << r2.arg(500);
        QTest::newRow("managed complete 500 x6") << "managed"
                                                 << "complete" << 500 << 6 << 6 << managed.arg(500);
        QTest::newRow("own R2 abort 403") << "ownR2"
                                          << "abort" << 403 << 1 << 1 << r2.arg(403);
        QTest::newRow("managed abort 403") << "managed"
                                           << "abort" << 403 << 1 << 1 << managed.arg(403);
        QTest::newRow("own R2 abort 500 x6") << "ownR2"
                                             << "abort" << 500 << 6 << 6 << r2.arg(500);
        QTest::newRow("managed abort 503 x6") << "managed"
                                              << "abort" << 503 << 6 << 6 << managed.arg(503);
        // Opening an upload is not retried, even on 503: with one fault queued, a second attempt
        // would succeed and the row would fail. The operation is called create on the S3 server
        // and begin on the managed double.
        QTest::newRow("own R2 begin 503") << "ownR2"
                                          << "create" << 503 << 1 << 1 << r2.arg(503);
        QTest::newRow("managed begin 503") << "managed"
                                           << "begin" << 503 << 1 << 1 << managed.arg(503);
    }
    void failuresReachTheCaller() {
        QFETCH(QString, name);
        QFETCH(QString, op);
        QFETCH(int, status);
        QFETCH(int, count);
        QFETCH(int, attempts);
        QFETCH(QString, text);
        auto b = backend(name);
        MediaStreamingTransport& transport = b->transport();
        const QUuid meeting = QUuid::createUuid();
        const bool failsAtBegin = op == QLatin1String("create") || op == QLatin1String("begin");
        // Begin is the first request, so its faults must be queued before the lambda runs; the
        // other operations get theirs right before their own call.
        if (failsAtBegin)
            b->failNext(op, status, count);
        // The first call that throws ends the lambda and its message becomes the text compared
        // below, so the steps after it do not run.
        QString failure = errorText([&] {
            const MediaMultipartUpload upload = waitForTask(
                transport.beginUpload(meeting, MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
            if (op == QLatin1String("part"))
                b->failNext(op, status, count);
            const MediaUploadedPart part = b->clock->run(transport.uploadPart(QByteArray("tail"), 1, upload));
            if (!failsAtBegin && op != QLatin1String("part"))
                b->failNext(op, status, count);
            if (op == QLatin1String("complete"))
                b->clock->run(transport.completeUpload(upload, {part}));
            else if (op == QLatin1String("abort"))
                b->clock->run(transport.abortUpload(upload));
        });
        if (op == QLatin1String("part")) {
            // The part itself failed before the completion ran.
            QCOMPARE(b->requestCount(QStringLiteral("complete")), 0);
        }
        QCOMPARE(failure, text);
        QCOMPARE(b->requestCount(op), attempts);
    }

    // A cancelled operation sends nothing and ends with the cancellation, not a retry or a fallback.
    void cancellationSendsNothing_data() { backends(); }
    void cancellationSendsNothing() {
        QFETCH(QString, name);
        auto b = backend(name);
        MediaStreamingTransport& transport = b->transport();
        const MediaMultipartUpload upload = waitForTask(
            transport.beginUpload(QUuid::createUuid(), MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        const MediaUploadedPart part = b->clock->run(transport.uploadPart(QByteArray("bytes"), 1, upload));
        b->cancellation.cancel();
        // Taken from the error itself, so the test does not depend on its wording.
        const QString cancelled = QString::fromUtf8(TransportError::cancelled().what());
        QCOMPARE(errorText([&] { b->clock->run(transport.uploadPart(QByteArray("more"), 2, upload)); }),
                 cancelled);
        QCOMPARE(errorText([&] { b->clock->run(transport.completeUpload(upload, {part})); }), cancelled);
        QCOMPARE(errorText([&] { b->clock->run(transport.abortUpload(upload)); }), cancelled);
        // The 1 is the part sent before the cancellation; the three calls after it add no request.
        QCOMPARE(b->requestCount(QStringLiteral("part")), 1);
        QCOMPARE(b->requestCount(QStringLiteral("complete")), 0);
        QCOMPARE(b->requestCount(QStringLiteral("abort")), 0);
        // The upload stays open on the server because the abort was not sent either: cancelling
        // alone cleans nothing up.
        QCOMPARE(b->openUploadCount(), 1);
    }

    void abortOfAnUploadThatIsGone_data() { backends(); }
    void abortOfAnUploadThatIsGone() {
        QFETCH(QString, name);
        auto b = backend(name);
        MediaStreamingTransport& transport = b->transport();
        const MediaMultipartUpload upload = b->clock->run(transport.beginUpload(
            QUuid::createUuid(), MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        QCOMPARE(b->openUploadCount(), 1);
        b->clock->run(transport.abortUpload(upload));
        QCOMPARE(b->openUploadCount(), 0);
        // The server answers 404 now: the upload is already gone, which is success, after one attempt.
        b->clock->run(transport.abortUpload(upload));
        // One request for each call: the 404 is neither reported nor retried.
        QCOMPARE(b->requestCount(QStringLiteral("abort")), 2);
    }

    void deleteAndAccessLink_data() { backends(); }
    void deleteAndAccessLink() {
        QFETCH(QString, name);
        auto b = backend(name);
        MediaStreamingTransport& transport = b->transport();
        const QUuid meeting = QUuid::createUuid();
        const MediaMultipartUpload upload = b->clock->run(
            transport.beginUpload(meeting, MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        const QByteArray data = randomBytes(2048, 9);
        const MediaUploadedPart part = b->clock->run(transport.uploadPart(data, 1, upload));
        const QString key = b->clock->run(transport.completeUpload(upload, {part}));

        // The 3600 seconds of the link start at some moment during the call, so the time is read
        // before and after it. A second of slack on either side gives the bounds 3599 and 3601.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const RemoteMediaAccess access =
            b->clock->run(transport.mediaAccess(meeting, MeetingMediaKind::audio, 3600));
        QVERIFY(access.url.scheme().startsWith(QLatin1String("http")));
        QVERIFY(access.expiresAt >= before.addSecs(3599));
        QVERIFY(access.expiresAt <= QDateTime::currentDateTimeUtc().addSecs(3601));
        // A plain GET of the link, without any header, gives the recording.
        HttpClient plain;
        // A separate client that shares nothing with the transport but the kind of TLS settings,
        // so the link itself has to carry the permission to read.
        plain.setSslConfiguration(TestHttpServer::clientSslConfiguration());
        HttpRequest get;
        get.url = access.url;
        const HttpResponse fetched = waitForTask(plain.send(get));
        QCOMPARE(fetched.statusCode, 200);
        QCOMPARE(fetched.body, data);

        // Deletion goes by meeting and kind, not by key, so it must arrive at the same key that
        // completeUpload returned; the lookup below uses that key.
        b->clock->run(transport.deleteMedia(meeting, MeetingMediaKind::audio));
        QByteArray stored;
        QVERIFY(!b->storedBytes(key, &stored));
        QCOMPARE(b->requestCount(QStringLiteral("delete")), 1);
    }

    void meetingLifecycle_data() { backends(); }
    void meetingLifecycle() {
        QFETCH(QString, name);
        auto b = backend(name);
        MediaStreamingTransport& transport = b->transport();
        const MediaStreamingMeetingDescriptor descriptor{QUuid::createUuid(),
                                                         QDateTime::currentDateTimeUtc().addSecs(-60),
                                                         QStringLiteral("Zoom"), std::nullopt};
        b->clock->run(transport.registerMeeting(descriptor));
        const QString id = descriptor.meetingID.toString(QUuid::WithoutBraces).toLower();
        // No media is uploaded in this test. Key and size are made up, so publishing has to work
        // from this result without looking for the object.
        const MediaStreamingMediaResult result{
            MeetingMediaKind::screen, QStringLiteral("meetings/") + id + QStringLiteral("/recording.mp4"),
            QStringLiteral("video/mp4"), 1234, 1};
        b->clock->run(transport.publishManifest(descriptor, {result}));
        QByteArray manifest;
        const bool hasManifest =
            b->storedBytes(QStringLiteral("meetings/") + id + QStringLiteral("/meeting.json"), &manifest);
        // The backends keep a meeting in different places: the managed cloud in its own registry,
        // with no meeting.json among the objects, and own R2 in a meeting.json under the meeting's
        // prefix.
        if (name == QLatin1String("managed")) {
            auto& cloud = static_cast<ManagedBackend&>(*b).cloud();
            QVERIFY(cloud.meetings.contains(id));
            // The descriptor brings no title, so a default one is expected.
            QCOMPARE(cloud.meetings.value(id).value("insights").toObject().value("title").toString(),
                     QStringLiteral("Untitled call"));
            QCOMPARE(cloud.meetings.value(id).value("callApp").toString(), QStringLiteral("Zoom"));
            QVERIFY(!hasManifest);
            b->clock->run(transport.discardMeeting(descriptor.meetingID));
            QVERIFY(!cloud.meetings.contains(id));
        } else {
            QVERIFY(hasManifest);
            const QJsonObject stored = QJsonDocument::fromJson(manifest).object();
            QCOMPARE(stored.value("schemaVersion").toInt(), 2);
            QCOMPARE(stored.value("hasScreenRecording").toBool(), true);
            QCOMPARE(stored.value("media").toArray().at(0).toObject().value("byteCount").toInt(), 1234);
            // There is no registry to clear here: discarding must finish without an error, and
            // registerMeeting above must not have sent a register request.
            b->clock->run(transport.discardMeeting(descriptor.meetingID));
            QCOMPARE(b->requestCount(QStringLiteral("register")), 0);
        }
    }
};

// The moc include has to follow because the Q_OBJECT class is defined in this .cpp and not in a
// header.
MURLANE_TEST_GUILESS_MAIN(TestMediaStreamingTransport)
#include "tst_MediaStreamingTransport.moc"
