/*
 * Runs the R2 media transport, its request signer and its XML readers against a local S3 test
 * server. A typical test opens an upload, queues faults on the server under an operation name such
 * as "create", "part" or "listparts", makes one transport call, then compares the result or error
 * text and the number of requests the server logged. The server and the HTTP client last for the
 * whole run, while init() resets the server and makes a new retry clock before each test, because
 * the request and wait counts must start from zero. Faults have to be queued after the setup
 * requests of the same operation, or those requests would use them up. Table-driven tests put the
 * expected value or the expected error in one string column, so one comparison covers both
 * outcomes.
 */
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
#include "cloud/r2/XmlParseError.h"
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

// handleAndKeys expects this account back inside the storage scope, so the signer and that test
// must share the one constant.
const QString r2Account = QStringLiteral("0123456789abcdef0123456789abcdef");

// Copies a request's parts over unchanged. A signature covers the method, the URL and the signed
// headers, so anything rewritten here would make the server refuse a correctly signed request.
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
    // Each transport keeps a pointer to this client, so it has to outlive the transports the tests
    // create.
    HttpClient m_http;
    // Empty until init() has run, so transport() can be called only from within a test. A new
    // clock for each test keeps waits() from counting the waits of earlier ones.
    std::shared_ptr<ManualRetryTiming> m_clock;

    // Points at the test server over plain HTTP on the loopback address. The port is read at each
    // call, so the server must have been started first. Passing another secret gives requests that
    // are well formed but carry a signature the server refuses.
    R2RequestSigner signer(const QString& secret = QLatin1String(S3TestServer::secretAccessKey)) const {
        return R2RequestSigner(r2Account, QLatin1String(S3TestServer::bucket),
                               QLatin1String(S3TestServer::accessKeyID), secret,
                               R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});
    }
    // Builds a new transport on each call, over the shared client and the current clock. Several
    // may exist in one test, as in wrongSecretIsRefused, which uses one with a wrong secret and
    // one with the right one.
    OwnR2MediaStreamingTransport
    transport(const QString& secret = QLatin1String(S3TestServer::secretAccessKey)) {
        return OwnR2MediaStreamingTransport(signer(secret),
                                            TransportEnvironment{&m_http, m_clock->timing(), {}});
    }
    // Stores an object through the backend's own signed PUT.
    void putObject(const QString& key, const QByteArray& body) {
        // The hash of the body is part of what gets signed, so the same bytes must be given to
        // sha256Hex here and sent below.
        const R2SignedRequest put = signer().putRequest(key, QStringLiteral("application/json"),
                                                        sha256Hex(body), QDateTime::currentDateTimeUtc());
        const HttpRequest request = plainRequest(put.method, put.url, put.headers, body);
        // A failed comparison returns from this helper alone: the test is then marked as failed,
        // but its remaining lines still run.
        QCOMPARE(waitForTask(m_http.send(request)).statusCode, 200);
    }

