/*
 * Sends meetings and test events through a WebhookDeliveryService to a local HTTPS receiver and
 * checks the recorded requests down to the bytes. Each test builds a Fixture, takes a service with
 * a fixed clock from it, runs a delivery to its end and then reads the receiver's list of
 * requests. JSON deliveries are compared as envelopes; multipart deliveries are split again by a
 * strict parser and, for difficult file names, by werkzeug. Refused addresses and secrets must
 * produce no request, and the temporary multipart body must be gone after every outcome tested.
 */
#include "MemorySecretStore.h"
#include "ServiceTestSupport.h"
#include "SuiteMain.h"
#include "WebhookTestReceiver.h"
#include "core/UserDefaults.h"
#include "model/JsonCoding.h"
#include "services/WebhookDeliveryService.h"
#include "services/WebhookSettings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;
using namespace murlane::testing;

namespace {

// Kept in lower case, as the delivery header sends it; the meeting's JSON writes the same id in
// upper case.
const QString meetingId = QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff");

// The values are picked to show conversions. The start carries 640 milliseconds that must vanish
// from the JSON, the transcript holds letters outside ASCII and a line break, and the length is 30
// * 60 + 5 = 1805 seconds. No call title is set, so its member must be absent.
MeetingPayload sampleMeeting() {
    MeetingPayload meeting;
    meeting.id = QUuid(meetingId);
    meeting.startedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0, 640), Qt::UTC);
    meeting.endedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 30, 5), Qt::UTC);
    meeting.callApp = QStringLiteral("Zoom");
    meeting.transcript = QStringLiteral("[Speaker A] Grüße\n[Speaker B] Hi");
    meeting.insights.title = QStringLiteral("Weekly sync");
    meeting.insights.participants = {QStringLiteral("Ana")};
    meeting.durationSeconds = 1805;
    return meeting;
}

// Returns the full path. The QFile closes when the function returns, so the bytes are flushed
// before a delivery opens the file. A short write ends the program instead of giving a test the
// wrong recording.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("could not write a test recording");
    return path;
}

// Byte i is (i * 31 + i / 251) mod 256, so the bytes run 0, 31, 62 and so on. Without the second
// term the content would repeat every 256 bytes, and a block copied twice or to the wrong place
// could go unnoticed. With it, byte 256 is 1 where byte 0 is 0.
QByteArray patterned(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 251) & 0xff);
    return bytes;
}

} // namespace

class tst_WebhookDeliveryService : public QObject {
    Q_OBJECT

private:
    // Two folders keep input and output apart: recordings holds what the tests write, bodies only
    // what the service writes, so counting files in bodies says whether a multipart body is left.
    struct Fixture {
        WebhookTestReceiver receiver;
        QObject owner;
        HttpClient* client = nullptr;
        QTemporaryDir bodies;
        QTemporaryDir recordings;

