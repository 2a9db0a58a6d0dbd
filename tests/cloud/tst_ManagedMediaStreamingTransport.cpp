/*
 * Runs the managed media transport against a local double of the cloud service and checks two
 * things: the exact requests it sends, and the text a caller gets when a reply is bad. Every test
 * begins with a new double, HTTP client and manual retry clock. A transport is built on these, a
 * canned reply is queued for one operation where needed, and the clock runs the task to its end.
 * The test then compares the requests the double recorded or counted, or the exception text, with
 * the expected values.
 */
#include "ErrorText.h"
#include "ManagedCloudDouble.h"
#include "ManualRetryTiming.h"
#include "WaitForTask.h"

#include "SuiteMain.h"
#include "cloud/managed/ManagedMediaStreamingTransport.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace murlane;

namespace {} // namespace

class TestManagedMediaStreamingTransport : public QObject {
    Q_OBJECT

    std::unique_ptr<ManagedCloudDouble> m_cloud;
    // Transports get this client as a raw pointer, so it has to outlive them. They are locals of
    // the test functions and are gone before cleanup() resets it.
    std::unique_ptr<HttpClient> m_http;
    std::shared_ptr<ManualRetryTiming> m_clock;

    // An empty base means the double's own URL, which is known only after init() has called
    // listen(). The default token is the one the double accepts, so a test passes its own only to
    // be refused.
    ManagedMediaStreamingTransport transport(const QString& token = QLatin1String(ManagedCloudDouble::token),
                                             QUrl base = {}) {
        if (base.isEmpty())
            base = m_cloud->baseUrl();
        return ManagedMediaStreamingTransport(base, token,
                                              TransportEnvironment{m_http.get(), m_clock->timing(), {}});
    }
    // Queues a single reply. An operation that the transport tries again needs one copy for each
    // attempt, which replyTexts() queues itself.
    void serve(const QString& op, const TestReply& reply) { m_cloud->addFaults(op, {reply}); }

private Q_SLOTS:
    void init() {
        // The base URL has a path of its own, so a transport that replaced the path instead of
        // extending it would show up in the recorded requests.
        m_cloud = std::make_unique<ManagedCloudDouble>(QStringLiteral("/api"));
        QVERIFY(m_cloud->listen());
        m_http = std::make_unique<HttpClient>();
        m_http->setSslConfiguration(TestHttpServer::clientSslConfiguration());
        m_clock = std::make_shared<ManualRetryTiming>();
    }
    void cleanup() {
        // The client goes first, so it never outlives the server it talks to.
        m_http.reset();
        m_cloud.reset();
    }

