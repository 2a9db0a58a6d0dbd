#include "ErrorText.h"
#include "ManualRetryTiming.h"
#include "S3TestServer.h"
#include "WaitForTask.h"

#include "SuiteMain.h"
#include "cloud/CryptoHelpers.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/r2/R2ListObjectsParser.h"
#include "cloud/r2/R2MultipartUploadIDParser.h"
#include "cloud/r2/R2ServiceError.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

using namespace murlane;
using namespace std::chrono_literals;

namespace {

const QString r2Account = QStringLiteral("0123456789abcdef0123456789abcdef");

HttpRequest plainRequest(const QByteArray& method, const QUrl& url,
                         const QList<QPair<QByteArray, QByteArray>>& headers = {},
                         const QByteArray& body = {}) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = headers;
    request.body = body;
    return request;
}

} // namespace

class TestOwnR2MediaStreamingTransport : public QObject {
    Q_OBJECT

    S3TestServer m_s3;
    HttpClient m_http;
    std::shared_ptr<ManualRetryTiming> m_clock;

    R2RequestSigner signer(const QString& secret = QLatin1String(S3TestServer::secretAccessKey)) const {
        return R2RequestSigner(r2Account, QLatin1String(S3TestServer::bucket),
                               QLatin1String(S3TestServer::accessKeyID), secret,
                               R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});
    }
    OwnR2MediaStreamingTransport
    transport(const QString& secret = QLatin1String(S3TestServer::secretAccessKey)) {
        return OwnR2MediaStreamingTransport(signer(secret),
                                            TransportEnvironment{&m_http, m_clock->timing(), {}});
    }
    // Stores an object through the backend's own signed PUT.
    void putObject(const QString& key, const QByteArray& body) {
        const R2SignedRequest put = signer().putRequest(key, QStringLiteral("application/json"),
                                                        sha256Hex(body), QDateTime::currentDateTimeUtc());
        const HttpRequest request = plainRequest(put.method, put.url, put.headers, body);
        QCOMPARE(waitForTask(m_http.send(request)).statusCode, 200);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText())); }
    void init() {
        m_s3.reset();
        m_clock = std::make_shared<ManualRetryTiming>();
    }

    void completionDocument() {
        QCOMPARE(
            OwnR2MediaStreamingTransport::completionXML(
                {{2, QStringLiteral("\"E2\"")}, {1, QStringLiteral("E1")}}),
            QByteArray(
                "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>E1</ETag></Part><Part>"
                "<PartNumber>2</PartNumber><ETag>&quot;E2&quot;</ETag></Part></CompleteMultipartUpload>"));
        QCOMPARE(OwnR2MediaStreamingTransport::completionXML({{10, QStringLiteral("a&b<c>d\"e'f")}}),
                 QByteArray("<CompleteMultipartUpload><Part><PartNumber>10</PartNumber>"
                            "<ETag>a&amp;b&lt;c&gt;d&quot;e&apos;f</ETag></Part></CompleteMultipartUpload>"));
        // Equal part numbers keep their order; nothing is dropped.
        QCOMPARE(
            OwnR2MediaStreamingTransport::completionXML({{1, QStringLiteral("x")}, {1, QStringLiteral("y")}}),
            QByteArray("<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>x</ETag></Part><Part>"
                       "<PartNumber>1</PartNumber><ETag>y</ETag></Part></CompleteMultipartUpload>"));
        QCOMPARE(OwnR2MediaStreamingTransport::completionXML({}),
                 QByteArray("<CompleteMultipartUpload></CompleteMultipartUpload>"));
    }

    void uploadIDReader_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("uploadID"); // "-" absent
        QTest::newRow("namespaced reply")
            << QByteArray("<?xml version=\"1.0\"?><InitiateMultipartUploadResult "
                          "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>b</Bucket><Key>k</Key>"
                          "<UploadId>abc</UploadId></InitiateMultipartUploadResult>")
            << "abc";
        QTest::newRow("last non-empty wins")
            << QByteArray("<R><UploadId>one</UploadId><UploadId>two</UploadId><UploadId> </UploadId></R>")
            << "two";
        QTest::newRow("other case ignored") << QByteArray("<R><uploadid>x</uploadid></R>") << "-";
        QTest::newRow("entities decoded") << QByteArray("<R><UploadId>a&amp;b</UploadId></R>") << "a&b";
    }
    void uploadIDReader() {
        QFETCH(QByteArray, document);
        QFETCH(QString, uploadID);
        R2MultipartUploadIDParser reader;
        runXMLParser(document, reader);
        QCOMPARE(reader.uploadID.value_or(QStringLiteral("-")), uploadID);
    }

    void handleAndKeys() {
        auto t = transport();
        const QUuid meeting = QUuid::fromString(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
        QCOMPARE(OwnR2MediaStreamingTransport::objectKey(meeting, MeetingMediaKind::screen),
                 QStringLiteral("meetings/6f9619ff-8b86-d011-b42d-00c04fc964ff/recording.mp4"));
        QCOMPARE(OwnR2MediaStreamingTransport::objectKey(meeting, MeetingMediaKind::audio),
                 QStringLiteral("meetings/6f9619ff-8b86-d011-b42d-00c04fc964ff/audio.m4a"));
        const MediaMultipartUpload upload =
            m_clock->run(t.beginUpload(meeting, MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        QCOMPARE(upload.storageScope, QStringLiteral("r2://") + r2Account + QStringLiteral("/media"));
        QCOMPARE(upload.objectKey, QStringLiteral("meetings/6f9619ff-8b86-d011-b42d-00c04fc964ff/audio.m4a"));
        // The server's upload IDs hold "/", "+" and "=": they went through the signed query intact.
        QVERIFY(upload.uploadID.endsWith(QLatin1String("/+=")));
        const QJsonArray creates = m_s3.requests(QStringLiteral("create"));
        QCOMPARE(creates.size(), 1);
        QCOMPARE(creates.at(0).toObject().value("contentType").toString(), QStringLiteral("audio/mp4"));
    }

    void wrongSecretIsRefused() {
        auto t = transport(QStringLiteral("not-the-secret"));
        QCOMPARE(errorText([&] {
                     m_clock->run(t.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen,
                                                QStringLiteral("video/mp4")));
                 }),
                 QStringLiteral(
                     "R2 request failed (403): R2 refused the secret access key (SignatureDoesNotMatch). "
                     "Check the R2 Secret Access Key in Settings; it must belong to the Access Key ID."));
        QCOMPARE(m_s3.openUploads().size(), 0);
        // A link signed with the wrong secret, or one whose lifetime was changed, opens nothing.
        const RemoteMediaAccess link =
            m_clock->run(t.mediaAccess(QUuid::createUuid(), MeetingMediaKind::audio, 3600));
        QCOMPARE(waitForTask(m_http.send(plainRequest("GET", link.url))).statusCode, 403);
        auto good = transport();
        QUrl tampered = waitForTask(good.mediaAccess(QUuid::createUuid(), MeetingMediaKind::audio, 3600)).url;
        tampered.setQuery(
            tampered.query(QUrl::FullyEncoded)
                .replace(QLatin1String("X-Amz-Expires=3600"), QLatin1String("X-Amz-Expires=7200")),
            QUrl::StrictMode);
        const HttpResponse refused = waitForTask(m_http.send(plainRequest("GET", tampered)));
        QCOMPARE(refused.statusCode, 403);
        QVERIFY(refused.body.contains("SignatureDoesNotMatch"));
    }

    void beginReplies_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("half-written error") << QJsonObject{{"halfXml", true}, {"status", 500}}
                                            << "R2 request failed (500) [InternalError]: The server returned "
                                               "an unexpected web page (HTTP 500). Try again in a moment.";
        QTest::newRow("no UploadId") << QJsonObject{{"status", 200},
                                                    {"body", "<InitiateMultipartUploadResult/>"}}
                                     << "R2 did not return a multipart upload ID.";
        QTest::newRow("blank UploadId")
            << QJsonObject{{"status", 200},
                           {"body", "<InitiateMultipartUploadResult><UploadId>\n  "
                                    "</UploadId></InitiateMultipartUploadResult>"}}
            << "R2 did not return a multipart upload ID.";
        QTest::newRow("unreadable XML")
            << QJsonObject{{"status", 200}, {"body", "<InitiateMultipartUploadResult><UploadId>abc"}}
            << "XML error at line 1, column 44: Premature end of document.";
        // S3 may report a failure in the body of a 200; an UploadId inside that
        // <Error> names no upload that could take parts.
        QTest::newRow("error document in a 200")
            << QJsonObject{{"status", 200},
                           {"body", "<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code>"
                                    "<Message>Please try again.</Message><UploadId>ghost</UploadId></Error>"}}
            << "R2 request failed (200) [InternalError]: Please try again.";
        QTest::newRow("document type")
            << QJsonObject{{"status", 200},
                           {"body", "<!DOCTYPE R [<!ENTITY x \"id\">]><InitiateMultipartUploadResult>"
                                    "<UploadId>&x;</UploadId></InitiateMultipartUploadResult>"}}
            << "R2 returned XML with a document type declaration, which is not accepted.";
        QTest::newRow("plain-text 400") << QJsonObject{{"status", 400}, {"body", "bad request"}}
                                        << "R2 request failed (400): bad request";
    }
    void beginReplies() {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, text);
        auto t = transport();
        m_s3.addFault(QStringLiteral("create"), fault);
        QCOMPARE(errorText([&] {
                     m_clock->run(t.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen,
                                                QStringLiteral("video/mp4")));
                 }),
                 text);
        QCOMPARE(m_s3.requests(QStringLiteral("create")).size(), 1);
    }

    void beginTrimsTheUploadID() {
        auto t = transport();
        m_s3.addFault(QStringLiteral("create"), {{"status", 200},
                                                 {"body", "<InitiateMultipartUploadResult><UploadId>\n  id-1 "
                                                          "\n</UploadId></InitiateMultipartUploadResult>"}});
        QCOMPARE(m_clock
                     ->run(t.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen,
                                         QStringLiteral("video/mp4")))
                     .uploadID,
                 QStringLiteral("id-1"));
    }

    void partReplies() {
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        m_s3.addFault(QStringLiteral("part"), {{"omitEtag", true}});
        QCOMPARE(errorText([&] { m_clock->run(t.uploadPart("abc", 1, upload)); }),
                 QStringLiteral("R2 uploaded a part but returned no ETag."));
        QCOMPARE(m_s3.requests(QStringLiteral("part")).size(), 1);

        m_s3.addFault(QStringLiteral("part"), {{"etag", "\"abc\" \t"}});
        QCOMPARE(m_clock->run(t.uploadPart("abc", 1, upload)).etag, QStringLiteral("\"abc\""));

        for (const int number : {0, 10001}) {
            QCOMPARE(errorText([&] { m_clock->run(t.uploadPart("abc", number, upload)); }),
                     QStringLiteral("R2 multipart part numbers must be between 1 and 10,000."));
        }
        QCOMPARE(m_s3.requests(QStringLiteral("part")).size(), 2);
        QCOMPARE(m_clock->run(t.uploadPart("x", 10000, upload)).partNumber, 10000);
    }

    void droppedConnectionsAreRetried() {
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        // Qt resends once by itself; the second drop reaches the retry loop as a lost connection.
        m_s3.addFaults(QStringLiteral("part"), {{{"drop", true}}, {{"drop", true}}});
        const MediaUploadedPart part = m_clock->run(t.uploadPart("payload", 1, upload));
        QCOMPARE(part.partNumber, 1);
        QCOMPARE(m_clock->waits().size(), 1);
        QCOMPARE(m_s3.requests(QStringLiteral("part")).size(), 3);
    }

    void partsNamedAheadAreSignedWithTheirOwnHash() {
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        const QByteArray first(4096, 'a');
        const QByteArray second(4096, 'c');
        const QByteArray last(1000, 'b');
        t.preparePart(first);
        t.preparePart(first); // named twice, hashed once
        const MediaUploadedPart one = m_clock->run(t.uploadPart(first, 1, upload));
        // Another part was named than the one that goes: the one that goes is
        // signed with its own hash, and the named one keeps its hash for later.
        t.preparePart(last);
        const MediaUploadedPart two = m_clock->run(t.uploadPart(second, 2, upload));
        // Equal bytes in another buffer are hashed afresh, and sign just as well.
        const QByteArray lastCopy(last.constData(), last.size());
        t.preparePart(lastCopy);
        const MediaUploadedPart three = m_clock->run(t.uploadPart(last, 3, upload));
        QCOMPARE(m_s3.requests(QStringLiteral("part")).size(), 3);
        for (const QJsonValue& entry : m_s3.requests(QStringLiteral("part")))
            QVERIFY(entry.toObject().value(QStringLiteral("authenticated")).toBool());
        // The server's entity tag is the MD5 of the bytes it stored.
        auto md5 = [](const QByteArray& bytes) {
            return QStringLiteral("\"%1\"").arg(
                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        };
        QCOMPARE(one.etag, md5(first));
        QCOMPARE(two.etag, md5(second));
        QCOMPARE(three.etag, md5(last));
    }

    void completionWhoseReplyWasLost() {
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        const MediaUploadedPart part = m_clock->run(t.uploadPart("audio bytes", 1, upload));
        // Every completion attempt takes effect but loses its reply; after the
        // first the upload is gone, so the later ones fail. The object exists: done.
        m_s3.addFaults(QStringLiteral("complete"), {{{"dropAfterApply", true}}, {{"dropAfterApply", true}}});
        QCOMPARE(m_clock->run(t.completeUpload(upload, {part})), upload.objectKey);
        QVERIFY(m_s3.objects().contains(upload.objectKey));
        QCOMPARE(m_s3.requests(QStringLiteral("head")).size(), 1);
        bool ok = false;
        QCOMPARE(m_s3.readWithRclone(upload.objectKey, &ok), QByteArray("audio bytes"));
        QVERIFY(ok);
    }

    void errorDocumentsInSuccessfulCompletions_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("error"); // empty: the completion succeeds
        QTest::addColumn<int>("attempts");
        QTest::newRow("retried until it completes") << 2 << QString() << 3;
        QTest::newRow("every attempt fails")
            << 6
            << QStringLiteral("R2 request failed (200) [InternalError]: We encountered an internal error.")
            << 6;
    }
    void errorDocumentsInSuccessfulCompletions() {
        QFETCH(int, failures);
        QFETCH(QString, error);
        QFETCH(int, attempts);
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        const MediaUploadedPart part = m_clock->run(t.uploadPart("audio bytes", 1, upload));
        // S3 answers 200 and reports the failed completion in the body; the
        // upload is still open and nothing was stored.
        const QJsonObject fault{
            {"status", 200},
            {"body", "\n\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InternalError</Code>"
                     "<Message>We encountered an internal error.</Message></Error>"}};
        m_s3.addFaults(QStringLiteral("complete"), QList<QJsonObject>(failures, fault));
        const QString outcome =
            errorText([&] { QCOMPARE(m_clock->run(t.completeUpload(upload, {part})), upload.objectKey); });
        QCOMPARE(outcome, error.isEmpty() ? QStringLiteral("(no error)") : error);
        QCOMPARE(m_s3.requests(QStringLiteral("complete")).size(), attempts);
        QCOMPARE(m_clock->waits().size(), attempts - 1);
        QCOMPARE(m_s3.objects().contains(upload.objectKey), error.isEmpty());
    }

    void completionDocumentsThatAreNoError_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("result") << QByteArray("<CompleteMultipartUploadResult><ETag>x</ETag>"
                                              "</CompleteMultipartUploadResult>");
        QTest::newRow("error inside a result")
            << QByteArray("<CompleteMultipartUploadResult><Error>no</Error></CompleteMultipartUploadResult>");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not XML") << QByteArray("Error");
    }
    void completionDocumentsThatAreNoError() {
        QFETCH(QByteArray, body);
        HttpResponse response;
        response.isHttp = true;
        response.statusCode = 200;
        response.body = body;
        R2ServiceError::validateCompletion(response);
        // A refusal stays the refusal its status says, whatever the body.
        response.statusCode = 400;
        response.body = "<Error><Code>InvalidPart</Code><Message>m</Message></Error>";
        try {
            R2ServiceError::validateCompletion(response);
            QFAIL("a 400 passed");
        } catch (const R2ServiceError& error) {
            QCOMPARE(error.status(), 400);
            QVERIFY(!error.isInSuccessfulReply());
        }
    }

    void completionRefused() {
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        // A receipt whose entity tag the server does not know: 400, one attempt, one existence check.
        QCOMPARE(errorText([&] {
                     m_clock->run(t.completeUpload(upload, {{1, QStringLiteral("\"nope\""), 3}}));
                 }),
                 QStringLiteral(
                     "R2 request failed (400) [InvalidPart]: One or more of the specified parts could not "
                     "be found."));
        QCOMPARE(m_s3.requests(QStringLiteral("complete")).size(), 1);
        QCOMPARE(m_s3.requests(QStringLiteral("head")).size(), 1);
    }

    void objectExists_data() {
        QTest::addColumn<QList<QJsonObject>>("faults");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("heads");
        QTest::newRow("present") << QList<QJsonObject>{} << true << "true" << 1;
        QTest::newRow("missing") << QList<QJsonObject>{} << false << "false" << 1;
        QTest::newRow("500, 500, then present")
            << QList<QJsonObject>{{{"status", 500}}, {{"status", 500}}} << true << "true" << 3;
        QTest::newRow("403 without body") << QList<QJsonObject>{{{"status", 403}, {"body", ""}}} << true
                                          << "R2 request failed (403): " << 1;
    }
    void objectExists() {
        QFETCH(QList<QJsonObject>, faults);
        QFETCH(bool, stored);
        QFETCH(QString, result);
        QFETCH(int, heads);
        auto t = transport();
        if (stored)
            putObject(QStringLiteral("meetings/x/recording.mp4"), "bytes");
        m_s3.addFaults(QStringLiteral("head"), faults);
        QString outcome;
        try {
            outcome = m_clock->run(t.objectExists(QStringLiteral("meetings/x/recording.mp4")))
                          ? QStringLiteral("true")
                          : QStringLiteral("false");
        } catch (const R2ServiceError& error) {
            QVERIFY(!error.code());
            outcome = error.errorDescription();
        }
        QCOMPARE(outcome, result);
        QCOMPARE(m_s3.requests(QStringLiteral("head")).size(), heads);
    }

    void abortAnswers_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("404") << QJsonObject{{"status", 404}, {"body", ""}} << "(no error)";
        QTest::newRow("409 NoSuchUpload")
            << QJsonObject{{"status", 409}, {"code", "NoSuchUpload"}} << "(no error)";
        QTest::newRow("403")
            << QJsonObject{{"status", 403}, {"code", "AccessDenied"}, {"message", "Access Denied"}}
            << "R2 request failed (403): " + *R2ServiceError::advice(QStringLiteral("AccessDenied"));
    }
    void abortAnswers() {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, text);
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        m_s3.addFault(QStringLiteral("abort"), fault);
        QCOMPARE(errorText([&] { m_clock->run(t.abortUpload(upload)); }), text);
        QCOMPARE(m_s3.requests(QStringLiteral("abort")).size(), 1);
    }

    void linkLifetimes_data() {
        QTest::addColumn<double>("ttl");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("an hour") << 3600.9 << qint64(3600);
        QTest::newRow("30 s") << 30.0 << qint64(60);
        QTest::newRow("59.9 s") << 59.9 << qint64(60);
        QTest::newRow("ten million") << 1.0e7 << qint64(604800);
    }
    void linkLifetimes() {
        QFETCH(double, ttl);
        QFETCH(qint64, seconds);
        auto t = transport();
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const RemoteMediaAccess access =
            m_clock->run(t.mediaAccess(QUuid::createUuid(), MeetingMediaKind::screen, ttl));
        QCOMPARE(QUrlQuery(access.url).queryItemValue(QStringLiteral("X-Amz-Expires")),
                 QString::number(seconds));
        const qint64 lifetime = before.secsTo(access.expiresAt);
        QVERIFY(lifetime >= seconds - 1 && lifetime <= seconds + 1);
        QVERIFY(m_s3.requests().isEmpty());
    }

    // Only a missing manifest (404) starts a new one; any other failed read
    // must leave the stored manifest alone.
    void manifestReadFailuresWriteNothing_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("403")
            << QJsonObject{{"status", 403}, {"code", "AccessDenied"}, {"message", "Access Denied"}}
            << "R2 request failed (403): " + *R2ServiceError::advice(QStringLiteral("AccessDenied"));
        QTest::newRow("500") << QJsonObject{{"status", 500}, {"code", "InternalError"}, {"message", "oops"}}
                             << "R2 request failed (500) [InternalError]: oops";
        QTest::newRow("damaged document")
            << QJsonObject{{"status", 200}, {"body", "{\"payload\": 3}"}} << "expected an object";
    }
    void manifestReadFailuresWriteNothing() {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, text);
        auto t = transport();
        const MediaStreamingMeetingDescriptor descriptor{
            QUuid::createUuid(), QDateTime::currentDateTimeUtc(), {}, {}};
        m_s3.addFault(QStringLiteral("get"), fault);
        const QString failure = errorText([&] { m_clock->run(t.publishManifest(descriptor, {})); });
        QVERIFY2(failure.contains(text), qPrintable(failure));
        QCOMPARE(m_s3.requests(QStringLiteral("put")).size(), 0);
    }

    void manifestMergesWithTheStoredOne() {
        auto t = transport();
        const QUuid id = QUuid::createUuid();
        const QString key = OwnR2MeetingManifest::objectKey(id);
        OwnR2MeetingManifest stored;
        stored.payload.id = id;
        stored.payload.startedAt = QDateTime(QDate(2025, 3, 4), QTime(9, 15), QTimeZone::utc());
        stored.payload.endedAt = stored.payload.startedAt.addSecs(600);
        stored.payload.durationSeconds = 600;
        stored.payload.insights.title = QStringLiteral("Planning");
        stored.isComplete = true;
        stored.updatedAt = stored.payload.endedAt;
        stored.media = {{QStringLiteral("screen"),
                         QStringLiteral("meetings/old.mp4"),
                         QStringLiteral("video/mp4"),
                         {},
                         {}}};
        putObject(key, stored.toDocument());

        const MediaStreamingMeetingDescriptor descriptor{id, QDateTime::currentDateTimeUtc(), {}, {}};
        const MediaStreamingMediaResult screen{
            MeetingMediaKind::screen, OwnR2MediaStreamingTransport::objectKey(id, MeetingMediaKind::screen),
            QStringLiteral("video/mp4"), 10485760, 2};
        m_clock->run(t.publishManifest(descriptor, {screen}));
        bool ok = false;
        const QByteArray written = m_s3.readWithRclone(key, &ok);
        QVERIFY(ok);
        QVERIFY(written.startsWith("{\n    \"hasAudioRecording\""));
        const OwnR2MeetingManifest merged = OwnR2MeetingManifest::fromDocument(written);
        QCOMPARE(merged.payload.insights.title, QStringLiteral("Planning"));
        QCOMPARE(merged.payload.durationSeconds, 600);
        QVERIFY(merged.isComplete);
        QCOMPARE(merged.media.size(), 1);
        QCOMPARE(merged.media.at(0).objectKey, screen.objectKey);
        QCOMPARE(merged.media.at(0).byteCount, std::optional<qint64>(10485760));
        QVERIFY(merged.updatedAt > stored.updatedAt);
    }

    void listingPages() {
        m_s3.configure(5 * 1024 * 1024, 2);
        const QStringList keys{QStringLiteral("meetings/a/meeting.json"),
                               QStringLiteral("meetings/b/meeting.json"),
                               QStringLiteral("meetings/c d+e/meeting.json"), QStringLiteral("other/x")};
        for (const QString& key : keys)
            putObject(key, "{}");
        QStringList listed;
        std::optional<QString> token;
        int pages = 0;
        do {
            const R2SignedRequest list = signer().listObjectsRequest(QStringLiteral("meetings/"), token,
                                                                     QDateTime::currentDateTimeUtc());
            const HttpResponse reply =
                waitForTask(m_http.send(plainRequest(list.method, list.url, list.headers)));
            QCOMPARE(reply.statusCode, 200);
            R2ListObjectsParser parser;
            parser.parse(reply.body);
            listed += parser.keys;
            token = parser.isTruncated ? parser.nextContinuationToken : std::nullopt;
            ++pages;
        } while (token && pages < 5);
        QCOMPARE(listed, keys.mid(0, 3));
        QCOMPARE(pages, 2);

        // A server that hands back the token it was given: the parser reports it as it stands.
        m_s3.addFault(QStringLiteral("list"), {{"truncatedListing", true}});
        const R2SignedRequest list = signer().listObjectsRequest(
            QStringLiteral("meetings/"), QStringLiteral("tok/1"), QDateTime::currentDateTimeUtc());
        const HttpResponse reply =
            waitForTask(m_http.send(plainRequest(list.method, list.url, list.headers)));
        R2ListObjectsParser parser;
        parser.parse(reply.body);
        QVERIFY(parser.isTruncated);
        QCOMPARE(parser.nextContinuationToken, std::optional<QString>(QStringLiteral("tok/1")));
    }

    void openUploadsOfOddKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("encodingIgnored");
        const QList<QPair<const char*, QString>> keys{
            {"space", QStringLiteral("meetings/a b/recording.mp4")},
            {"plus", QStringLiteral("meetings/a+b/recording.mp4")},
            {"percent", QStringLiteral("meetings/100%/recording.mp4")},
            {"written escape", QStringLiteral("meetings/a%20b%2B/recording.mp4")},
            {"markup", QStringLiteral("meetings/<a&b>/\"q\"'.mp4")},
            {"non-ASCII", QStringLiteral("meetings/Besprechung \u00fc\u20ac/\u4f1a\u8b70.mp4")},
            {"blanks at the end", QStringLiteral("meetings/x/recording.mp4 ")},
        };
        for (const auto& [name, key] : keys) {
            QTest::newRow(name) << key << false;
            QTest::newRow(qPrintable(QStringLiteral("%1, encoding ignored").arg(QLatin1String(name))))
                << key << true;
        }
    }

    // The open uploads of exactly one object, whatever its key holds, across
    // pages whose markers carry the key back to the server; keys that only
    // share its start belong to other objects.
    void openUploadsOfOddKeys() {
        QFETCH(QString, key);
        QFETCH(bool, encodingIgnored);
        m_s3.configure(5 * 1024 * 1024, 1);
        auto begin = [&](const QString& objectKey) {
            const R2SignedRequest create = signer().request(
                "POST", objectKey, {{QStringLiteral("uploads"), QString()}}, QStringLiteral("video/mp4"),
                emptyPayloadHash(), QDateTime::currentDateTimeUtc());
            const HttpResponse reply =
                waitForTask(m_http.send(plainRequest(create.method, create.url, create.headers)));
            if (reply.statusCode != 200)
                return QString();
            R2MultipartUploadIDParser reader;
            runXMLParser(reply.body, reader);
            return reader.uploadID.value_or(QString());
        };
        QStringList expected{begin(key), begin(key)};
        for (const QString& other :
             {key + QLatin1Char(' '), key + QLatin1Char('+'), key + QStringLiteral("%20")})
            QVERIFY(!begin(other).isEmpty());
        QVERIFY(!expected.contains(QString()));
        if (encodingIgnored)
            m_s3.addFaults(QStringLiteral("listuploads"), QList<QJsonObject>(8, {{"plainKeys", true}}));

        OwnR2MediaStreamingTransport r2 = transport();
        QStringList listed = waitForTask(r2.openUploadIDs(key));
        listed.sort();
        expected.sort();
        QCOMPARE(listed, expected);
        // One page per upload: the markers went back and forth.
        QVERIFY(m_s3.requests(QStringLiteral("listuploads")).size() >= 5);
    }

    // The parts the bucket holds of an open upload, with their entity tags
    // and sizes, across pages; nothing once the bucket no longer knows it.
    void partsTheBucketHolds() {
        m_s3.configure(1, 2);
        OwnR2MediaStreamingTransport r2 = transport();
        const MediaMultipartUpload upload = waitForTask(
            r2.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        QCOMPARE(waitForTask(r2.listParts(upload)),
                 std::optional<QList<MediaUploadedPart>>(QList<MediaUploadedPart>{}));
        QList<MediaUploadedPart> sent;
        for (int number : {3, 1, 2, 5, 4}) {
            MediaUploadedPart part = waitForTask(
                r2.uploadPart(QByteArray(number == 5 ? 7 : 16, char('a' + number)), number, upload));
            part.size = number == 5 ? 7 : 16;
            sent.append(part);
        }
        std::sort(sent.begin(), sent.end(),
                  [](const auto& a, const auto& b) { return a.partNumber < b.partNumber; });
        const std::optional<QList<MediaUploadedPart>> listed = waitForTask(r2.listParts(upload));
        QVERIFY(listed);
        QCOMPARE(*listed, sent);
        for (qsizetype i = 0; i < sent.size(); ++i)
            QCOMPARE(listed->at(i).size, sent.at(i).size);
        // Two parts a page: three pages.
        QCOMPARE(m_s3.requests(QStringLiteral("listparts")).size(), 4);
        // Its listing completes it.
        waitForTask(r2.completeUpload(upload, *listed));
        QCOMPARE(waitForTask(r2.listParts(upload)), std::optional<QList<MediaUploadedPart>>());
    }
};

MURLANE_TEST_GUILESS_MAIN(TestOwnR2MediaStreamingTransport)
#include "tst_OwnR2MediaStreamingTransport.moc"