        // The receiver has to listen before service() asks for its address. A failed start ends
        // the program, because a QVERIFY in a constructor would not stop the test.
        Fixture() {
            if (!receiver.listen())
                qFatal("webhook receiver did not start");
            client = trustingClient(&owner);
        }
        // Returns a new service for each call. In run(f.service().deliverJSON(...)) the temporary
        // lives until the whole expression ends, so it outlasts the delivery.
        WebhookDeliveryService service(const QString& secret = QStringLiteral("s3cret")) const {
            WebhookDeliveryService service(receiver.url(), secret, client);
            service.setBodyFolder(bodies.path());
            // The fixed time has 250 milliseconds, which must be dropped: sentAt reads
            // 2026-03-01T09:31:00Z.
            service.setClock([] { return QDateTime(QDate(2026, 3, 1), QTime(9, 31, 0, 250), Qt::UTC); });
            return service;
        }
        // Hidden files are listed too, so a body stored under a name with a leading dot would also
        // be found.
        QStringList bodyFiles() const { return QDir(bodies.path()).entryList(QDir::Files | QDir::Hidden); }
    };

private Q_SLOTS:
    // Called once by QtTest before the first test. Test mode moves the standard locations away
    // from the user's real folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void jsonDeliveryPostsTheEnvelope_data() {
        QTest::addColumn<std::optional<QUrl>>("screen");
        QTest::addColumn<std::optional<QUrl>>("audio");
        QTest::addColumn<QJsonObject>("media");
        // The signature holds an encoded slash, %2F. It must arrive in that form, because decoding
        // it would change a signed address.
        const QUrl screen(QStringLiteral("https://r2.example/meetings/x/screen.mp4?X-Amz-Signature=ab%2Fc"));
        const QUrl audio(QStringLiteral("https://r2.example/meetings/x/audio.m4a?X-Amz-Expires=3600"));
        QTest::newRow("both links") << std::optional<QUrl>(screen) << std::optional<QUrl>(audio)
                                    << QJsonObject{{"screen_url", screen.toString(QUrl::FullyEncoded)},
                                                   {"audio_url", audio.toString(QUrl::FullyEncoded)}};
        QTest::newRow("audio only") << std::optional<QUrl>() << std::optional<QUrl>(audio)
                                    << QJsonObject{{"audio_url", audio.toString(QUrl::FullyEncoded)}};
        // Without links the envelope still has a media member, as an empty object.
        QTest::newRow("no links") << std::optional<QUrl>() << std::optional<QUrl>() << QJsonObject();
    }
    void jsonDeliveryPostsTheEnvelope() {
        QFETCH(std::optional<QUrl>, screen);
        QFETCH(std::optional<QUrl>, audio);
        QFETCH(QJsonObject, media);
        Fixture f;
        const auto outcome = run(f.service().deliverJSON(sampleMeeting(), screen, audio));
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));

        QCOMPARE(f.receiver.deliveries().size(), 1);
        const RecordedRequest request = f.receiver.deliveries().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(request.header("X-Murlane-Event"), QByteArray("meeting.completed"));
        QCOMPARE(request.header("X-Murlane-Delivery"), meetingId.toLatin1());
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer s3cret"));
        // The transcript's line break is escaped inside the JSON string, so a raw line feed in the
        // body could only come from indented output.
        QVERIFY(!request.body.contains('\n'));

        const QJsonObject body = WebhookTestReceiver::jsonBody(request);
        // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the whole
        // list also rules out extra members.
        QCOMPARE(body.keys(), (QStringList{"event", "media", "meeting", "sentAt", "source"}));
        QCOMPARE(body.value("event").toString(), QStringLiteral("meeting.completed"));
        QCOMPARE(body.value("source").toString(), QStringLiteral("Murlane"));
        QCOMPARE(body.value("sentAt").toString(), QStringLiteral("2026-03-01T09:31:00Z"));
        QCOMPARE(body.value("media").toObject(), media);
        const QJsonObject meeting = body.value("meeting").toObject();
        QCOMPARE(meeting, sampleMeeting().toJson());
        // The same id appears in two spellings: lower case in the delivery header above, upper
        // case here.
        QCOMPARE(meeting.value("id").toString(), meetingId.toUpper());
        QCOMPARE(meeting.value("startedAt").toString(), QStringLiteral("2026-03-01T09:00:00Z"));
        QVERIFY(!meeting.contains("callTitle"));
    }

    // Only an empty secret leaves the header out. A secret of blanks is not trimmed away and still
    // counts as one.
    void secretDecidesTheAuthorizationHeader_data() {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("sent");
        QTest::newRow("secret") << "abc" << true;
        QTest::newRow("no secret") << "" << false;
        QTest::newRow("blanks are a secret") << "   " << true;
    }
    // Runs the same secret through all three kinds of delivery, so none of them can treat the
    // header differently.
    void secretDecidesTheAuthorizationHeader() {
        QFETCH(QString, secret);
        QFETCH(bool, sent);
        Fixture f;
        QVERIFY(!run(f.service(secret).deliverJSON(sampleMeeting(), std::nullopt, std::nullopt)).error);
        QVERIFY(!run(f.service(secret).sendTestEvent()).error);
        QVERIFY(!run(f.service(secret).deliverMultipart(sampleMeeting(), std::nullopt, std::nullopt)).error);
        for (const RecordedRequest& request : f.receiver.deliveries()) {
            QCOMPARE(request.hasHeader("Authorization"), sent);
            // Both sides are trimmed because blanks at the end of a header value do not survive
            // HTTP parsing. For the secret of three blanks, this compares Bearer with Bearer.
            if (sent)
                QCOMPARE(request.header("Authorization").trimmed(), ("Bearer " + secret.toUtf8()).trimmed());
            // Nothing but the documented headers of our own.
            for (const auto& header : request.headers)
                QVERIFY2(!header.first.toLower().startsWith("x-") || header.first.startsWith("X-Murlane-"),
                         header.first.constData());
        }
    }

    // Sent as it stands, this secret would end the Authorization line and start a header of its
    // own, X-Admin. The service must refuse it before any request goes out.
    void secretWithLineBreakIsRefused() {
        Fixture f;
        const auto outcome =
            run(f.service(QStringLiteral("abc\r\nX-Admin: yes")).deliverJSON(sampleMeeting(), {}, {}));
        QCOMPARE(murlaneError(outcome.error)->message(),
                 QStringLiteral("The webhook secret must not contain line breaks."));
        QVERIFY(f.receiver.deliveries().isEmpty());
    }

    // A meeting keeps its id across repeated deliveries and formats, so a receiver can recognise a
    // repeat. Each test event gets a new id.
    void deliveryIdFollowsTheMeetingTestIdsAreFresh() {
        Fixture f;
        QVERIFY(!run(f.service().deliverJSON(sampleMeeting(), {}, {})).error);
        QVERIFY(!run(f.service().deliverMultipart(sampleMeeting(), {}, {})).error);
        QVERIFY(!run(f.service().sendTestEvent()).error);
        QVERIFY(!run(f.service().sendTestEvent()).error);
        // The list is in sending order: JSON, multipart, then the two test events, which the
        // indexes below rely on.
        const QList<RecordedRequest> requests = f.receiver.deliveries();
        QCOMPARE(requests.at(0).header("X-Murlane-Delivery"), meetingId.toLatin1());
        QCOMPARE(requests.at(1).header("X-Murlane-Delivery"), meetingId.toLatin1());
        const QByteArray first = requests.at(2).header("X-Murlane-Delivery");
        const QByteArray second = requests.at(3).header("X-Murlane-Delivery");
        QVERIFY(first != second);
        // Fresh ids follow the same lower-case spelling as meeting ids and must parse as a UUID
        // that is not null.
        QCOMPARE(first, first.toLower());
        QVERIFY(!QUuid(QString::fromLatin1(first)).isNull());
    }

    void testEventCarriesThreeMembers() {
        Fixture f;
        QVERIFY(!run(f.service().sendTestEvent()).error);
        const RecordedRequest request = f.receiver.deliveries().first();
        QCOMPARE(request.header("X-Murlane-Event"), QByteArray("connection.test"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // Comparing the whole object, not single values, also proves that no meeting or media
        // member is sent along.
        QCOMPARE(WebhookTestReceiver::jsonBody(request), (QJsonObject{{"event", "connection.test"},
                                                                      {"source", "Murlane"},
                                                                      {"sentAt", "2026-03-01T09:31:00Z"}}));
    }

    // An empty failure text marks the rows in which the delivery must succeed.
    void replyStatusDecides_data() {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<QString>("failure");
        QTest::newRow("200") << TestReply::text(200, "ok") << QString();
        QTest::newRow("202 with json") << TestReply::json(202, QJsonObject{{"queued", true}}) << QString();
        QTest::newRow("204") << TestReply{204, {}, {}} << QString();
        // The line feed at the end of the reply is trimmed before the text goes into the message.
        QTest::newRow("404 text") << TestReply::text(404, "No such hook\n")
                                  << "Request failed (404): No such hook";
        // A JSON reply is quoted as it came; its error member is not taken out.
        QTest::newRow("500 json error") << TestReply::json(500, QJsonObject{{"error", "boom"}})
                                        << "Request failed (500): {\"error\":\"boom\"}";
        // With nothing to quote, a general text with the status stands in for the body.
        QTest::newRow("500 empty") << TestReply{500, {}, {}}
                                   << "Request failed (500): Unknown error (HTTP 500)";
        // An HTML page is not quoted; the message says in plain words that a web page came back,
        // and names the status.
        QTest::newRow("proxy page") << TestReply::proxyErrorPage(502, 1 << 20)
                                    << "Request failed (502): The server returned an unexpected web page "
                                       "(HTTP 502). Try again in a moment.";
    }
    void replyStatusDecides() {
        QFETCH(TestReply, reply);
        QFETCH(QString, failure);
        Fixture f;
        // One scripted reply is set for all three deliveries, and each must end with the same
        // outcome.
        f.receiver.setReplies({reply});
        const QList<Outcome<void>> outcomes{run(f.service().deliverJSON(sampleMeeting(), {}, {})),
                                            run(f.service().sendTestEvent()),
                                            run(f.service().deliverMultipart(sampleMeeting(), {}, {}))};
        for (const auto& outcome : outcomes) {
            if (failure.isEmpty())
                QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
            else
                QCOMPARE(murlaneError(outcome.error)->errorDescription(), failure);
        }
        // A response without a status cannot come from the test receiver, so the check is called
        // directly with a default HttpResponse.
        HttpResponse notHttp;
        try {
            WebhookDeliveryService::checkWebhookReply(notHttp);
            QFAIL("accepted a reply without status");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.message(), QStringLiteral("The webhook returned no HTTP response."));
        }
    }

    void onlyExactHttpsIsAccepted_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("http") << "http://127.0.0.1:9/hooks/murlane";
        QTest::newRow("ftp") << "ftp://127.0.0.1/hooks";
        // QUrl turns schemes into lower case when it parses, so this row only fails as expected if
        // the text is checked as it was entered.
        QTest::newRow("capital scheme") << "HTTPS://127.0.0.1:9/hooks/murlane";
        QTest::newRow("no scheme") << "127.0.0.1/hooks";
    }
    void onlyExactHttpsIsAccepted() {
        QFETCH(QString, address);
        Fixture f;
        WebhookDeliveryService service(address, QStringLiteral("s"), f.client);
        service.setBodyFolder(f.bodies.path());
        const QTemporaryDir dir;
        // The recording really exists, so the multipart delivery can only fail because of its
        // address and not for want of a file.
        const QString audio = writeFile(dir, QStringLiteral("a.m4a"), "abc");
        const QList<Outcome<void>> outcomes{
            run(service.deliverJSON(sampleMeeting(), {}, {})), run(service.sendTestEvent()),
            run(service.deliverMultipart(sampleMeeting(), {}, QUrl::fromLocalFile(audio)))};
        for (const auto& outcome : outcomes) {
            // The pointer is tested before it is used, since a failure of another type would give
            // no MurlaneError to read.
            const auto error = murlaneError(outcome.error);
            QVERIFY(error);
            QCOMPARE(error->kind(), MurlaneError::Kind::invalidConfiguration);
            QCOMPARE(error->message(), QStringLiteral("Recording webhooks must use HTTPS."));
        }
        QVERIFY(f.bodyFiles().isEmpty());
    }

    void storedAddressesAreSentOrNamed_data() {
        QTest::addColumn<QString>("address"); // "{origin}" stands for 127.0.0.1:<port>
        QTest::addColumn<QString>("failure"); // empty: delivered
        QTest::addColumn<QByteArray>("target");
        // Shared by the four rows with control characters: CR LF, LF, and the Unicode line
        // separator and NEL, which end a line without being ASCII.
        const QString breaks = QStringLiteral("The webhook address holds a line break or another control "
                                              "character. Enter it again in Settings.");
        // HTTP needs a path in the request line, so an address with only a query must go out as
        // /?token=abc.
        QTest::newRow("a query and no path")
            << "https://{origin}?token=abc" << QString() << QByteArray("/?token=abc");
        QTest::newRow("the root and a query")
            << "https://{origin}/?token=abc" << QString() << QByteArray("/?token=abc");
        QTest::newRow("CR LF in the path")
            << "https://{origin}/hooks\r\nX-Admin: 1" << breaks << QByteArray();
        QTest::newRow("LF in the query") << "https://{origin}/hooks?a=1\nb" << breaks << QByteArray();
        QTest::newRow("line separator in the path")
            << QStringLiteral("https://{origin}/hooks\u2028x") << breaks << QByteArray();
        QTest::newRow("NEL in the query")
            << QStringLiteral("https://{origin}/hooks?a=\u0085b") << breaks << QByteArray();
        // The blank makes the host invalid without being a control character, so this row expects
        // the other text.
        QTest::newRow("a space in the host")
            << "https://127.0.0 .1/hooks"
            << QStringLiteral("The webhook address is not a valid web address. Enter it again in Settings.")
            << QByteArray();
    }
    // An address as the settings hold it either reaches its receiver as
    // written, a query without a path included, or is refused with a text
    // that names what is wrong with it.
    void storedAddressesAreSentOrNamed() {
        QFETCH(QString, address);
        QFETCH(QString, failure);
        QFETCH(QByteArray, target);
        Fixture f;
        const QString origin = QStringLiteral("127.0.0.1:%1").arg(f.receiver.url().port());
        // The two rows that must be delivered go to the root path, so a route for it is added to
        // the receiver.
        f.receiver.server().route("POST", QStringLiteral("/"),
                                  [](const RecordedRequest&) { return TestReply::text(200, "ok"); });
        // The port is known only once the receiver listens, so the placeholder is filled in here
        // and not in the table.
        WebhookDeliveryService service(address.replace(QStringLiteral("{origin}"), origin), QString(),
                                       f.client);
        const auto outcome = run(service.sendTestEvent());
        if (failure.isEmpty()) {
            QVERIFY(!outcome.error);
            QCOMPARE(f.receiver.deliveries().size(), 1);
            const RecordedRequest& delivery = f.receiver.deliveries().constFirst();
            // The raw parts are joined again as they came over the wire: / and token=abc give
            // /?token=abc.
            QCOMPARE(delivery.rawPath + '?' + delivery.rawQuery, target);
            return;
        }
        QVERIFY(murlaneError(outcome.error));
        QCOMPARE(murlaneError(outcome.error)->kind(), MurlaneError::Kind::invalidConfiguration);
        QCOMPARE(murlaneError(outcome.error)->message(), failure);
        // A refused address must not lead to any request, not even one to a shortened form of it.
        QVERIFY(f.receiver.deliveries().isEmpty());
    }

    // Blanks and a line feed around the address are removed before it is judged. Otherwise the
    // trailing line feed would be refused as a control character, as in the rows above.
    void storedAddressIsTrimmedForDelivery() {
        Fixture f;
        const QString stored = QStringLiteral("  ") + f.receiver.url().toString() + QStringLiteral(" \n");
        WebhookDeliveryService service(stored, QString(), f.client);
        QCOMPARE(service.url(), f.receiver.url());
        QVERIFY(!run(service.sendTestEvent()).error);
        QCOMPARE(f.receiver.deliveries().size(), 1);
    }

    void configuredDeliveryUsesTheStoredAddressAndSecret() {
        Fixture f;
        MemorySecretStore secrets;
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("settings.json")));
        // The leading blank shows that an address read from the settings is trimmed as well.
        defaults.setString(QStringLiteral("RecordingWebhookURL"),
                           QStringLiteral(" ") + f.receiver.url().toString());
        const WebhookSettings settings(defaults, nullptr, f.bodies.path());

        secrets.write(QStringLiteral("from-the-keyring"), SecretAccount::webhookSecret);
        QVERIFY(!run(WebhookDeliveryService::configured(settings, secrets, f.client).sendTestEvent()).error);
        // The secret is emptied between two calls of configured(), so the second service must pick
        // up the store's new state and send no Authorization header.
        secrets.write(QString(), SecretAccount::webhookSecret);
        QVERIFY(!run(WebhookDeliveryService::configured(settings, secrets, f.client).sendTestEvent()).error);

        QCOMPARE(f.receiver.deliveries().size(), 2);
        QCOMPARE(f.receiver.deliveries().at(0).header("Authorization"),
                 QByteArray("Bearer from-the-keyring"));
        QVERIFY(!f.receiver.deliveries().at(1).hasHeader("Authorization"));
    }

    // The sizes cover an empty file, small files and the edge at 1048576 bytes (1024 * 1024),
    // where one more byte forces the copying to go on for another round.
    void multipartBodyLayout_data() {
        QTest::addColumn<QString>("screenName");
        QTest::addColumn<qint64>("screenSize");
        QTest::addColumn<QString>("audioName");
        QTest::addColumn<qint64>("audioSize");
        QTest::addColumn<QStringList>("parts"); // name|filename|type per part after the metadata
        QTest::newRow("no files") << QString() << qint64(0) << QString() << qint64(0) << QStringList();
        QTest::newRow("screen and audio")
            << "call.mp4" << qint64(70000) << "call.m4a" << qint64(3000)
            << QStringList{"screen_recording|call.mp4|video/mp4", "audio_recording|call.m4a|audio/mp4"};
        // The type is found without regard to case, while the name is sent as it is written.
        QTest::newRow("audio only, extension in capitals")
            << QString() << qint64(0) << "CALL.M4A" << qint64(10)
            << QStringList{"audio_recording|CALL.M4A|audio/mp4"};
        QTest::newRow("mp3") << QString() << qint64(0) << "voice.mp3" << qint64(10)
                             << QStringList{"audio_recording|voice.mp3|audio/mpeg"};
        // A name without an extension gives no hint of the type, so the general binary type is
        // expected.
        QTest::newRow("no extension") << "screen" << qint64(5) << QString() << qint64(0)
                                      << QStringList{"screen_recording|screen|application/octet-stream"};
        // An empty recording still gets its part; only a recording that was not passed is left
        // out.
        QTest::newRow("empty recording") << QString() << qint64(0) << "empty.m4a" << qint64(0)
                                         << QStringList{"audio_recording|empty.m4a|audio/mp4"};
        QTest::newRow("exactly one copy unit") << "unit.mp4" << qint64(1048576) << QString() << qint64(0)
                                               << QStringList{"screen_recording|unit.mp4|video/mp4"};
        QTest::newRow("one byte more") << "unit.mp4" << qint64(1048577) << QString() << qint64(0)
                                       << QStringList{"screen_recording|unit.mp4|video/mp4"};
    }
    void multipartBodyLayout() {
        QFETCH(QString, screenName);
        QFETCH(qint64, screenSize);
        QFETCH(QString, audioName);
        QFETCH(qint64, audioSize);
        QFETCH(QStringList, parts);
        Fixture f;
        const QByteArray screenBytes = patterned(screenSize);
        // Base64 makes the data a third longer, so cutting it to audioSize gives exactly that many
        // bytes: 10 bytes become 16 characters, of which 10 stay. The audio thus differs from the
        // screen bytes, and swapped parts would be noticed.
        const QByteArray audioBytes = patterned(audioSize).toBase64().left(audioSize);
        // An empty name in the table leaves the value unset, which stands for a recording that
        // does not exist.
        std::optional<QUrl> screen, audio;
        if (!screenName.isEmpty())
            screen = QUrl::fromLocalFile(writeFile(f.recordings, screenName, screenBytes));
        if (!audioName.isEmpty())
            audio = QUrl::fromLocalFile(writeFile(f.recordings, audioName, audioBytes));

        const auto outcome = run(f.service().deliverMultipart(sampleMeeting(), screen, audio));
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        const RecordedRequest request = f.receiver.deliveries().first();
        QCOMPARE(request.header("X-Murlane-Event"), QByteArray("meeting.completed"));
        QCOMPARE(request.header("X-Murlane-Delivery"), meetingId.toLatin1());

        const auto boundary = WebhookTestReceiver::boundary(request);
        QVERIFY(boundary);
        // The prefix MurlaneWebhook- has 15 characters and a UUID without braces has 36, which
        // makes 51.
        QCOMPARE(boundary->size(), 51);
        QVERIFY(boundary->startsWith("MurlaneWebhook-"));
        // Raises the whole boundary to upper case and then restores the prefix. The result equals
        // the boundary only if its UUID part was in upper case from the start.
        QCOMPARE(*boundary, boundary->toUpper().replace("MURLANEWEBHOOK-", "MurlaneWebhook-"));
        const auto parsed = WebhookTestReceiver::parseMultipart(request.body, *boundary);
        QVERIFY2(parsed, "the body does not follow the multipart layout byte for byte");
        // The metadata part is always there, so two recordings give three parts and no recording
        // gives one.
        QCOMPARE(parsed->size(), parts.size() + 1);

        const MultipartPart metadata = parsed->first();
        QCOMPARE(metadata.name, QStringLiteral("metadata"));
        QCOMPARE(metadata.fileName, QStringLiteral("meeting.json"));
        QCOMPARE(metadata.contentType, QByteArray("application/json"));
        // The meeting alone, as compact JSON with whole-second UTC dates: no envelope.
        QCOMPARE(metadata.content, json::compactBytes(sampleMeeting().toJson()));
        const QJsonObject meeting = json::objectFromBytes(metadata.content);
        QVERIFY(!meeting.contains("event") && !meeting.contains("source") && !meeting.contains("media"));
        QCOMPARE(meeting.value("startedAt").toString(), QStringLiteral("2026-03-01T09:00:00Z"));

        for (int i = 0; i < parts.size(); ++i) {
            // The metadata comes first, so row i of the table belongs to part i + 1.
            const MultipartPart& part = parsed->at(i + 1);
            QCOMPARE(QStringList({part.name, part.fileName, QString::fromUtf8(part.contentType)}).join('|'),
                     parts.at(i));
            // The part's name picks the bytes to compare with, so a recording sent under the other
            // one's name fails here.
            QCOMPARE(part.content, part.name == QLatin1String("screen_recording") ? screenBytes : audioBytes);
        }
        QVERIFY(f.bodyFiles().isEmpty());
    }

    // Recordings are named after calls, so their names hold quotes, line breaks and
    // any script. A receiver must still find every part under its name, with the
    // recording whole, and read the name as it reads a browser's form.
    void recordingNamesSurviveAFormParser_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("sentAs"); // between the quotes of the part header
        QTest::addColumn<QString>("readAs"); // the file name werkzeug reports
        QTest::addColumn<QString>("mediaType");
        QTest::newRow("plain") << "call.m4a"
                               << "call.m4a"
                               << "call.m4a"
                               << "audio/mp4";
        // A quote would end the quoted file name early, so it travels as %22, and werkzeug turns
        // it back into a quote.
        QTest::newRow("quotes") << "Sales \"Q3\" call.m4a"
                                << "Sales %22Q3%22 call.m4a"
                                << "Sales \"Q3\" call.m4a"
                                << "audio/mp4";
        // The line feed is sent as %0A and would otherwise break the part header in two. Werkzeug
        // leaves it encoded, so the sent and the read name are the same.
        QTest::newRow("line feed") << "line\nbreak.m4a"
                                   << "line%0Abreak.m4a"
                                   << "line%0Abreak.m4a"
                                   << "audio/mp4";
        QTest::newRow("carriage return") << "cr\r\nlf.M4A"
                                         << "cr%0D%0Alf.M4A"
                                         << "cr%0D%0Alf.M4A"
                                         << "audio/mp4";
        // A backslash right before the closing quote could be read as escaping it, so it is sent
        // as %5C. The name has no extension, which explains the general media type.
        QTest::newRow("backslash at the end") << "take 2\\"
                                              << "take 2%5C"
                                              << "take 2%5C"
                                              << "application/octet-stream";
        // Both rules meet in one name: the backslash stays %5C when read, while the quote comes
        // back as a quote.
        QTest::newRow("backslash before a quote") << "a\\\"b.mp3"
                                                  << "a%5C%22b.mp3"
                                                  << "a%5C\"b.mp3"
                                                  << "audio/mpeg";
        // Other scripts go out unescaped as UTF-8. The semicolon and the equals sign separate
        // header parameters, but inside the quotes they belong to the name.
        QTest::newRow("other scripts") << "Grüße 会议 ;=.m4a"
                                       << "Grüße 会议 ;=.m4a"
                                       << "Grüße 会议 ;=.m4a"
                                       << "audio/mp4";
    }
    void recordingNamesSurviveAFormParser() {
        QFETCH(QString, fileName);
        QFETCH(QString, sentAs);
        QFETCH(QString, readAs);
        QFETCH(QString, mediaType);
        Fixture f;
        const QByteArray screenBytes = patterned(5000);
        // Base64 turns 70001 bytes into 23334 groups of 4, that is 93336 characters.
        const QByteArray audioBytes = patterned(70001).toBase64();
        const QString screen = writeFile(f.recordings, QStringLiteral("screen.mp4"), screenBytes);
        const QString audio = writeFile(f.recordings, fileName, audioBytes);
        // Makes sure the odd name survives the trip through a file URL, so that a difference found
        // later comes from the delivery.
        QCOMPARE(QUrl::fromLocalFile(audio).fileName(), fileName);

        const auto outcome = run(f.service().deliverMultipart(sampleMeeting(), QUrl::fromLocalFile(screen),
                                                              QUrl::fromLocalFile(audio)));
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        const RecordedRequest request = f.receiver.deliveries().first();

        const auto werkzeug = WebhookTestReceiver::parseWithWerkzeug(request);
        QVERIFY2(werkzeug, "werkzeug could not read the body");
        // The metadata also has a file name, so werkzeug counts it among the files and finds no
        // plain form fields.
        QCOMPARE(werkzeug->value("form").toObject(), QJsonObject());
        const QJsonArray files = werkzeug->value("files").toArray();
        // Comparing hashes keeps a failure message short while still covering every byte of a
        // recording.
        const auto sha256 = [](const QByteArray& bytes) {
            return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        };
        // Arrays are compared in order, so this also fixes the sequence of the parts: metadata,
        // screen, audio.
        const QJsonArray expected{
            QJsonObject{{"field", "metadata"},
                        {"filename", "meeting.json"},
                        {"content_type", "application/json"},
                        {"size", json::compactBytes(sampleMeeting().toJson()).size()},
                        {"sha256", sha256(json::compactBytes(sampleMeeting().toJson()))}},
            QJsonObject{{"field", "screen_recording"},
                        {"filename", "screen.mp4"},
                        {"content_type", "video/mp4"},
                        {"size", screenBytes.size()},
                        {"sha256", sha256(screenBytes)}},
            QJsonObject{{"field", "audio_recording"},
                        {"filename", readAs},
                        {"content_type", mediaType},
                        {"size", audioBytes.size()},
                        {"sha256", sha256(audioBytes)}}};
        QCOMPARE(files, expected);

        // Our own strict reading sees the escaped name between the quotes.
        const auto parsed =
            WebhookTestReceiver::parseMultipart(request.body, *WebhookTestReceiver::boundary(request));
        QVERIFY2(parsed, "the body does not follow the multipart layout byte for byte");
        QCOMPARE(parsed->size(), 3);
        // This parser does no unescaping, so it shows the name as sent, where werkzeug's result
        // above shows it as read.
        QCOMPARE(parsed->at(2).fileName, sentAs);
        QCOMPARE(parsed->at(2).content, audioBytes);
    }

    // Two deliveries of the same meeting must differ in their boundary, so it cannot be derived
    // from the meeting alone.
    void boundaryIsFreshForEachDelivery() {
        Fixture f;
        QVERIFY(!run(f.service().deliverMultipart(sampleMeeting(), {}, {})).error);
        QVERIFY(!run(f.service().deliverMultipart(sampleMeeting(), {}, {})).error);
        const auto first = WebhookTestReceiver::boundary(f.receiver.deliveries().at(0));
        const auto second = WebhookTestReceiver::boundary(f.receiver.deliveries().at(1));
        QVERIFY(first && second && *first != *second);
    }

    void bodyFileIsPrivateWhileItExists() {
        Fixture f;
        const QString audio = writeFile(f.recordings, QStringLiteral("a.m4a"), patterned(4096));
        QStringList seen;
        QFileDevice::Permissions filePermissions;
        QFileDevice::Permissions folderPermissions;
        // The callback runs while the receiver handles the request, which is when the body file
        // must still be there. After the delivery it would be too late to look at its permissions.
        f.receiver.setOnRequest([&](const RecordedRequest&) {
            seen = f.bodyFiles();
            if (!seen.isEmpty())
                filePermissions = QFileInfo(QDir(f.bodies.path()).filePath(seen.first())).permissions();
            folderPermissions = QFileInfo(f.bodies.path()).permissions();
        });
        QVERIFY(!run(f.service().deliverMultipart(sampleMeeting(), {}, QUrl::fromLocalFile(audio))).error);
        QCOMPARE(seen.size(), 1);
        QVERIFY(seen.first().endsWith(QStringLiteral(".webhook")));
        // A UUID without braces has 36 characters and the ending .webhook has 8, so the name has
        // 44.
        QCOMPARE(seen.first().size(), 36 + 8);
        // Qt reports the rights of the owner and those of the current user separately. The test
        // owns the file, so both sets are expected.
        const auto ownerOnly =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
        // Execute bits are masked out before the comparison; any right for the group or for others
        // would still make it fail.
        QCOMPARE(filePermissions & ~(QFileDevice::ExeOwner | QFileDevice::ExeUser), ownerOnly);
        // The folder must not be readable by the group or by others, nor may others enter it.
        QVERIFY(
            !(folderPermissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther)));
        QVERIFY(f.bodyFiles().isEmpty());
    }

    void noBodyFileIsLeftAfterAnyOutcome_data() {
        QTest::addColumn<QString>("outcome");
        QTest::newRow("success") << "success";
        QTest::newRow("http failure") << "http failure";
        QTest::newRow("transport failure") << "transport failure";
        QTest::newRow("unreadable recording") << "unreadable recording";
    }
    void noBodyFileIsLeftAfterAnyOutcome() {
        QFETCH(QString, outcome);
        Fixture f;
        std::optional<QUrl> audio =
            QUrl::fromLocalFile(writeFile(f.recordings, QStringLiteral("a.m4a"), "abc"));
        if (outcome == QLatin1String("http failure")) {
            f.receiver.setReplies({TestReply::text(500, "down")});
        } else if (outcome == QLatin1String("transport failure")) {
            // The connection is dropped without an answer, so the delivery fails in transport and
            // has no HTTP status to judge.
            TestReply dropped;
            dropped.dropConnection = true;
            f.receiver.setReplies({dropped});
        } else if (outcome == QLatin1String("unreadable recording")) {
            // This file was never written, so building the body fails before anything is sent.
            audio = QUrl::fromLocalFile(f.recordings.filePath(QStringLiteral("gone.m4a")));
        }
        const auto result = run(f.service().deliverMultipart(sampleMeeting(), {}, audio));
        // The three failure rows must really fail; otherwise the empty folder checked below would
        // prove nothing about failures.
        QCOMPARE(!result.error, outcome == QLatin1String("success"));
        if (outcome == QLatin1String("unreadable recording"))
            QVERIFY(f.receiver.deliveries().isEmpty());
        QVERIFY(f.bodyFiles().isEmpty());
    }

    // Calls the builder directly, without a delivery around it, so the cleanup seen here is the
    // builder's own work.
    void builderRemovesItsFileWhenAPartFails() {
        QTemporaryDir folder;
        try {
            WebhookDeliveryService::buildMultipartBody(
                sampleMeeting(), std::nullopt, QUrl::fromLocalFile(folder.filePath(QStringLiteral("x.m4a"))),
                QStringLiteral("MurlaneWebhook-B"), folder.path());
            QFAIL("built a body from a missing recording");
        } catch (const std::exception& error) {
            // The error has to name the recording, so the user can tell which file could not be
            // read.
            QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("x.m4a")));
        }
        // The missing recording was looked for in this same folder and never existed, so any file
        // found now would be a partly built body.
        QVERIFY(QDir(folder.path()).entryList(QDir::Files).isEmpty());
    }
};

// The moc include below supplies the meta-object code for the class, without which QtTest could
// not find the test slots.
MURLANE_TEST_GUILESS_MAIN(tst_WebhookDeliveryService)
#include "tst_WebhookDeliveryService.moc"