    void pathsKeepTheBasePath_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("without slash") << "";
        QTest::newRow("with slash") << "/";
    }
    // Walks one recording through begin, part, complete, delete and access, then checks the five
    // recorded requests in that order. Both rows expect identical paths, so a base of "/api/" must
    // not produce "/api//v1".
    void pathsKeepTheBasePath() {
        QFETCH(QString, suffix);
        QUrl base = m_cloud->baseUrl();
        base.setPath(base.path() + suffix);
        auto t = transport(QLatin1String(ManagedCloudDouble::token), base);
        const QUuid meeting = QUuid::createUuid();
        const QString id = meeting.toString(QUuid::WithoutBraces).toLower();
        const MediaMultipartUpload upload =
            m_clock->run(t.beginUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4")));
        // Compared with the double's URL and not with the local base: in the slash row the scope
        // must come out without the trailing slash, so both spellings of the base name the same
        // scope.
        QCOMPARE(upload.storageScope, m_cloud->baseUrl().toString());
        QVERIFY(upload.objectKey.isEmpty());
        QCOMPARE(upload.contentType, QStringLiteral("video/mp4"));
        const MediaUploadedPart part = m_clock->run(t.uploadPart("bytes", 1, upload));
        m_clock->run(t.completeUpload(upload, {part}));
        m_clock->run(t.deleteMedia(meeting, MeetingMediaKind::screen));
        m_clock->run(t.mediaAccess(meeting, MeetingMediaKind::screen, 3600));

        const QList<RecordedRequest> requests = m_cloud->server().requests();
        QCOMPARE(requests.size(), 5);
        // The upload ID "up/1 <id>" is one path segment: "/" and the space are encoded.
        const QByteArray multipart = "/api/v1/meetings/" + id.toUtf8() + "/media/screen/multipart";
        QCOMPARE(requests.at(0).rawPath, multipart);
        QVERIFY(!requests.at(0).hasHeader("Content-Type"));
        // The raw path is compared because decoding would turn %2F back into a slash and hide a
        // split segment. The double's upload ID ends in the first eight digits of the meeting ID.
        QCOMPARE(requests.at(1).rawPath, multipart + "/up%2F1%20" + id.left(8).toUtf8() + "/parts/1");
        QCOMPARE(requests.at(1).header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(requests.at(2).rawPath, multipart + "/up%2F1%20" + id.left(8).toUtf8() + "/complete");
        // Compared byte for byte, which fixes compact JSON with partNumber before etag. The etag
        // is the one that the part upload returned.
        QCOMPARE(requests.at(2).body,
                 "{\"parts\":[{\"partNumber\":1,\"etag\":\"" + part.etag.toUtf8() + "\"}]}");
        QCOMPARE(requests.at(3).rawPath, "/api/v1/meetings/" + id.toUtf8() + "/media/screen");
        QCOMPARE(requests.at(4).rawPath, "/api/v1/meetings/" + id.toUtf8() + "/media/screen/access");
        for (const RecordedRequest& request : requests)
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer ") + ManagedCloudDouble::token);
    }

    void wrongTokenIsRefused() {
        auto t = transport(QStringLiteral("stale"));
        QCOMPARE(errorText([&] {
                     m_clock->run(t.beginUpload(QUuid::createUuid(), MeetingMediaKind::audio,
                                                QStringLiteral("audio/mp4")));
                 }),
                 QStringLiteral("Request failed (401): Sign in to Murlane Cloud."));
    }

    // The op column selects the call that replyTexts() makes. The text is the exception's message,
    // or the marker "(JSON)" for a decoding failure and "(no error)" for success. The attempts
    // column is the expected number of requests for that op.
    void replyTexts_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("attempts");
        QTest::newRow("413 JSON error")
            << "part" << TestReply::json(413, QJsonObject{{"error", "Part too large."}})
            << "Request failed (413): Part too large." << 1;
        // Completing is tried six times in all on a 502, while begin gives up after one, as the
        // HTML page row with the same status shows.
        QTest::newRow("502 plain text, retried")
            << "complete" << TestReply::text(502, "Bad gateway") << "Request failed (502): Bad gateway" << 6;
        // The content type promises JSON, but the body is cut off and has no readable error field,
        // so the raw text is shown instead.
        QTest::newRow("half-written JSON error")
            << "begin" << TestReply::text(500, "{\"error\": \"Internal", "application/json")
            << "Request failed (500): {\"error\": \"Internal" << 1;
        // The length is given as 2 to build the array from exactly these two bytes. They cannot be
        // decoded, so a fixed sentence takes the place of the body.
        QTest::newRow("not UTF-8") << "begin" << TestReply::text(500, QByteArray("\xff\xfe", 2))
                                   << "Request failed (500): Murlane Cloud rejected the upload." << 1;
        // A reply body is never the message itself: a proxy's page or a long
        // text becomes one short line.
        QTest::newRow("large HTML page")
            << "begin"
            << TestReply::text(502, "<html><body>" + QByteArray(900 * 1024, 'x') + "</body></html>",
                               "text/html")
            << "Request failed (502): The server returned an unexpected web page (HTTP 502). Try again in a "
               "moment."
            << 1;
        // The service's envelopes are small: a reply past 1 MiB is refused, never held.
        QTest::newRow("reply past the cap")
            << "begin"
            << TestReply::text(502, "<html><body>" + QByteArray(1 << 20, 'x') + "</body></html>", "text/html")
            << "The server's reply was larger than the 1 MiB this request accepts." << 1;
        // The body text is cut at 240 characters and an ellipsis is added; the "Request failed"
        // prefix does not count. CR and LF each become a space, so "first line", two spaces and
        // "second " make 19 characters, leaving 240 - 19 = 221 for the y's.
        QTest::newRow("long multi-line text")
            << "begin" << TestReply::text(500, "first line\r\nsecond " + QByteArray(1000, 'y'))
            << "Request failed (500): first line  second " + QString(240 - 19, u'y') + QChar(0x2026) << 1;
        // An empty body is valid text, so the fixed sentence of the row above for undecodable
        // bytes does not appear and nothing follows the prefix.
        QTest::newRow("empty body") << "begin" << TestReply::text(500, QByteArray())
                                    << "Request failed (500): " << 1;
        // A 200 status is not enough: from here on, several rows send well-formed success replies
        // whose contents must still be refused.
        QTest::newRow("empty upload session")
            << "begin" << TestReply::json(200, QJsonObject{{"uploadId", ""}})
            << "Murlane Cloud returned an empty upload session." << 1;
        QTest::newRow("begin not JSON") << "begin" << TestReply::text(200, "ok") << "(JSON)" << 1;
        // replyTexts() uploads part 1, so an acknowledgement for part 3 belongs to something else.
        QTest::newRow("part number differs")
            << "part" << TestReply::json(200, QJsonObject{{"partNumber", 3}, {"etag", "e"}})
            << "Murlane Cloud returned an invalid multipart acknowledgement." << 1;
        QTest::newRow("part etag empty")
            << "part" << TestReply::json(200, QJsonObject{{"partNumber", 1}, {"etag", ""}})
            << "Murlane Cloud returned an invalid multipart acknowledgement." << 1;
        QTest::newRow("complete ok false")
            << "complete" << TestReply::json(200, QJsonObject{{"ok", false}, {"objectKey", "k"}})
            << "Murlane Cloud did not confirm the completed recording." << 1;
        QTest::newRow("complete empty key")
            << "complete" << TestReply::json(200, QJsonObject{{"ok", true}, {"objectKey", ""}})
            << "Murlane Cloud did not confirm the completed recording." << 1;
        // Aborting an upload that no longer exists has reached its goal. Discarding a meeting is
        // stricter: the same status is an error in the "discard 404 fails" row.
        QTest::newRow("abort 404 succeeds")
            << "abort" << TestReply::json(404, QJsonObject{{"error", "gone"}}) << "(no error)" << 1;
        QTest::newRow("abort 503 until the limit")
            << "abort" << TestReply::json(503, QJsonObject{{"error", "busy"}}) << "Request failed (503): busy"
            << 6;
        QTest::newRow("discard 404 fails")
            << "discard" << TestReply::json(404, QJsonObject{{"error", "Meeting not found."}})
            << "Request failed (404): Meeting not found." << 1;
        // The date must be in whole seconds. The link rows below use the same date without the
        // fraction, pass decoding and fail only on the URL.
        QTest::newRow("expiresAt with fraction")
            << "access"
            << TestReply::json(
                   200, QJsonObject{{"url", "https://127.0.0.1/x"}, {"expiresAt", "2030-01-01T00:00:00.5Z"}})
            << "(JSON)" << 1;
        QTest::newRow("access link not a web link")
            << "access"
            << TestReply::json(
                   200, QJsonObject{{"url", "file:///etc/passwd"}, {"expiresAt", "2030-01-01T00:00:00Z"}})
            << "Murlane Cloud returned an invalid playback link." << 1;
        QTest::newRow("access link custom scheme")
            << "access"
            << TestReply::json(
                   200, QJsonObject{{"url", "javascript:alert(1)"}, {"expiresAt", "2030-01-01T00:00:00Z"}})
            << "Murlane Cloud returned an invalid playback link." << 1;
    }
    void replyTexts() {
        QFETCH(QString, op);
        QFETCH(TestReply, reply);
        QFETCH(QString, text);
        QFETCH(int, attempts);
        auto t = transport();
        const QUuid meeting = QUuid::createUuid();
        // Complete and abort may be retried, so they get as many copies of the reply as attempts
        // are expected, and every attempt meets the same failure.
        const int count = op == QLatin1String("complete") || op == QLatin1String("abort") ? attempts : 1;
        QString failure;
        try {
            if (op == QLatin1String("begin")) {
                serve(op, reply);
                m_clock->run(t.beginUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4")));
            } else if (op == QLatin1String("discard")) {
                serve(op, reply);
                m_clock->run(t.discardMeeting(meeting));
            } else if (op == QLatin1String("access")) {
                serve(op, reply);
                m_clock->run(t.mediaAccess(meeting, MeetingMediaKind::screen, 3600));
            } else {
                // Part, complete and abort need a valid session first. The bad reply is queued
                // only after these preparing calls, so it hits the call under test.
                const MediaMultipartUpload upload = waitForTask(
                    t.beginUpload(meeting, MeetingMediaKind::screen, QStringLiteral("video/mp4")));
                if (op == QLatin1String("part")) {
                    serve(op, reply);
                    m_clock->run(t.uploadPart("bytes", 1, upload));
                } else {
                    const MediaUploadedPart part = m_clock->run(t.uploadPart("bytes", 1, upload));
                    m_cloud->addFaults(op, QList<TestReply>(count, reply));
                    if (op == QLatin1String("complete"))
                        m_clock->run(t.completeUpload(upload, {part}));
                    else
                        m_clock->run(t.abortUpload(upload));
                }
            }
            failure = QStringLiteral("(no error)");
        } catch (const JsonDecodeError&) {
            // Decoding failures are reduced to a marker, so the rows do not depend on the
            // decoder's wording.
            failure = QStringLiteral("(JSON)");
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        QCOMPARE(failure, text);
        // Counted per operation, so the begin and part requests that only prepare the call do not
        // matter.
        QCOMPARE(m_cloud->requestCount(op), attempts);
    }

    // The lifetime is sent as whole seconds and held between 60 and 86400: 10.7 is raised to 60
    // and 100000 is lowered to 86400, while 3600.0 goes out as "3600" without a decimal part.
    void accessLifetimes_data() {
        QTest::addColumn<double>("ttl");
        QTest::addColumn<QString>("asked");
        QTest::newRow("an hour") << 3600.0 << "3600";
        QTest::newRow("10.7 s") << 10.7 << "60";
        QTest::newRow("100000 s") << 100000.0 << "86400";
    }
    void accessLifetimes() {
        QFETCH(double, ttl);
        QFETCH(QString, asked);
        auto t = transport();
        const RemoteMediaAccess access =
            m_clock->run(t.mediaAccess(QUuid::createUuid(), MeetingMediaKind::audio, ttl));
        QCOMPARE(access.url.scheme(), QStringLiteral("https"));
        const QList<RecordedRequest> requests = m_cloud->server().requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).query.queryItemValue(QStringLiteral("ttl")), asked);
    }

    // Registers a meeting that has only a start time and a title, and checks what fills the other
    // fields: the end equals the start, the duration is 0 and the insights carry a default title.
    void registrationBody() {
        auto t = transport();
        const MediaStreamingMeetingDescriptor descriptor{
            QUuid::createUuid(), QDateTime(QDate(2025, 3, 4), QTime(9, 15), QTimeZone::utc()), std::nullopt,
            QStringLiteral("Weekly")};
        m_clock->run(t.registerMeeting(descriptor));
        // The double files the body under the lower-case ID of the path, while the body itself
        // carries the ID in upper case. A missing entry would give an empty object and fail the
        // first comparison.
        const QJsonObject stored =
            m_cloud->meetings.value(descriptor.meetingID.toString(QUuid::WithoutBraces).toLower());
        QCOMPARE(stored.value("id").toString(),
                 descriptor.meetingID.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(stored.value("startedAt").toString(), QStringLiteral("2025-03-04T09:15:00Z"));
        QCOMPARE(stored.value("endedAt").toString(), QStringLiteral("2025-03-04T09:15:00Z"));
        QVERIFY(!stored.contains("callApp"));
        QCOMPARE(stored.value("callTitle").toString(), QStringLiteral("Weekly"));
        QCOMPARE(stored.value("transcript").toString(), QString());
        QCOMPARE(stored.value("durationSeconds").toInt(), 0);
        QCOMPARE(stored.value("insights").toObject().value("title").toString(),
                 QStringLiteral("Untitled call"));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestManagedMediaStreamingTransport)
#include "tst_ManagedMediaStreamingTransport.moc"