private Q_SLOTS:
    // Qt Test calls this once before the first test and runs none of the tests if it fails, so the
    // others can count on a listening server.
    void initTestCase() { QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText())); }
    // Qt Test calls this before each test function and again before each row of a data table. The
    // exact request counts checked below depend on it.
    void init() {
        m_s3.reset();
        m_clock = std::make_shared<ManualRetryTiming>();
    }

    // The parts go in as 2, 1 and must come out as 1, 2, since S3 requires ascending part numbers
    // in a completion. The quotes around E2 belong to the entity tag and are escaped, not
    // stripped.
    void completionDocument() {
        QCOMPARE(
            OwnR2MediaStreamingTransport::completionXML(
                {{2, QStringLiteral("\"E2\"")}, {1, QStringLiteral("E1")}}),
            QByteArray(
                "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>E1</ETag></Part><Part>"
                "<PartNumber>2</PartNumber><ETag>&quot;E2&quot;</ETag></Part></CompleteMultipartUpload>"));
        // One tag with all five characters that XML reserves, each replaced by its named entity.
        QCOMPARE(OwnR2MediaStreamingTransport::completionXML({{10, QStringLiteral("a&b<c>d\"e'f")}}),
                 QByteArray("<CompleteMultipartUpload><Part><PartNumber>10</PartNumber>"
                            "<ETag>a&amp;b&lt;c&gt;d&quot;e&apos;f</ETag></Part></CompleteMultipartUpload>"));
        // Equal part numbers keep their order; nothing is dropped.
        QCOMPARE(
            OwnR2MediaStreamingTransport::completionXML({{1, QStringLiteral("x")}, {1, QStringLiteral("y")}}),
            QByteArray("<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>x</ETag></Part><Part>"
                       "<PartNumber>1</PartNumber><ETag>y</ETag></Part></CompleteMultipartUpload>"));
        // No parts still give a complete, empty root element.
        QCOMPARE(OwnR2MediaStreamingTransport::completionXML({}),
                 QByteArray("<CompleteMultipartUpload></CompleteMultipartUpload>"));
    }

    // The rows keep two failures apart. With the right root element but no usable UploadId
    // directly below it, the error is "did not return"; with another root element, another
    // object's Key or no document at all, it is "unreadable".
    void uploadIDReader_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("result"); // the upload id, or the error
        const QString unreadable =
            QStringLiteral("R2 returned an unreadable reply to the start of an upload.");
        const QString none = QStringLiteral("R2 did not return a multipart upload ID.");
        // The Key here equals the key uploadIDReader() asks for, so the reply is accepted. The
        // default namespace on the root must not stop the elements from being recognised.
        QTest::newRow("namespaced reply")
            << QByteArray("<?xml version=\"1.0\"?><InitiateMultipartUploadResult "
                          "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>b</Bucket><Key>meetings/"
                          "k.mp4</Key>"
                          "<UploadId>abc</UploadId></InitiateMultipartUploadResult>")
            << "abc";
        // The third element holds just a blank. It counts as empty and must not replace "two".
        QTest::newRow("last non-empty wins")
            << QByteArray("<InitiateMultipartUploadResult><UploadId>one</UploadId><UploadId>two</UploadId>"
                          "<UploadId> </UploadId></InitiateMultipartUploadResult>")
            << "two";
        QTest::newRow("other case ignored")
            << QByteArray(
                   "<InitiateMultipartUploadResult><uploadid>x</uploadid></InitiateMultipartUploadResult>")
            << none;
        QTest::newRow("entities decoded") << QByteArray("<InitiateMultipartUploadResult><UploadId>a&amp;b</"
                                                        "UploadId></InitiateMultipartUploadResult>")
                                          << "a&b";
        // An UploadId counts only as a direct child of the root element, so one inside Owner is
        // passed over.
        QTest::newRow("nested deeper ignored")
            << QByteArray("<InitiateMultipartUploadResult><Owner><UploadId>x</UploadId></Owner>"
                          "</InitiateMultipartUploadResult>")
            << none;
        QTest::newRow("another reply's document")
            << QByteArray("<ListPartsResult><UploadId>abc</UploadId></ListPartsResult>") << unreadable;
        QTest::newRow("HTML page") << QByteArray(
                                          "<html><body><p>UploadId</p><UploadId>abc</UploadId></body></html>")
                                   << unreadable;
        // The root element and the ID are fine, but the reply names meetings/other.mp4 where
        // meetings/k.mp4 was asked for. Its ID would belong to another object's upload, so the
        // whole reply is rejected.
        QTest::newRow("another key")
            << QByteArray(
                   "<InitiateMultipartUploadResult><Key>meetings/other.mp4</Key><UploadId>abc</UploadId>"
                   "</InitiateMultipartUploadResult>")
            << unreadable;
        // An empty body is no document, which is a different error from a document without an ID.
        QTest::newRow("empty") << QByteArray() << unreadable;
    }
    // Feeds the reader a reply built by hand, without the server. Each failure must be a
    // MurlaneError of kind invalidResponse; an exception of another type is not caught here and
    // fails the row.
    void uploadIDReader() {
        QFETCH(QByteArray, document);
        QFETCH(QString, result);
        HttpResponse reply;
        reply.isHttp = true;
        reply.statusCode = 200;
        reply.body = document;
        QString outcome;
        try {
            outcome = R2MultipartUploadIDParser::uploadIDFrom(reply, QStringLiteral("meetings/k.mp4"));
        } catch (const MurlaneError& error) {
            QCOMPARE(error.kind(), MurlaneError::Kind::invalidResponse);
            outcome = error.message();
        }
        QCOMPARE(outcome, result);
    }

    // Checks the names under which recordings are stored and the handle that beginUpload returns
    // for later part, completion and abort calls.
    void handleAndKeys() {
        auto t = transport();
        // Given in upper case with braces; the object keys must hold the same ID in lower case and
        // without them.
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
        // The content type is fixed when the upload is created, so it has to arrive with this
        // request and not with the parts.
        QCOMPARE(creates.at(0).toObject().value("contentType").toString(), QStringLiteral("audio/mp4"));
    }

    // Covers a wrong secret both where a request is sent at once and where a link is only signed
    // for later use.
    void wrongSecretIsRefused() {
        auto t = transport(QStringLiteral("not-the-secret"));
        // For this refusal the text shows the advice for the error code in place of the server's
        // own message, with the code in round brackets. Other codes appear in square brackets, as
        // in the rows of beginReplies_data.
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
        // Making the link succeeded even with the wrong secret, since it is signed locally without
        // asking the server. The mistake shows up only when the link is opened.
        QCOMPARE(waitForTask(m_http.send(plainRequest("GET", link.url))).statusCode, 403);
        auto good = transport();
        QUrl tampered = waitForTask(good.mediaAccess(QUuid::createUuid(), MeetingMediaKind::audio, 3600)).url;
        // The query is taken out fully encoded and put back in strict mode, so that nothing but
        // the lifetime changes. If the other values were encoded anew, the signature could fail
        // for that reason and the test would prove nothing about the lifetime.
        tampered.setQuery(
            tampered.query(QUrl::FullyEncoded)
                .replace(QLatin1String("X-Amz-Expires=3600"), QLatin1String("X-Amz-Expires=7200")),
            QUrl::StrictMode);
        const HttpResponse refused = waitForTask(m_http.send(plainRequest("GET", tampered)));
        QCOMPARE(refused.statusCode, 403);
        // A 403 can have other causes, so the body must name the signature as the reason.
        QVERIFY(refused.body.contains("SignatureDoesNotMatch"));
    }

    // Each row replaces the server's reply to one create request and gives the exact error text
    // that must come out of beginUpload.
    void beginReplies_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("text");
        // The error code is still found in a document that breaks off, while the message is
        // replaced by a general sentence.
        QTest::newRow("half-written error") << QJsonObject{{"halfXml", true}, {"status", 500}}
                                            << "R2 request failed (500) [InternalError]: The server returned "
                                               "an unexpected web page (HTTP 500). Try again in a moment.";
        QTest::newRow("no UploadId") << QJsonObject{{"status", 200},
                                                    {"body", "<InitiateMultipartUploadResult/>"}}
                                     << "R2 did not return a multipart upload ID.";
        // The line break and blanks are trimmed away, which leaves an empty ID, and that counts as
        // none.
        QTest::newRow("blank UploadId")
            << QJsonObject{{"status", 200},
                           {"body", "<InitiateMultipartUploadResult><UploadId>\n  "
                                    "</UploadId></InitiateMultipartUploadResult>"}}
            << "R2 did not return a multipart upload ID.";
        // The column is the number of characters read when the text ends: 31 for the root tag, 10
        // for the UploadId tag and 3 for "abc" make 44.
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
        // The declaration alone gets the document refused, so the entity x is not expanded and
        // "id" does not come out as an upload ID.
        QTest::newRow("document type")
            << QJsonObject{{"status", 200},
                           {"body", "<!DOCTYPE R [<!ENTITY x \"id\">]><InitiateMultipartUploadResult>"
                                    "<UploadId>&x;</UploadId></InitiateMultipartUploadResult>"}}
            << "R2 returned XML with a document type declaration, which is not accepted.";
        // A body that is not XML has no code to show, so the message is the body itself, without
        // square brackets.
        QTest::newRow("plain-text 400") << QJsonObject{{"status", 400}, {"body", "bad request"}}
                                        << "R2 request failed (400): bad request";
        // Well-formed markup with status 200, as a filtering proxy might send it. Only the root
        // element gives it away.
        QTest::newRow("HTML page at 200")
            << QJsonObject{{"status", 200}, {"body", "<html><body><p>Blocked by policy</p></body></html>"}}
            << "R2 returned an unreadable reply to the start of an upload.";
    }
    // The fault is queued just before the one call it is meant for.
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
        // A single request in each row, even for the 500: creating an upload is not retried in
        // these cases. Sending it again could open a second upload on the server whose ID the
        // client does not know.
        QCOMPARE(m_s3.requests(QStringLiteral("create")).size(), 1);
    }

    // The ID goes into the query of later requests, so the line breaks and blanks around it in the
    // document must not become part of it.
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

    // What uploadPart makes of the entity tag in a reply, and the range of part numbers it
    // accepts.
    void partReplies() {
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        // The server took the part, but without its entity tag the part cannot be named in the
        // completion, so this is an error. It is not retried: one request is logged.
        m_s3.addFault(QStringLiteral("part"), {{"omitEtag", true}});
        QCOMPARE(errorText([&] { m_clock->run(t.uploadPart("abc", 1, upload)); }),
                 QStringLiteral("R2 uploaded a part but returned no ETag."));
        QCOMPARE(m_s3.requests(QStringLiteral("part")).size(), 1);

        // The blank and the tab at the end are trimmed, while the quotes stay because they are
        // part of the entity tag.
        m_s3.addFault(QStringLiteral("part"), {{"etag", "\"abc\" \t"}});
        QCOMPARE(m_clock->run(t.uploadPart("abc", 1, upload)).etag, QStringLiteral("\"abc\""));

        // The two values just outside the allowed range 1 to 10,000. They are refused before
        // anything is sent, so the count below stays at the 2 requests made so far.
        for (const int number : {0, 10001}) {
            QCOMPARE(errorText([&] { m_clock->run(t.uploadPart("abc", number, upload)); }),
                     QStringLiteral("R2 multipart part numbers must be between 1 and 10,000."));
        }
        QCOMPARE(m_s3.requests(QStringLiteral("part")).size(), 2);
        // The upper limit itself is allowed.
        QCOMPARE(m_clock->run(t.uploadPart("x", 10000, upload)).partNumber, 10000);
    }

    // A part may be sent again without harm, since S3 replaces an earlier part of the same number.
    void droppedConnectionsAreRetried() {
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        // Qt resends once by itself; the second drop reaches the retry loop as a lost connection.
        m_s3.addFaults(QStringLiteral("part"), {{{"drop", true}}, {{"drop", true}}});
        const MediaUploadedPart part = m_clock->run(t.uploadPart("payload", 1, upload));
        QCOMPARE(part.partNumber, 1);
        // Just one wait, because Qt's own resend happens beneath the retry loop and does not use
        // the clock.
        QCOMPARE(m_clock->waits().size(), 1);
        // The first send, Qt's resend and the attempt after the wait make three.
        QCOMPARE(m_s3.requests(QStringLiteral("part")).size(), 3);
    }

    // preparePart is a hint given ahead of uploadPart. A wrong, repeated or missing hint must not
    // lead to a part signed with another part's hash, because the server would then refuse it.
    void partsNamedAheadAreSignedWithTheirOwnHash() {
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        // The first two bodies have the same length and differ only in content, so a hash looked
        // up by size alone would be caught.
        const QByteArray first(4096, 'a');
        const QByteArray second(4096, 'c');
        const QByteArray last(1000, 'b');
        t.preparePart(first);
        t.preparePart(first); // named twice, hashed once
        const MediaUploadedPart one = m_clock->run(t.uploadPart(first, 1, upload));
        // Another part was named than the one that goes: the one that goes is
        // signed with its own hash, and the named one keeps its hash for later.
        t.preparePart(last);
        // This part was not named ahead at all; the transport has to hash it when it is sent.
        const MediaUploadedPart two = m_clock->run(t.uploadPart(second, 2, upload));
        // Equal bytes in another buffer are hashed afresh, and sign just as well.
        const QByteArray lastCopy(last.constData(), last.size());
        // Built from a pointer and a size, lastCopy has a buffer of its own. A plain QByteArray
        // copy would share the buffer of last, and the two could not be told apart.
        t.preparePart(lastCopy);
        const MediaUploadedPart three = m_clock->run(t.uploadPart(last, 3, upload));
        QCOMPARE(m_s3.requests(QStringLiteral("part")).size(), 3);
        // The server notes for each request whether it accepted the signature, and that covers the
        // hash of the body as well.
        for (const QJsonValue& entry : m_s3.requests(QStringLiteral("part")))
            QVERIFY(entry.toObject().value(QStringLiteral("authenticated")).toBool());
        // The server's entity tag is the MD5 of the bytes it stored.
        auto md5 = [](const QByteArray& bytes) {
            // S3 writes the tag in quotes, so the expected value has them too.
            return QStringLiteral("\"%1\"").arg(
                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        };
        QCOMPARE(one.etag, md5(first));
        QCOMPARE(two.etag, md5(second));
        QCOMPARE(three.etag, md5(last));
    }

    // When completeUpload fails it looks for the object before it reports the failure, because a
    // completion may have worked without its reply arriving.
    void completionWhoseReplyWasLost() {
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        const MediaUploadedPart part = m_clock->run(t.uploadPart("audio bytes", 1, upload));
        // Every completion attempt takes effect but loses its reply; after the
        // first the upload is gone, so the later ones fail. The object exists: done.
        m_s3.addFaults(QStringLiteral("complete"), {{{"dropAfterApply", true}}, {{"dropAfterApply", true}}});
        // The caller gets the object's key, just as after an ordinary completion.
        QCOMPARE(m_clock->run(t.completeUpload(upload, {part})), upload.objectKey);
        QVERIFY(m_s3.objects().contains(upload.objectKey));
        // One HEAD request is enough to turn the lost reply into a success.
        QCOMPARE(m_s3.requests(QStringLiteral("head")).size(), 1);
        bool ok = false;
        // Read back with rclone, a separate client, so the check does not rest on the transport's
        // own reading code.
        QCOMPARE(m_s3.readWithRclone(upload.objectKey, &ok), QByteArray("audio bytes"));
        QVERIFY(ok);
    }

    void errorDocumentsInSuccessfulCompletions_data() {
        QTest::addColumn<int>("failures");
        QTest::addColumn<QString>("error"); // empty: the completion succeeds
        QTest::addColumn<int>("attempts");
        // Two failed attempts and a third that succeeds. The test expects one wait fewer than
        // attempts, here 2.
        QTest::newRow("retried until it completes") << 2 << QString() << 3;
        // With six faults queued and six requests expected, this row pins the limit on attempts:
        // the error of the last one is reported after 5 waits.
        QTest::newRow("every attempt fails")
            << 6
            << QStringLiteral("R2 request failed (200) [InternalError]: We encountered an internal error.")
            << 6;
    }
    // A 200 whose body is an error document must be treated like a server failure and retried, and
    // must not be taken for a finished upload.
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
        // The key is compared inside the lambda, where it is available only if no exception was
        // thrown. The outer comparison then decides whether an error was expected.
        const QString outcome =
            errorText([&] { QCOMPARE(m_clock->run(t.completeUpload(upload, {part})), upload.objectKey); });
        QCOMPARE(outcome, error.isEmpty() ? QStringLiteral("(no error)") : error);
        QCOMPARE(m_s3.requests(QStringLiteral("complete")).size(), attempts);
        QCOMPARE(m_clock->waits().size(), attempts - 1);
        // The object may exist only when the completion was reported as a success.
        QCOMPARE(m_s3.objects().contains(upload.objectKey), error.isEmpty());
    }

    // Bodies that must pass with status 200. Only an Error element at the root marks a failed
    // completion; one nested in a result, an empty body and plain text do not.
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
        // Passes by not throwing. An exception here would leave the test function and fail the
        // row.
        R2ServiceError::validateCompletion(response);
        // A refusal stays the refusal its status says, whatever the body.
        response.statusCode = 400;
        // The same kind of document that would be a failure inside a 200. Here the status decides,
        // so the error must not be marked as one found in a successful reply.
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
                     // The fields are the part number, the entity tag and the size. No part was
                     // uploaded, so the server cannot match the tag.
                     m_clock->run(t.completeUpload(upload, {{1, QStringLiteral("\"nope\""), 3}}));
                 }),
                 QStringLiteral(
                     "R2 request failed (400) [InvalidPart]: One or more of the specified parts could not "
                     "be found."));
        // Unlike the InternalError above, a 400 would give the same answer again, so it is not
        // retried.
        QCOMPARE(m_s3.requests(QStringLiteral("complete")).size(), 1);
        // The check finds no object, so the refusal from the server is the error the caller sees.
        QCOMPARE(m_s3.requests(QStringLiteral("head")).size(), 1);
    }

    // The result column holds "true", "false" or the error text, and heads the number of requests
    // including retries.
    void objectExists_data() {
        QTest::addColumn<QList<QJsonObject>>("faults");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("heads");
        QTest::newRow("present") << QList<QJsonObject>{} << true << "true" << 1;
        QTest::newRow("missing") << QList<QJsonObject>{} << false << "false" << 1;
        // Two failed attempts and the one that succeeds make 3 requests.
        QTest::newRow("500, 500, then present")
            << QList<QJsonObject>{{{"status", 500}}, {{"status", 500}}} << true << "true" << 3;
        // A HEAD reply has no body, so nothing follows the colon. A 403 must come out as an error
        // and not as "false", because it does not say that the object is missing.
        QTest::newRow("403 without body") << QList<QJsonObject>{{{"status", 403}, {"body", ""}}} << true
                                          << "R2 request failed (403): " << 1;
    }
    void objectExists() {
        QFETCH(QList<QJsonObject>, faults);
        QFETCH(bool, stored);
        QFETCH(QString, result);
        QFETCH(int, heads);
        auto t = transport();
        // Stored before the faults are queued and through a separate signed PUT, so that the HEAD
        // count covers only the call under test.
        if (stored)
            putObject(QStringLiteral("meetings/x/recording.mp4"), "bytes");
        m_s3.addFaults(QStringLiteral("head"), faults);
        QString outcome;
        try {
            outcome = m_clock->run(t.objectExists(QStringLiteral("meetings/x/recording.mp4")))
                          ? QStringLiteral("true")
                          : QStringLiteral("false");
        } catch (const R2ServiceError& error) {
            // Without a body there is no error code to read, only the status.
            QVERIFY(!error.code());
            outcome = error.errorDescription();
        }
        QCOMPARE(outcome, result);
        QCOMPARE(m_s3.requests(QStringLiteral("head")).size(), heads);
    }

    // An abort has reached its aim once the upload is gone. A 404 therefore counts as success, and
    // so does the NoSuchUpload code even with another status; a refusal is still reported.
    void abortAnswers_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("404") << QJsonObject{{"status", 404}, {"body", ""}} << "(no error)";
        // The status is not 404, so the code in the body has to be what decides.
        QTest::newRow("409 NoSuchUpload")
            << QJsonObject{{"status", 409}, {"code", "NoSuchUpload"}} << "(no error)";
        // Taken from the advice function itself, so rewording the advice does not break the row.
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

    // The lifetime is cut to whole seconds and kept between 60 and 604,800: 3600.9 becomes 3600,
    // 30 and 59.9 become 60, and ten million becomes 604,800. The upper limit is 7 days of 86,400
    // seconds, the longest lifetime that signed S3 links allow.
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
        // The lifetime in the signed query is what the server enforces, so it must match the
        // expiry date given to the caller, which is checked next.
        QCOMPARE(QUrlQuery(access.url).queryItemValue(QStringLiteral("X-Amz-Expires")),
                 QString::number(seconds));
        const qint64 lifetime = before.secsTo(access.expiresAt);
        // One second of slack either way, as the clock was read before the call and secsTo drops
        // fractions of a second.
        QVERIFY(lifetime >= seconds - 1 && lifetime <= seconds + 1);
        // Making a link sends nothing, so it works without a connection.
        QVERIFY(m_s3.requests().isEmpty());
    }

    // Only a missing manifest (404) starts a new one; any other failed read
    // must leave the stored manifest alone.
    void manifestReadFailuresWriteNothing_data() {
        // Publishing reads the stored manifest, merges the new results into it and writes it back.
        // If a failed read passed for an empty manifest, the write would wipe out what was stored.
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("403")
            << QJsonObject{{"status", 403}, {"code", "AccessDenied"}, {"message", "Access Denied"}}
            << "R2 request failed (403): " + *R2ServiceError::advice(QStringLiteral("AccessDenied"));
        QTest::newRow("500") << QJsonObject{{"status", 500}, {"code", "InternalError"}, {"message", "oops"}}
                             << "R2 request failed (500) [InternalError]: oops";
        // The reply is valid JSON with status 200, but payload is a number where an object
        // belongs. A document that cannot be decoded must stop the write just as a refused read
        // does.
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
        // Only part of the message has to match, so the row need not repeat text that surrounds
        // it.
        QVERIFY2(failure.contains(text), qPrintable(failure));
        // No write at all, not even a failed one.
        QCOMPARE(m_s3.requests(QStringLiteral("put")).size(), 0);
    }

    // Stores a finished manifest, publishes a new recording for the same meeting and checks which
    // side each field comes from.
    void manifestMergesWithTheStoredOne() {
        auto t = transport();
        const QUuid id = QUuid::createUuid();
        const QString key = OwnR2MeetingManifest::objectKey(id);
        OwnR2MeetingManifest stored;
        stored.payload.id = id;
        // A fixed date in the past, which makes the stored updatedAt 09:25 on that day, certainly
        // earlier than the time of the new write.
        stored.payload.startedAt = QDateTime(QDate(2025, 3, 4), QTime(9, 15), QTimeZone::utc());
        stored.payload.endedAt = stored.payload.startedAt.addSecs(600);
        stored.payload.durationSeconds = 600;
        stored.payload.insights.title = QStringLiteral("Planning");
        stored.isComplete = true;
        stored.updatedAt = stored.payload.endedAt;
        // An entry of the same kind, "screen", as the result published below but with another key,
        // so that replacing it can be told from adding a second one.
        stored.media = {{QStringLiteral("screen"),
                         QStringLiteral("meetings/old.mp4"),
                         QStringLiteral("video/mp4"),
                         {},
                         {}}};
        putObject(key, stored.toDocument());

        // The descriptor brings no title and no duration. Those found in the merged manifest can
        // only have come from the stored one.
        const MediaStreamingMeetingDescriptor descriptor{id, QDateTime::currentDateTimeUtc(), {}, {}};
        const MediaStreamingMediaResult screen{
            MeetingMediaKind::screen, OwnR2MediaStreamingTransport::objectKey(id, MeetingMediaKind::screen),
            QStringLiteral("video/mp4"), 10485760, 2};
        m_clock->run(t.publishManifest(descriptor, {screen}));
        bool ok = false;
        const QByteArray written = m_s3.readWithRclone(key, &ok);
        QVERIFY(ok);
        // Fixes the layout of the file as well as its content: an indent of four spaces, with this
        // key first.
        QVERIFY(written.startsWith("{\n    \"hasAudioRecording\""));
        const OwnR2MeetingManifest merged = OwnR2MeetingManifest::fromDocument(written);
        QCOMPARE(merged.payload.insights.title, QStringLiteral("Planning"));
        QCOMPARE(merged.payload.durationSeconds, 600);
        QVERIFY(merged.isComplete);
        // The new screen recording took the place of the old entry; a merge that only appended
        // would give 2.
        QCOMPARE(merged.media.size(), 1);
        QCOMPARE(merged.media.at(0).objectKey, screen.objectKey);
        QCOMPARE(merged.media.at(0).byteCount, std::optional<qint64>(10485760));
        QVERIFY(merged.updatedAt > stored.updatedAt);
    }

    // Follows a listing page by page with the signer and the parser directly, without the
    // transport.
    void listingPages() {
        // The second argument sets two entries a page, so the three matching keys need two pages.
        m_s3.configure(5 * 1024 * 1024, 2);
        // The third key has a blank and a plus sign, which are easily confused in an encoded query
        // or listing. The last one lies outside the prefix and must not be listed.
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
            // A new parser for each page, so no keys or tokens are carried over from the page
            // before.
            R2ListObjectsParser parser;
            parser.parse(reply.body);
            listed += parser.keys;
            // The token counts only while the page says that more follows; otherwise the loop ends
            // here. The limit of 5 pages keeps a listing that does not end from hanging the test.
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
        // Characters that change when a key is encoded once too often, decoded once too often or
        // trimmed. In "written escape", for instance, the key really contains "%20", and decoding
        // it to a blank would name another object.
        const QList<QPair<const char*, QString>> keys{
            {"space", QStringLiteral("meetings/a b/recording.mp4")},
            {"plus", QStringLiteral("meetings/a+b/recording.mp4")},
            {"percent", QStringLiteral("meetings/100%/recording.mp4")},
            {"written escape", QStringLiteral("meetings/a%20b%2B/recording.mp4")},
            {"markup", QStringLiteral("meetings/<a&b>/\"q\"'.mp4")},
            {"non-ASCII", QStringLiteral("meetings/Besprechung \u00fc\u20ac/\u4f1a\u8b70.mp4")},
            {"blanks at the end", QStringLiteral("meetings/x/recording.mp4 ")},
        };
        // Each key gets two rows, 14 in all: one where the server encodes the keys in its listing,
        // and one where it ignores that request and sends them plain. The key must be matched
        // correctly in both.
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
        // One upload a page, so each step of the listing has to send the odd key back as a marker.
        m_s3.configure(5 * 1024 * 1024, 1);
        // Signs the create request directly, because beginUpload derives the key from a meeting
        // and a media kind and could not produce these keys. Returns an empty string if the server
        // refuses or the reply has no ID.
        auto begin = [&](const QString& objectKey) {
            const R2SignedRequest create = signer().createMultipartUploadRequest(
                objectKey, QStringLiteral("video/mp4"), QDateTime::currentDateTimeUtc());
            const HttpResponse reply =
                waitForTask(m_http.send(plainRequest(create.method, create.url, create.headers)));
            if (reply.statusCode != 200)
                return QString();
            R2MultipartUploadIDParser reader;
            runXMLParser(reply.body, reader);
            return reader.uploadID.value_or(QString());
        };
        // Two uploads of the same key, both of which must be found. They differ only in their IDs.
        QStringList expected{begin(key), begin(key)};
        // Three neighbours that begin with the whole key and go on with a blank, a plus or "%20".
        // A search by prefix returns them too, so the transport has to compare full keys.
        for (const QString& other :
             {key + QLatin1Char(' '), key + QLatin1Char('+'), key + QStringLiteral("%20")})
            QVERIFY(!begin(other).isEmpty());
        // An empty string would mean that one of the two uploads was not opened.
        QVERIFY(!expected.contains(QString()));
        if (encodingIgnored)
            m_s3.addFaults(QStringLiteral("listuploads"), QList<QJsonObject>(8, {{"plainKeys", true}}));

        OwnR2MediaStreamingTransport r2 = transport();
        QStringList listed = waitForTask(r2.openUploadIDs(key));
        // The order of the IDs is not part of what is tested, so both lists are sorted.
        listed.sort();
        expected.sort();
        QCOMPARE(listed, expected);
        // One page per upload: the markers went back and forth.
        QVERIFY(m_s3.requests(QStringLiteral("listuploads")).size() >= 5);
    }

    // The parts the bucket holds of an open upload, with their entity tags
    // and sizes, across pages; nothing once the bucket no longer knows it.
    void partsTheBucketHolds() {
        // Two parts a page, so the five parts below need three pages.
        m_s3.configure(1, 2);
        OwnR2MediaStreamingTransport r2 = transport();
        const MediaMultipartUpload upload = waitForTask(
            r2.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        // The upload is open but has no parts yet: the answer is an empty list, not "nothing". The
        // last check of this test shows the other case.
        QCOMPARE(waitForTask(r2.listParts(upload)),
                 std::optional<QList<MediaUploadedPart>>(QList<MediaUploadedPart>{}));
        QList<MediaUploadedPart> sent;
        // Sent out of order on purpose; the listing must come back in ascending order. Part 5 is
        // shorter than the rest, so a size mixed up with another part's would show.
        for (int number : {3, 1, 2, 5, 4}) {
            MediaUploadedPart part = waitForTask(
                r2.uploadPart(QByteArray(number == 5 ? 7 : 16, char('a' + number)), number, upload));
            // The expected size is set by hand, to the number of bytes that were sent.
            part.size = number == 5 ? 7 : 16;
            sent.append(part);
        }
        std::sort(sent.begin(), sent.end(),
                  [](const auto& a, const auto& b) { return a.partNumber < b.partNumber; });
        const std::optional<QList<MediaUploadedPart>> listed = waitForTask(r2.listParts(upload));
        QVERIFY(listed);
        QCOMPARE(*listed, sent);
        // Sizes are compared on their own, so the check holds whether or not the comparison above
        // looks at them.
        for (qsizetype i = 0; i < sent.size(); ++i)
            QCOMPARE(listed->at(i).size, sent.at(i).size);
        // Two parts a page: three pages.
        QCOMPARE(m_s3.requests(QStringLiteral("listparts")).size(), 4);
        // Its listing completes it.
        waitForTask(r2.completeUpload(upload, *listed));
        // Completing the upload closed it, so the server no longer knows it and there is no list
        // at all.
        QCOMPARE(waitForTask(r2.listParts(upload)), std::optional<QList<MediaUploadedPart>>());
    }

    // Every reply to a parts listing, through the test server: only a sound
    // ListPartsResult of this upload is read, every other reply fails the
    // listing (never an empty or shorter one), and only a bucket that no
    // longer knows the upload says "nothing".
    void partListings_data() {
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<QList<QJsonObject>>("faults");
        QTest::addColumn<int>("lost");        // a part the bucket lost, 0 for none
        QTest::addColumn<QString>("outcome"); // "number/size ...", "nothing", or the error
        QTest::addColumn<int>("requests");    // listing requests, -1 unchecked
        const QString unreadable = QStringLiteral("R2 returned an unreadable list of uploaded parts.");
        const QString all = QStringLiteral("1/16 2/16 3/16 4/16");
        // A page of this upload's listing; "{upload}" and "{key}" are filled in.
        auto page = [](const QString& parts, const QString& more = QString()) {
            return QJsonObject{
                {"status", 200},
                {"body", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListPartsResult "
                         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>media</Bucket>"
                         "<Key>{key}</Key><UploadId>{upload}</UploadId><MaxParts>1000</MaxParts>" +
                             more + parts + "</ListPartsResult>"}};
        };
        // The defaults describe a sound part; a row overrides just the field it wants to spoil.
        auto part = [](const QString& number, const QString& etag = QStringLiteral("\"e\""),
                       const QString& size = QStringLiteral("16")) {
            return "<Part><PartNumber>" + number + "</PartNumber><ETag>" + etag + "</ETag><Size>" + size +
                   "</Size></Part>";
        };
        auto more = [](const QString& next) {
            return "<IsTruncated>true</IsTruncated><NextPartNumberMarker>" + next + "</NextPartNumberMarker>";
        };
        using Faults = QList<QJsonObject>;

        QTest::newRow("one page") << 1000 << Faults{} << 0 << all << 1;
        QTest::newRow("two parts a page") << 2 << Faults{} << 0 << all << 2;
        // A 503 is retried, hence two requests for a single page.
        QTest::newRow("503, then the listing") << 1000 << Faults{{{"status", 503}}} << 0 << all << 2;
        // The numbers have a gap, which is valid. The pages are 1, 3 and then 4.
        QTest::newRow("part 2 of 4 lost") << 2 << Faults{} << 2 << "1/16 3/16 4/16" << 2;
        // This is the one way to the answer "nothing": a 404 whose code says that the upload is
        // unknown.
        QTest::newRow("NoSuchUpload")
            << 1000 << Faults{{{"status", 404}, {"code", "NoSuchUpload"}}} << 0 << "nothing" << 1;
        // The same code inside a 200 is not believed. Taking it for "nothing" would tell the
        // caller that the parts are lost.
        QTest::newRow("Error document at 200")
            << 1000
            << Faults{{{"status", 200},
                       {"body", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>NoSuchUpload</Code>"
                                "<Message>The specified multipart upload does not exist.</Message>"
                                "<UploadId>{upload}</UploadId></Error>"}}}
            << 0 << unreadable << 1;
        QTest::newRow("HTML page at 200")
            << 1000
            << Faults{{{"status", 200},
                       {"body", "<html><head><title>Blocked</title></head><body><h1>Access denied</h1>"
                                "<p>This site is blocked by your organisation.</p></body></html>"}}}
            << 0 << unreadable << 1;
        QTest::newRow("HTML page with a document type at 200")
            << 1000 << Faults{{{"status", 200}, {"body", "<!DOCTYPE html><html><body>Blocked</body></html>"}}}
            << 0 << "R2 returned XML with a document type declaration, which is not accepted." << 1;
        QTest::newRow("plain text at 200")
            << 1000 << Faults{{{"status", 200}, {"body", "OK"}}} << 0 << unreadable << 1;
        // The column is again the number of characters read: 17 for the root tag and 6 for the
        // Part tag make 23.
        QTest::newRow("listing cut short")
            << 1000 << Faults{{{"status", 200}, {"body", "<ListPartsResult><Part>"}}} << 0
            << "XML error at line 1, column 23: Premature end of document." << 1;
        // The root element is right, but without a Key and an UploadId nothing ties the page to
        // this upload. It must not be read as "no parts yet".
        QTest::newRow("empty ListPartsResult")
            << 1000 << Faults{{{"status", 200}, {"body", "<ListPartsResult/>"}}} << 0 << unreadable << 1;
        QTest::newRow("listing of another upload")
            << 1000
            << Faults{{{"status", 200},
                       {"body", "<ListPartsResult><Key>{key}</Key><UploadId>other</UploadId>"
                                "<IsTruncated>false</IsTruncated></ListPartsResult>"}}}
            << 0 << unreadable << 1;
        QTest::newRow("listing of another key")
            << 1000
            << Faults{{{"status", 200},
                       {"body", "<ListPartsResult><Key>meetings/other/recording.mp4</Key><UploadId>{upload}"
                                "</UploadId></ListPartsResult>"}}}
            << 0 << unreadable << 1;
        QTest::newRow("part twice on a page") << 1000 << Faults{{{"relistPart", 3}}} << 0 << unreadable << 1;
        // The empty first fault leaves the first page as it is. The second page then repeats part
        // 2, which belongs to the first, so the check has to span pages.
        QTest::newRow("part again on a later page")
            << 2 << Faults{{}, {{"relistPart", 2}}} << 0 << unreadable << 2;
        // The number fits a qint64, but two such sizes would already add up to 2^63, which does
        // not.
        QTest::newRow("size 2^62") << 1000 << Faults{{{"partSize", qint64(1) << 62}, {"partNumber", 2}}} << 0
                                   << unreadable << 1;
        QTest::newRow("size 5 GiB + 1")
            << 1000 << Faults{{{"partSize", qint64(5368709121)}, {"partNumber", 4}}} << 0 << unreadable << 1;
        // 5 GiB is 5 x 1024^3 = 5,368,709,120 bytes, the largest part S3 takes. The limit itself
        // passes, and one byte more, in the row above, fails.
        QTest::newRow("size 5 GiB") << 1000 << Faults{{{"partSize", qint64(5368709120)}, {"partNumber", 4}}}
                                    << 0 << "1/16 2/16 3/16 4/5368709120" << 1;
        QTest::newRow("size -1") << 1000 << Faults{{{"partSize", -1}, {"partNumber", 1}}} << 0 << unreadable
                                 << 1;
        // This row and the next two test the limits of the part number: 0 and 10,001 fail, 10,000
        // passes.
        QTest::newRow("number 0") << 1000 << Faults{page(part("0"))} << 0 << unreadable << 1;
        QTest::newRow("number 10,001") << 1000 << Faults{page(part("10001"))} << 0 << unreadable << 1;
        QTest::newRow("number 10,000") << 1000 << Faults{page(part("10000"))} << 0 << "10000/16" << 1;
        QTest::newRow("no number") << 1000 << Faults{page(part("one"))} << 0 << unreadable << 1;
        // Blanks are trimmed first, which leaves an empty tag. A part without a tag could not be
        // named in a completion.
        QTest::newRow("empty ETag") << 1000 << Faults{page(part("1", "  "))} << 0 << unreadable << 1;
        QTest::newRow("no size") << 1000 << Faults{page(part("1", "\"e\"", ""))} << 0 << unreadable << 1;
        // An upload has at most 10,000 parts, so at 1,000 a page the listing is given up after 10
        // requests. The "always" flag keeps the fault in force for each of them.
        QTest::newRow("endless pages")
            << 1000 << Faults{{{"endlessListing", true}, {"always", true}}} << 0 << unreadable << 10;
        // Pages as large as the listing says they are: 10,000 parts fill 40 of 250.
        QTest::newRow("endless pages of 250")
            << 250 << Faults{{{"endlessListing", true}, {"always", true}}} << 0 << unreadable << 40;
        // A page that promises more but adds no part makes no progress, and following it could go
        // on for ever.
        QTest::newRow("more claimed, nothing listed")
            << 1000 << Faults{page(QString(), more("7"))} << 0 << unreadable << 1;
        // The page ends with part 2, but its marker says to go on after part 1. The second page is
        // queued but not asked for, as the count of 1 shows.
        QTest::newRow("next marker behind the last part")
            << 1000 << Faults{page(part("1") + part("2"), more("1")), page(part("3") + part("4"))} << 0
            << unreadable << 1;
        QTest::newRow("next marker not a number")
            << 1000 << Faults{page(part("1"), more("x"))} << 0 << unreadable << 1;
        // No part can follow number 10,000, so a page that claims more is wrong even though its
        // marker fits its last part.
        QTest::newRow("more claimed past part 10,000")
            << 1000 << Faults{page(part("9999") + part("10000"), more("10000"))} << 0 << unreadable << 1;
    }
    // Uploads four parts of 16 bytes, spoils the listing as the row says and turns the answer into
    // one string: "number/size" for each part, "nothing" or the error text.
    void partListings() {
        QFETCH(int, pageSize);
        QFETCH(QList<QJsonObject>, faults);
        QFETCH(int, lost);
        QFETCH(QString, outcome);
        QFETCH(int, requests);
        m_s3.configure(1, pageSize);
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        for (int number = 1; number <= 4; ++number)
            m_clock->run(t.uploadPart(QByteArray(16, char('a' + number)), number, upload));
        if (lost)
            QVERIFY(m_s3.removePart(upload.uploadID, lost));
        // The placeholders can be filled in only now, because the data table is built before the
        // upload has an ID.
        for (QJsonObject& fault : faults) {
            QString body = fault.value("body").toString();
            body.replace(QLatin1String("{upload}"), upload.uploadID)
                .replace(QLatin1String("{key}"), upload.objectKey);
            // Faults without a body stay without one. An empty body added here could change what
            // the server sends.
            if (fault.contains("body"))
                fault.insert("body", body);
        }
        m_s3.addFaults(QStringLiteral("listparts"), faults);

        QString result;
        try {
            const std::optional<QList<MediaUploadedPart>> listed = m_clock->run(t.listParts(upload));
            QStringList parts;
            for (const MediaUploadedPart& part : listed.value_or(QList<MediaUploadedPart>{}))
                parts.append(QStringLiteral("%1/%2").arg(part.partNumber).arg(part.size));
            // No list and an empty list give different strings, so one cannot pass for the other.
            result = listed ? parts.join(QLatin1Char(' ')) : QStringLiteral("nothing");
        } catch (const MurlaneError& error) {
            // A reply that makes no sense is an error of kind invalidResponse, whichever rule it
            // broke.
            QCOMPARE(error.kind(), MurlaneError::Kind::invalidResponse);
            result = error.message();
        } catch (const XmlParseError& error) {
            result = error.userText();
        }
        QCOMPARE(result, outcome);
        if (requests >= 0)
            QCOMPARE(m_s3.requests(QStringLiteral("listparts")).size(), requests);
    }

    // A part the bucket lost is missing from its listing, and a completion
    // that names it is refused, as R2 refuses it.
    void aPartTheBucketLost() {
        // One part disappears on the server after all four were uploaded, so the client's receipts
        // and the server's state no longer agree.
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::audio, QStringLiteral("audio/mp4")));
        QList<MediaUploadedPart> sent;
        for (int number = 1; number <= 4; ++number)
            sent.append(m_clock->run(t.uploadPart(QByteArray(8, char('a' + number)), number, upload)));
        QVERIFY(m_s3.removePart(upload.uploadID, 2));
        // The second removal finds nothing, which proves that the first one took the part away.
        QVERIFY(!m_s3.removePart(upload.uploadID, 2));
        const std::optional<QList<MediaUploadedPart>> listed = m_clock->run(t.listParts(upload));
        QVERIFY(listed);
        // The extra brackets around the list keep its commas from being read as separate macro
        // arguments.
        QCOMPARE(*listed, (QList<MediaUploadedPart>{sent.at(0), sent.at(2), sent.at(3)}));
        QCOMPARE(
            errorText([&] { m_clock->run(t.completeUpload(upload, sent)); }),
            QStringLiteral("R2 request failed (400) [InvalidPart]: One or more of the specified parts could "
                           "not be found."));
        // The refused completion must not have stored the three parts that were left.
        QVERIFY(!m_s3.objects().contains(upload.objectKey));
    }

    // The listing of open uploads reads only ListMultipartUploadsResult pages
    // and ends: a page that claims more but adds nothing, and a listing that
    // would go on without end, fail it.
    void openUploadListings_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("outcome"); // the number of ids, or the error
        QTest::addColumn<int>("requests");
        const QString unreadable =
            QStringLiteral("R2 returned an unreadable list of open multipart uploads.");
        // No fault: the one upload that the test opened is listed on a single page.
        QTest::newRow("sound") << QJsonObject{} << "1" << 1;
        QTest::newRow("Error document at 200")
            << QJsonObject{{"status", 200},
                           {"body",
                            "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>"}}
            << unreadable << 1;
        QTest::newRow("HTML page at 200")
            << QJsonObject{{"status", 200}, {"body", "<html><body><p>Blocked</p></body></html>"}}
            << unreadable << 1;
        // Fails on the first page, because a second request would start from a page that added
        // nothing.
        QTest::newRow("more claimed, nothing listed")
            << QJsonObject{{"status", 200},
                           {"body",
                            "<ListMultipartUploadsResult><IsTruncated>true</IsTruncated><NextKeyMarker>k"
                            "</NextKeyMarker><NextUploadIdMarker>u</NextUploadIdMarker>"
                            "</ListMultipartUploadsResult>"}}
            << unreadable << 1;
        // The first page adds u1 and is accepted. The second brings u1 again and so adds nothing,
        // which ends the listing after 2 requests.
        QTest::newRow("the same page again and again")
            << QJsonObject{{"status", 200},
                           {"always", true},
                           {"body",
                            "<ListMultipartUploadsResult><IsTruncated>true</IsTruncated><Upload><Key>k"
                            "</Key><UploadId>u1</UploadId></Upload><NextKeyMarker>k</NextKeyMarker>"
                            "<NextUploadIdMarker>u</NextUploadIdMarker></ListMultipartUploadsResult>"}}
            << unreadable << 2;
        // Each page adds something here, so the check for progress does not help, and only the
        // limit on pages ends the listing.
        QTest::newRow("a new upload on every page")
            << QJsonObject{{"endlessListing", true}, {"always", true}} << unreadable
            << OwnR2MediaStreamingTransport::maximumUploadPages;
    }
    void openUploadListings() {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, outcome);
        QFETCH(int, requests);
        auto t = transport();
        const MediaMultipartUpload upload = waitForTask(
            t.beginUpload(QUuid::createUuid(), MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        // The row without a fault queues nothing, so the server answers in its normal way.
        if (!fault.isEmpty())
            m_s3.addFault(QStringLiteral("listuploads"), fault);
        QString result;
        try {
            // Only the number of IDs is compared; openUploadsOfOddKeys checks the IDs themselves.
            result = QString::number(m_clock->run(t.openUploadIDs(upload.objectKey)).size());
        } catch (const MurlaneError& error) {
            QCOMPARE(error.kind(), MurlaneError::Kind::invalidResponse);
            result = error.message();
        }
        QCOMPARE(result, outcome);
        QCOMPARE(m_s3.requests(QStringLiteral("listuploads")).size(), requests);
    }

    // A missing object, a refused request and a reply without a size are three different outcomes,
    // and none of them may pass for a size of 0.
    void objectSizes_data() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QList<QJsonObject>>("faults");
        QTest::addColumn<QString>("outcome"); // the size, "nothing", or the error
        QTest::addColumn<int>("heads");
        using Faults = QList<QJsonObject>;
        // The object stored below is "video bytes", which is 11 bytes long.
        QTest::newRow("found") << true << Faults{} << "11" << 1;
        QTest::newRow("missing") << false << Faults{} << "nothing" << 1;
        QTest::newRow("500, then found") << true << Faults{{{"status", 500}}} << "11" << 2;
        // The null value takes the header out of the reply. The object exists, so neither
        // "nothing" nor a made-up size would be right.
        QTest::newRow("200 without Content-Length")
            << true << Faults{{{"headers", QJsonObject{{"Content-Length", QJsonValue::Null}}}}}
            << "R2 did not say how large a stored recording is." << 1;
        // A HEAD carries no error document: the status alone is the error.
        QTest::newRow("403") << true << Faults{{{"status", 403}, {"code", "AccessDenied"}}}
                             << "R2 request failed (403): " << 1;
    }
    void objectSizes() {
        QFETCH(bool, stored);
        QFETCH(QList<QJsonObject>, faults);
        QFETCH(QString, outcome);
        QFETCH(int, heads);
        const QString key = QStringLiteral("meetings/x/recording.mp4");
        if (stored)
            putObject(key, "video bytes");
        m_s3.addFaults(QStringLiteral("head"), faults);
        auto t = transport();
        QString result;
        try {
            const std::optional<qint64> size = m_clock->run(t.objectSize(key));
            result = size ? QString::number(*size) : QStringLiteral("nothing");
        } catch (const std::exception& error) {
            // The rows expect errors from more than one check, so the common base class is caught
            // and its text compared.
            result = QString::fromUtf8(error.what());
        }
        QCOMPARE(result, outcome);
        // Counted before the call to objectExists below, which sends a HEAD request of its own.
        QCOMPARE(m_s3.requests(QStringLiteral("head")).size(), heads);
        // An object is there whatever its HEAD says of its size.
        if (stored && faults.isEmpty())
            QVERIFY(m_clock->run(t.objectExists(key)));
    }

    // Reads of part of an object: only the bytes asked for are taken, from a
    // reply that says they are those bytes.
    void objectRanges_data() {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("outcome"); // "first-last" of the bytes returned, or the error
        QTest::addColumn<int>("gets");
        // Used when the server's reply does not match the range, after one request.
        const QString refused =
            QStringLiteral("R2 did not return the part of a stored recording that was asked for.");
        // Used when the range itself is not allowed. It is refused before anything is sent, so
        // these rows expect 0 requests.
        const QString outside =
            QStringLiteral("A range read from R2 must start in the object and hold 1 byte to 16 MiB.");
        QTest::newRow("start") << qint64(0) << qint64(10) << QJsonObject{} << "0-9" << 1;
        QTest::newRow("end") << qint64(90) << qint64(10) << QJsonObject{} << "90-99" << 1;
        // Bytes 95 to 104 are asked for, but the object ends at 99. A shorter answer that reaches
        // the end of the object is accepted.
        QTest::newRow("cut at the end") << qint64(95) << qint64(10) << QJsonObject{} << "95-99" << 1;
        // Offset 100 is the first one behind the last byte, so the server has nothing to return.
        QTest::newRow("past the end")
            << qint64(100) << qint64(10) << QJsonObject{}
            << "R2 request failed (416) [InvalidRange]: The requested range is not satisfiable" << 1;
        // The server sends the whole object where 200 bytes were asked for. That is accepted,
        // since the range starts at 0 and covers all 100 bytes.
        QTest::newRow("range ignored, whole object asked for")
            << qint64(0) << qint64(200) << QJsonObject{{"ignoreRange", true}} << "0-99" << 1;
        // The same reply for a range of 10 bytes is refused, not shortened: the reply holds more
        // than was asked for.
        QTest::newRow("range ignored, start asked for")
            << qint64(0) << qint64(10) << QJsonObject{{"ignoreRange", true}} << refused << 1;
        QTest::newRow("range ignored, end asked for")
            << qint64(90) << qint64(10) << QJsonObject{{"ignoreRange", true}} << refused << 1;
        // The header speaks of bytes 0 to 9 where 50 to 59 were asked for. Taking them would put
        // the wrong data at this offset.
        QTest::newRow("another range said")
            << qint64(50) << qint64(10)
            << QJsonObject{{"headers", QJsonObject{{"Content-Range", "bytes 0-9/100"}}}} << refused << 1;
        // Without the header nothing says which bytes these are.
        QTest::newRow("no range said")
            << qint64(50) << qint64(10)
            << QJsonObject{{"headers", QJsonObject{{"Content-Range", QJsonValue::Null}}}} << refused << 1;
        QTest::newRow("500, then the range")
            << qint64(50) << qint64(10) << QJsonObject{{"status", 500}} << "50-59" << 2;
        QTest::newRow("empty range") << qint64(0) << qint64(0) << QJsonObject{} << outside << 0;
        // The limit is 16 MiB; this is one byte more.
        QTest::newRow("16 MiB + 1") << qint64(0) << qint64(16 * 1024 * 1024 + 1) << QJsonObject{} << outside
                                    << 0;
        QTest::newRow("before the start") << qint64(-1) << qint64(10) << QJsonObject{} << outside << 0;
    }
    void objectRanges() {
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, outcome);
        QFETCH(int, gets);
        const QString key = QStringLiteral("meetings/x/recording.mp4");
        // Byte i has the value i, so the data shows by itself where it came from. The values stop
        // at 99 and therefore stay positive even where char is signed.
        QByteArray object;
        for (int i = 0; i < 100; ++i)
            object.append(char(i));
        putObject(key, object);
        if (!fault.isEmpty())
            m_s3.addFault(QStringLiteral("get"), fault);
        auto t = transport();
        QString result;
        try {
            const QByteArray bytes = m_clock->run(t.readObjectRange(key, offset, length));
            // Must come first: at(0), front() and back() below need at least one byte.
            QVERIFY(!bytes.isEmpty());
            // The object's bytes are their own offsets.
            QCOMPARE(bytes, object.mid(bytes.at(0), bytes.size()));
            result = QStringLiteral("%1-%2").arg(int(bytes.front())).arg(int(bytes.back()));
        } catch (const std::exception& error) {
            result = QString::fromUtf8(error.what());
        }
        QCOMPARE(result, outcome);
        const QJsonArray requests = m_s3.requests(QStringLiteral("get"));
        QCOMPARE(requests.size(), gets);
        // The range went signed, and the server checked it.
        for (const QJsonValue& request : requests) {
            QVERIFY(request.toObject().value("authenticated").toBool());
            // The end of an HTTP range is inclusive, hence the minus one: offset 50 and length 10
            // give "bytes=50-59". The range is sent as asked and not cut to the object, as 95 and
            // 10 give "bytes=95-104".
            QCOMPARE(request.toObject().value("range").toString(),
                     QStringLiteral("bytes=%1-%2").arg(offset).arg(offset + length - 1));
        }
    }

    // An empty outcome means that the cut succeeds. The two faults are kept in force with
    // "always", so that a retry meets the same reply.
    void objectsAreCutInPlace_data() {
        QTest::addColumn<QJsonObject>("copyFault");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("cut") << QJsonObject() << QString();
        // A copy that fails after its status line, as S3 may report one.
        QTest::newRow("an error in a 200 reply")
            << QJsonObject{{"status", 200},
                           {"always", true},
                           {"body",
                            "<Error><Code>InternalError</Code><Message>copy failed</Message></Error>"}}
            << QStringLiteral("R2 request failed (200) [InternalError]: copy failed");
        // A 200 must contain a copy result before the part counts as copied; otherwise the object
        // could be replaced by a page of HTML or by nothing.
        QTest::newRow("a reply that is no copy result")
            << QJsonObject{{"status", 200}, {"always", true}, {"body", "<html><body>blocked</body></html>"}}
            << QStringLiteral("R2 returned an unreadable reply to the copy of a part.");
    }

    // A stored object is cut to its first bytes by copying them from itself:
    // nothing is downloaded, and a failed copy leaves it whole and nothing open.
    void objectsAreCutInPlace() {
        // cutObject opens an upload for the same key, copies the wanted bytes into it as a part on
        // the server and completes it. The object is replaced only by that last step, which is why
        // a failed copy can leave it whole.
        QFETCH(QJsonObject, copyFault);
        QFETCH(QString, outcome);
        const QString key = QStringLiteral("meetings/x/recording.mp4");
        QByteArray object;
        for (int i = 0; i < 100; ++i)
            object.append(char(i));
        putObject(key, object);
        // A copied part is logged and disturbed under the same operation name as an uploaded one.
        if (!copyFault.isEmpty())
            m_s3.addFault(QStringLiteral("part"), copyFault, key);
        auto t = transport();
        QString result;
        try {
            m_clock->run(t.cutObject(key, QStringLiteral("video/mp4"), 42));
        } catch (const std::exception& error) {
            result = QString::fromUtf8(error.what());
        }
        QCOMPARE(result, outcome);
        // No bytes of the object went through the client.
        QCOMPARE(m_s3.requests(QStringLiteral("get")).size(), 0);
        // After a success the upload is completed; after a failure it must have been aborted,
        // since parts left in an open upload keep taking up space.
        QCOMPARE(m_s3.openUploads(), QJsonObject());
        bool ok = false;
        // Either the first 42 bytes or the whole object, but nothing in between.
        QCOMPARE(m_s3.readWithRclone(key, &ok), outcome.isEmpty() ? object.left(42) : object);
        QVERIFY(ok);
        const QJsonArray copies = m_s3.requests(QStringLiteral("part"));
        QVERIFY(!copies.isEmpty());
        for (const QJsonValue& copy : copies)
            QVERIFY(copy.toObject().value("authenticated").toBool());
        if (outcome.isEmpty()) {
            // Checked for the successful case only, because a failing copy may be tried more than
            // once.
            QCOMPARE(copies.size(), 1);
            // A length of 42 is the inclusive range 0 to 41.
            QCOMPARE(copies.first().toObject().value("copyRange").toString(), QStringLiteral("bytes=0-41"));
        }
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated
// .moc file has to be included here, after the class.
MURLANE_TEST_GUILESS_MAIN(TestOwnR2MediaStreamingTransport)
#include "tst_OwnR2MediaStreamingTransport.moc"
