/*
 * Drives the AssemblyAI client through whole transcriptions against a local test server and checks
 * the requests it sends, the segments it returns and the errors it throws. The first tests need no
 * network: they build requests, decode replies and classify errors directly. The later ones set up
 * a Fixture, script the server's replies, run the coroutine with runWithClock and then read back
 * what the server recorded and which sleeps the clock was asked for. Replies and service settings
 * have to be in place before the run starts, since the client uses them while it runs. Each of
 * those tests builds its own Fixture, so no recorded request or clock time carries over from one
 * to the next.
 */
#include "AssemblyAITestServer.h"
#include "ServiceTestSupport.h"
#include "SuiteMain.h"
#include "services/AssemblyAIService.h"
#include "services/AssemblyAITranscriptRequestBody.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace murlane;
using namespace murlane::testing;

// QTest keeps the cells of a data table as QVariant, so a type used in addColumn and QFETCH has to
// be known to the meta-type system. The second declaration serves the column of expected waits, a
// list of nanoseconds.
Q_DECLARE_METATYPE(murlane::AssemblyAITranscriptResponse)
Q_DECLARE_METATYPE(std::chrono::nanoseconds)

using namespace std::chrono_literals;

namespace {

// Compared as the complete message in the deadline test, so a change of wording in the service has
// to be repeated here.
const QString timedOutText =
    QStringLiteral("AssemblyAI transcription timed out. Your recording is safe and can be retried.");

// Reads a header from a request that was built but not sent; recorded requests have their own
// header() for this. The rows without a body expect an empty Content-Type from it.
QByteArray headerOf(const HttpRequest& request, const QByteArray& name) {
    return headerValue(request.headers, name);
}

// Builds a finished job for the tests that call segments() directly. The default model is the
// first of the two the client asks for, so a row names a model only when the model matters.
// Passing nullopt gives a reply that names none.
AssemblyAITranscriptResponse completed(QList<AssemblyAIUtterance> utterances, std::optional<QString> text,
                                       std::optional<QString> model = QStringLiteral("universal-3-5-pro")) {
    AssemblyAITranscriptResponse response;
    response.id = QStringLiteral("job");
    response.status = AssemblyAITranscriptStatus::completed;
    response.utterances = std::move(utterances);
    response.text = std::move(text);
    response.speechModelUsed = std::move(model);
    return response;
}

} // namespace

// QTest pairs each slot with the slot of the same name plus "_data" and runs it once per row, so
// the two names have to stay in step.
class tst_AssemblyAIService : public QObject {
    Q_OBJECT

private:
    // A service on a fresh test server, with the stepped clock.
    struct Fixture {
        // Members are destroyed in reverse order. The service goes first, while the HTTP client
        // held by owner, the clock behind its sleeper and the server it talks to still exist. Keep
        // service last.
        AssemblyAITestServer server;
        ManualClock clock;
        QObject owner;
        AssemblyAIService service;

        // Points the service at the local server and swaps its HTTP client and its time source. A
        // test may still change any of these fields before it starts a run.
        Fixture() {
            // qFatal ends the whole run. A failed QVERIFY would only return from the constructor,
            // and the test would go on with a service that has no server.
            if (!server.listen())
                qFatal("test server did not start");
            service.apiKey = server.apiKey();
            // The client is a child of owner, which deletes it. The service only gets the pointer.
            service.session = trustingClient(&owner);
            service.requestBuilder.baseURL = server.baseUrl();
            // The sleeper and now must come from the same clock. The polling deadline is worked
            // out from now, and only sleeps on that clock move it on, so with two sources the
            // deadline would not follow the waits.
            service.sleeper = clock.sleeper();
            service.now = clock.clock();
        }
        // Gives method and path in order of arrival, so one comparison checks which requests were
        // sent, how many and in what order. The query is not part of it: a key check would read
        // "GET /v2/transcript", with limit=1 kept apart in rawQuery.
        QList<QByteArray> requestLines() const {
            QList<QByteArray> lines;
            for (const RecordedRequest& request : server.requests())
                lines.append(request.method + ' ' + request.path.toUtf8());
            return lines;
        }
    };

private Q_SLOTS:
    // Each row describes one of the five requests. The base URL has a path of its own, so the
    // expected URLs show that /v2 is added after /base and does not replace it.
    void requestBuilderSetsEndpointsKeyAndTimeouts_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("timeoutSeconds");
        // The largest reply each accepts: small for a key check, large for a long call's transcript.
        QTest::addColumn<qint64>("maxReplyBytes");
        // These are exact values, not upper bounds: 1048576 bytes for the small replies and
        // 268435456 for the transcript ones. The delete request carries the large limit too.
        const qint64 small = 1024 * 1024;
        const qint64 transcript = 256 * 1024 * 1024;
        QTest::newRow("list") << "list" << QByteArray("GET")
                              << "https://api.example/base/v2/transcript?limit=1" << QByteArray() << 20
                              << small;
        QTest::newRow("upload") << "upload" << QByteArray("POST") << "https://api.example/base/v2/upload"
                                << QByteArray("application/octet-stream") << 3600 << small;
        QTest::newRow("submit") << "submit" << QByteArray("POST") << "https://api.example/base/v2/transcript"
                                << QByteArray("application/json") << 30 << small;
        QTest::newRow("status") << "status" << QByteArray("GET")
                                << "https://api.example/base/v2/transcript/job%2F1" << QByteArray() << 30
                                << transcript;
        QTest::newRow("delete") << "delete" << QByteArray("DELETE")
                                << "https://api.example/base/v2/transcript/job%2F1" << QByteArray() << 10
                                << transcript;
    }
    // The operation column picks the builder method. The last branch takes any other name, so a
    // new row needs a branch of its own or it will test the delete request.
    void requestBuilderSetsEndpointsKeyAndTimeouts() {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, url);
        QFETCH(QByteArray, contentType);
        QFETCH(int, timeoutSeconds);
        QFETCH(qint64, maxReplyBytes);

        const AssemblyAIRequestBuilder builder{QUrl(QStringLiteral("https://api.example/base"))};
        const QString key = QStringLiteral(" raw-key ");
        HttpRequest request;
        if (operation == QLatin1String("list"))
            request = builder.listTranscriptsRequest(key);
        else if (operation == QLatin1String("upload"))
            request = builder.uploadRequest(key);
        else if (operation == QLatin1String("submit"))
            request = builder.submitTranscriptRequest(key, QStringLiteral("https://cdn.example/a"));
        else if (operation == QLatin1String("status"))
            request = builder.transcriptRequest(key, QStringLiteral("job/1"));
        else
            request = builder.deleteTranscriptRequest(key, QStringLiteral("job/1"));

        QCOMPARE(request.method, method);
        // The fully encoded form shows the URL as it is sent. The id "job/1" has to appear as
        // job%2F1: a bare slash would split it into two path segments and address something else.
        QCOMPARE(request.url.toString(QUrl::FullyEncoded), url);
        // The key itself, untrimmed and with no scheme word in front.
        QCOMPARE(headerOf(request, "authorization"), QByteArray(" raw-key "));
        QCOMPARE(headerOf(request, "Content-Type"), contentType);
        // The column holds seconds and the request milliseconds, so the upload's 3600 becomes
        // 3600000.
        QCOMPARE(request.idleTimeout, std::chrono::milliseconds(timeoutSeconds * 1000));
        QCOMPARE(request.maxReplyBytes, maxReplyBytes);
        // None of the five requests may follow a redirect, so a 3xx reply reaches the caller as it
        // is.
        QVERIFY(!request.followRedirects);
    }

    // Checks the body in both directions: what the builder writes, and that fromJson reads the
    // same fields back.
    void submissionBodyAsksForSpeakersLanguageAndBothModels() {
        const AssemblyAIRequestBuilder builder;
        const HttpRequest request =
            builder.submitTranscriptRequest(QStringLiteral("k"), QStringLiteral("https://x/a"));
        // Compact JSON has no line feeds, while Qt's indented form puts one after every member.
        QVERIFY(!request.body.contains('\n'));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // Comparing whole objects also fails on an extra key. The order of the models counts as
        // well, since JSON arrays are ordered.
        QCOMPARE(body, (QJsonObject{{"audio_url", "https://x/a"},
                                    {"speech_models", QJsonArray{"universal-3-5-pro", "universal-2"}},
                                    {"speaker_labels", true},
                                    {"language_detection", true}}));
        const auto decoded = AssemblyAITranscriptRequestBody::fromJson(body);
        QVERIFY(decoded);
        QCOMPARE(decoded->audioURL, QStringLiteral("https://x/a"));
        QCOMPARE(decoded->speechModels, AssemblyAITranscriptRequestBody::defaultSpeechModels());
        // Decoding fills in no default: with one key gone the result is empty, even though the
        // other three are intact.
        QJsonObject incomplete = body;
        incomplete.remove(QStringLiteral("language_detection"));
        QVERIFY(!AssemblyAITranscriptRequestBody::fromJson(incomplete));
    }

    // The service counts in milliseconds and segments in seconds, so 900 becomes 0.9. A negative
    // or NaN start becomes 0. An empty speaker, or "unknown" in any case, gives the bare label
    // "Speaker".
    void utteranceBecomesSegment_data() {
        QTest::addColumn<QString>("speaker");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("start");
        QTest::addColumn<bool>("hasSegment");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("words");
        QTest::addColumn<double>("seconds");
        QTest::newRow("letter") << "A"
                                << "Hello." << 900.0 << true << "Speaker A"
                                << "Hello." << 0.9;
        QTest::newRow("spaces around speaker and words") << "  B "
                                                         << "\n Yes \t" << 1500.0 << true << "Speaker B"
                                                         << "Yes" << 1.5;
        QTest::newRow("empty speaker") << ""
                                       << "Hi" << 0.0 << true << "Speaker"
                                       << "Hi" << 0.0;
        QTest::newRow("unknown any case") << " UnKnown "
                                          << "Hi" << 10.0 << true << "Speaker"
                                          << "Hi" << 0.01;
        QTest::newRow("negative start") << "C"
                                        << "Hi" << -20.0 << true << "Speaker C"
                                        << "Hi" << 0.0;
        QTest::newRow("not a number") << "C"
                                      << "Hi" << qQNaN() << true << "Speaker C"
                                      << "Hi" << 0.0;
        // Text that is blank after trimming gives no segment at all. The label, words and seconds
        // cells of this row are never compared, because the test returns first.
        QTest::newRow("blank words") << "A"
                                     << " \n " << 100.0 << false << ""
                                     << "" << 0.0;
    }
    void utteranceBecomesSegment() {
        QFETCH(QString, speaker);
        QFETCH(QString, text);
        QFETCH(double, start);
        QFETCH(bool, hasSegment);
        // The end is always 100 ms after the start and is not checked, as a segment is compared by
        // its start alone.
        const auto segment = AssemblyAIUtterance{speaker, text, start, start + 100}.displaySegment();
        QCOMPARE(segment.has_value(), hasSegment);
        if (!hasSegment)
            return;
        // QTEST fetches the expected value from the named column itself, which is why label, words
        // and seconds have no QFETCH above.
        QTEST(segment->speakerLabel, "label");
        QTEST(segment->text, "words");
        QVERIFY(segment->timestamp);
        // Doubles are compared with a small relative tolerance, so 900 ms divided down to 0.9 does
        // not have to match to the last bit.
        QTEST(*segment->timestamp, "seconds");
        QVERIFY(!segment->id.isNull());
    }

    // The rows follow the order of preference: spoken utterances first, then the trimmed full text
    // as one "Conversation" segment, then an error. A blank utterance is dropped and does not
    // count as speech, so a list holding only blank ones behaves like an empty list.
    void completedTranscriptGivesSegments_data() {
        QTest::addColumn<AssemblyAITranscriptResponse>("response");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("failure");
        const AssemblyAIUtterance blank{QStringLiteral("A"), QStringLiteral("  "), 0, 1};
        const AssemblyAIUtterance hello{QStringLiteral("A"), QStringLiteral("Hello"), 0, 1};
        QTest::newRow("utterances in order")
            << completed({hello, blank, {QStringLiteral("B"), QStringLiteral("Hi"), 5, 6}},
                         QStringLiteral("x"))
            << QStringList{"Speaker A|Hello", "Speaker B|Hi"} << QString();
        QTest::newRow("second model accepted")
            << completed({hello}, std::nullopt, QStringLiteral("universal-2"))
            << QStringList{"Speaker A|Hello"} << QString();
        QTest::newRow("blank utterances fall back to the text")
            << completed({blank}, QStringLiteral("  words and more \n"))
            << QStringList{"Conversation|words and more"} << QString();
        QTest::newRow("no utterances at all fall back to the text")
            << completed({}, QStringLiteral("words")) << QStringList{"Conversation|words"} << QString();
        QTest::newRow("nothing spoken")
            << completed({blank}, QStringLiteral("   ")) << QStringList()
            << "AssemblyAI processed the recording but did not detect any spoken words.";
        // A reply that names no model is refused just like one naming a foreign model, and the
        // message then says "unknown". It names the preferred model even though universal-2 is
        // accepted too.
        QTest::newRow("model missing") << completed({hello}, std::nullopt, std::nullopt) << QStringList()
                                       << "AssemblyAI used unknown instead of universal-3-5-pro.";
        QTest::newRow("other model") << completed({hello}, std::nullopt, QStringLiteral("slam-1"))
                                     << QStringList()
                                     << "AssemblyAI used slam-1 instead of universal-3-5-pro.";
        // The utterance is usable and the model is right, so only the status can make this row
        // fail.
        AssemblyAITranscriptResponse processing = completed({hello}, std::nullopt);
        processing.status = AssemblyAITranscriptStatus::processing;
        QTest::newRow("not complete")
            << processing << QStringList() << "AssemblyAI returned a transcript before it was complete.";
    }
    // One body serves both kinds of row. For a row that should succeed, failure is empty, so an
    // unexpected throw ends in the message comparison below and fails there.
    void completedTranscriptGivesSegments() {
        QFETCH(AssemblyAITranscriptResponse, response);
        QFETCH(QStringList, lines);
        QFETCH(QString, failure);
        try {
            const QList<DisplaySegment> segments = AssemblyAIService::segments(response);
            // Getting this far means nothing was thrown, which is wrong for a row that names a
            // failure.
            QVERIFY2(failure.isEmpty(), "expected a failure");
            QStringList got;
            for (const DisplaySegment& segment : segments)
                got.append(segment.speakerLabel + QLatin1Char('|') + segment.text);
            // Has to come before the use of first(): rows that succeed expect at least one line,
            // so an empty list fails here and returns instead of being read.
            QCOMPARE(got, lines);
            // The fallback text has no start time of its own, so its segment is placed at 0.
            if (segments.first().speakerLabel == QLatin1String("Conversation"))
                QCOMPARE(segments.first().timestamp, std::optional<double>(0.0));
        } catch (const MurlaneError& error) {
            QCOMPARE(error.message(), failure);
            // The expected kind is derived from the message: the "nothing spoken" row gets
            // noSpeechDetected and the others invalidResponse. A new row whose message starts the
            // same way would be expected to have that kind too.
            const auto expectedKind = failure.startsWith(QLatin1String("AssemblyAI processed"))
                                          ? MurlaneError::Kind::noSpeechDetected
                                          : MurlaneError::Kind::invalidResponse;
            QCOMPARE(error.kind(), expectedKind);
        }
    }

    // Optional fields may be absent or null and unknown keys are ignored. A missing id, an unknown
    // status or an utterance that lacks a field makes the whole reply unreadable; one bad
    // utterance is not just skipped.
    void transcriptResponseDecodingIsStrict_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::newRow("minimal") << QByteArray(R"({"id":"a","status":"queued"})") << true;
        QTest::newRow("nulls and unknown keys")
            << QByteArray(R"({"id":"a","status":"completed","text":null,"utterances":null,"extra":1})")
            << true;
        QTest::newRow("unknown status") << QByteArray(R"({"id":"a","status":"paused"})") << false;
        QTest::newRow("no id") << QByteArray(R"({"status":"queued"})") << false;
        QTest::newRow("utterance without end")
            << QByteArray(
                   R"({"id":"a","status":"completed","utterances":[{"speaker":"A","text":"x","start":1}]})")
            << false;
        QTest::newRow("not json") << QByteArray("<html>") << false;
    }
    void transcriptResponseDecodingIsStrict() {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        try {
            // The second argument names the reply in the error text, so "status" here gives
            // "unreadable status response" below.
            AssemblyAIService::decodeTranscriptResponse(body, QStringLiteral("status"));
            QVERIFY(readable);
        } catch (const MurlaneError& error) {
            QVERIFY(!readable);
            QCOMPARE(error.message(), QStringLiteral("AssemblyAI returned an unreadable status response."));
        }
    }

    // The message is looked for in the body: an error string, then the message inside an error
    // object, then the plain text, and for an empty body a fixed phrase with the status. Each line
    // break character becomes one space, so "\r\n" leaves two between "gateway" and "upstream".
    void replyCheckPicksTheServiceMessage_data() {
        QTest::addColumn<bool>("isHttp");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("description");
        QTest::newRow("error string")
            << true << 400 << QByteArray(R"({"error":"Bad audio"})") << "Request failed (400): Bad audio";
        QTest::newRow("error object with message")
            << true << 429 << QByteArray(R"({"error":{"message":"Slow down","code":7}})")
            << "Request failed (429): Slow down";
        QTest::newRow("plain text") << true << 502 << QByteArray("Bad gateway\r\nupstream")
                                    << "Request failed (502): Bad gateway  upstream";
        QTest::newRow("empty body") << true << 500 << QByteArray()
                                    << "Request failed (500): Unknown error (HTTP 500)";
        // Without HTTP there is no status to report, so the text lacks the "Request failed" prefix
        // of the other rows.
        QTest::newRow("not http") << false << 0 << QByteArray() << "AssemblyAI returned no HTTP status.";
    }
    void replyCheckPicksTheServiceMessage() {
        QFETCH(bool, isHttp);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, description);
        HttpResponse response;
        response.isHttp = isHttp;
        response.statusCode = status;
        response.body = body;
        try {
            AssemblyAIService::validate(response);
            QFAIL("accepted a failed reply");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.errorDescription(), description);
        }
        // The same object is used again with the row's body still in it. A 204 has to pass even
        // when that body looks like an error, so the status decides alone. A throw here would
        // leave the test and fail it.
        response.isHttp = true;
        response.statusCode = 204;
        AssemblyAIService::validate(response);
    }

    // Only these two statuses say that the key itself was refused. The others can happen with a
    // good key, so they must not be reported as a key problem.
    void keyRejectionIsOnly401And403_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("rejection");
        QTest::newRow("401") << 401 << true;
        QTest::newRow("403") << 403 << true;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("429") << 429 << false;
        QTest::newRow("500") << 500 << false;
    }
    void keyRejectionIsOnly401And403() {
        QFETCH(int, status);
        QFETCH(bool, rejection);
        // The question can be put with the error itself or with an exception_ptr holding it, and
        // both forms have to give the same answer.
        QCOMPARE(isAssemblyAIKeyRejection(MurlaneError::requestFailed(status, QStringLiteral("x"))),
                 rejection);
        QCOMPARE(isAssemblyAIKeyRejection(std::make_exception_ptr(MurlaneError::requestFailed(status, {}))),
                 rejection);
        // The status of a failed request counts, not the text: a configuration error that merely
        // says "401" is no rejection, and neither is a cancelled transfer.
        QVERIFY(!isAssemblyAIKeyRejection(MurlaneError::invalidConfiguration(QStringLiteral("401"))));
        QVERIFY(!isAssemblyAIKeyRejection(TransportError::cancelled()));
    }

    // Follows a link through the whole run. Nothing is uploaded: the link goes into the submission
    // as it stands, the job is polled until the third reply completes it, and the DELETE comes
    // last.
    void remoteTranscriptionSubmitsPollsConvertsAndDeletes() {
        Fixture f;
        const auto outcome = runWithClock(
            f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a.m4a?X=1"))), f.clock);
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        QCOMPARE(outcome.value->size(), 2);
        QCOMPARE(outcome.value->at(0).speakerLabel, QStringLiteral("Speaker A"));
        QCOMPARE(outcome.value->at(1).text, QStringLiteral("Hi."));
        QCOMPARE(outcome.value->at(1).timestamp, std::optional<double>(1.2));

        const QByteArray status = "GET /v2/transcript/" + f.server.jobId.toUtf8();
        QCOMPARE(f.requestLines(), (QList<QByteArray>{"POST /v2/transcript", status, status, status,
                                                      "DELETE /v2/transcript/" + f.server.jobId.toUtf8()}));
        // The query has to survive, since a signed link without it would no longer open the
        // recording.
        QCOMPARE(f.server.submittedBody().value(QStringLiteral("audio_url")).toString(),
                 QStringLiteral("https://media.example/a.m4a?X=1"));
        // The first status request goes out at once, then one interval between polls.
        QCOMPARE(f.clock.requestedSleeps(), (QList<std::chrono::nanoseconds>{3s, 3s}));
    }

    // A local file takes one step more than a link: it is uploaded first, and the URL from that
    // reply is what gets submitted.
    void fileTranscriptionStreamsTheRecordingUp() {
        Fixture f;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("call.m4a"));
        QByteArray bytes(300 * 1024, '\0');
        // As 7 is odd, i * 7 modulo 256 runs through all 256 byte values before it repeats. Zeros,
        // line breaks and high bytes are therefore all in the upload and would show any text
        // conversion; for example, i = 37 gives 259, stored as 3.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the buffer, so the service finds all 307200 bytes when it opens the file
        // by its path.
        file.close();

        const auto outcome = runWithClock(f.service.transcribeFile(QUrl::fromLocalFile(path)), f.clock);
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        QCOMPARE(outcome.value->size(), 2);
        QCOMPARE(f.server.uploadedBytes(), bytes);
        const RecordedRequest upload = f.server.requests().first();
        QCOMPARE(upload.path, QStringLiteral("/v2/upload"));
        QCOMPARE(upload.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(f.server.submittedBody().value(QStringLiteral("audio_url")).toString(),
                 f.server.baseUrl().toString() + QStringLiteral("/upload/a6b1b3d2-upload"));
        // The recording belongs to the user and has to be there after a successful transcription.
        QVERIFY(QFile::exists(path));
    }

    // A reply without the key, or one that is not JSON, is "unreadable". One that has the key but
    // no usable URL in it is "invalid". The space in the host name makes the fourth row malformed.
    // A failing status keeps the service's own words.
    void uploadRepliesThatCannotBeUsed_data() {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<QString>("description");
        QTest::newRow("no upload_url") << TestReply::json(200, QJsonObject{{"url", "https://cdn.example/u"}})
                                       << "AssemblyAI returned an unreadable upload response.";
        QTest::newRow("not json") << TestReply::text(200, "uploaded")
                                  << "AssemblyAI returned an unreadable upload response.";
        QTest::newRow("empty upload_url") << TestReply::json(200, QJsonObject{{"upload_url", ""}})
                                          << "AssemblyAI returned an invalid upload URL.";
        QTest::newRow("malformed upload_url")
            << TestReply::json(200, QJsonObject{{"upload_url", "https://cdn ex/u"}})
            << "AssemblyAI returned an invalid upload URL.";
        QTest::newRow("too large") << TestReply::json(413, QJsonObject{{"error", "File too large"}})
                                   << "Request failed (413): File too large";
    }
    void uploadRepliesThatCannotBeUsed() {
        QFETCH(TestReply, reply);
        QFETCH(QString, description);
        Fixture f;
        f.server.setUploadReply(reply);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("call.m4a"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("audio");
        file.close();
        const auto outcome = runWithClock(f.service.transcribeFile(QUrl::fromLocalFile(path)), f.clock);
        QCOMPARE(errorText(outcome.error), description);
        // Nothing was submitted, so there is nothing to delete.
        QCOMPARE(f.requestLines(), QList<QByteArray>{"POST /v2/upload"});
    }

    // Each row breaks one precondition. The input column says which call to make: the text after
    // "remote:" is a link to transcribe, and the other words choose a key check or a kind of file.
    void checksBeforeSendingAnything_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("message");
        QTest::newRow("blank key") << "  \n"
                                   << "remote:https://media.example/a"
                                   << "Enter an AssemblyAI API key first.";
        QTest::newRow("blank key, key check") << " "
                                              << "verify"
                                              << "Enter an AssemblyAI API key first.";
        // Sent as a header value, the part after the line break would become a header line of its
        // own.
        QTest::newRow("key with a line break") << "key\r\nX-Injected: 1"
                                               << "remote:https://media.example/a"
                                               << "The AssemblyAI API key must not contain line breaks.";
        QTest::newRow("plain http link") << "k"
                                         << "remote:http://media.example/a"
                                         << "AssemblyAI needs a valid HTTPS recording URL.";
        // With a single slash this parses as scheme and path, so the scheme alone would pass and
        // the empty host is what has to be noticed.
        QTest::newRow("link without host") << "k"
                                           << "remote:https:/a.m4a"
                                           << "AssemblyAI needs a valid HTTPS recording URL.";
        QTest::newRow("file missing") << "k"
                                      << "missing"
                                      << "The recording for transcription is missing.";
        // A link handed to the file call is no local path, so it is reported as a missing
        // recording and is not fetched.
        QTest::newRow("not a file url") << "k"
                                        << "remote-as-file"
                                        << "The recording for transcription is missing.";
        QTest::newRow("empty file") << "k"
                                    << "empty"
                                    << "The recording for transcription is empty.";
    }
    void checksBeforeSendingAnything() {
        QFETCH(QString, key);
        QFETCH(QString, input);
        QFETCH(QString, message);
        Fixture f;
        f.service.apiKey = key;
        QTemporaryDir dir;
        Outcome<QList<DisplaySegment>> outcome;
        if (input == QLatin1String("verify")) {
            // verifyAPIKey is run without the clock, since it makes one request and does not poll.
            // Only the error is taken over, because its result type differs from that of the
            // transcriptions.
            outcome.error = run(f.service.verifyAPIKey()).error;
        } else if (input.startsWith(QLatin1String("remote:"))) {
            outcome = runWithClock(f.service.transcribeRemote(QUrl(input.mid(7))), f.clock);
        } else if (input == QLatin1String("remote-as-file")) {
            outcome = runWithClock(
                f.service.transcribeFile(QUrl(QStringLiteral("https://media.example/a.m4a"))), f.clock);
        } else if (input == QLatin1String("missing")) {
            outcome = runWithClock(
                f.service.transcribeFile(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.m4a")))),
                f.clock);
        } else {
            // Opening for writing and closing at once leaves an existing file of zero bytes, which
            // is a different case from the missing one above.
            const QString path = dir.filePath(QStringLiteral("empty.m4a"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            outcome = runWithClock(f.service.transcribeFile(QUrl::fromLocalFile(path)), f.clock);
            QCOMPARE(murlaneError(outcome.error)->kind(), MurlaneError::Kind::recordingFailed);
        }
        const auto error = murlaneError(outcome.error);
        QVERIFY(error);
        QCOMPARE(error->message(), message);
        // The check that matters for every row: neither the key nor the recording left the
        // program, not even as a first request that then failed.
        QVERIFY(f.server.requests().isEmpty());
    }

    // A busy or failing server (429, 500, 503) is worth asking again. With 404 or 401 another poll
    // would bring the same answer, so the run ends on the first one.
    void pollingRetriesBusyRepliesAndStopsOnOthers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retried");
        QTest::newRow("429") << 429 << true;
        QTest::newRow("503") << 503 << true;
        QTest::newRow("500") << 500 << true;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("401") << 401 << false;
    }
    void pollingRetriesBusyRepliesAndStopsOnOthers() {
        QFETCH(int, status);
        QFETCH(bool, retried);
        Fixture f;
        // The second reply completes the job. It is reached only when the client polls again, so
        // in the rows without a retry it stays unused.
        f.server.setStatusReplies(
            {TestReply::json(status, QJsonObject{{"error", "busy or gone"}}),
             f.server.statusReply(f.server.completedTranscript(QJsonArray{
                 AssemblyAITestServer::utterance(QStringLiteral("A"), QStringLiteral("Hi"), 0, 1)}))});
        const auto outcome = runWithClock(
            f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a"))), f.clock);
        if (retried) {
            QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
            QCOMPARE(f.server.statusRequestCount(), 2);
            // The retry waits the ordinary 3 s interval: one wait between two status requests,
            // with no extra delay for the busy reply.
            QCOMPARE(f.clock.requestedSleeps(), QList<std::chrono::nanoseconds>{3s});
        } else {
            const auto error = murlaneError(outcome.error);
            QVERIFY(error);
            QCOMPARE(error->kind(), MurlaneError::Kind::requestFailed);
            QCOMPARE(error->status(), status);
            QCOMPARE(error->message(), QStringLiteral("busy or gone"));
            QCOMPARE(f.server.statusRequestCount(), 1);
        }
        // The job goes away whatever the polling's outcome.
        QCOMPARE(f.server.deleteRequestCount(), 1);
    }

    // A proxy in front of the service answers with its own web page: while polling that
    // is a busy reply and is retried; anywhere else the user reads a short sentence,
    // never the page.
    void proxyPagesAreRetriedOrShortened_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<qsizetype>("pageSize");
        QTest::newRow("polling") << "polling" << qsizetype(0);
        // 1 << 20 is 1048576, the same number as the small reply limit checked in the request
        // builder test.
        QTest::newRow("polling, megabyte page") << "polling" << qsizetype(1 << 20);
        QTest::newRow("submission") << "submission" << qsizetype(0);
        QTest::newRow("upload, megabyte page") << "upload" << qsizetype(1 << 20);
        QTest::newRow("key check") << "key check" << qsizetype(0);
    }
    void proxyPagesAreRetriedOrShortened() {
        QFETCH(QString, request);
        QFETCH(qsizetype, pageSize);
        Fixture f;
        const TestReply page = TestReply::proxyErrorPage(502, pageSize);
        QTemporaryDir folder;
        const QString recording = folder.filePath(QStringLiteral("call.m4a"));
        QFile file(recording);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("audio") == 5);
        file.close();

        // Only the error matters here, so one Outcome<void> can take it from a transcription,
        // which returns a list, and from the key check.
        Outcome<void> outcome;
        const auto transcribe = [&](QCoro::Task<QList<DisplaySegment>> task) {
            outcome.error = runWithClock(std::move(task), f.clock).error;
        };
        if (request == QLatin1String("polling")) {
            // Two pages in a row show that the retry is not used up by the first one. The third
            // request then gets the finished job, hence the count of 3.
            f.server.setStatusReplies({page, page,
                                       f.server.statusReply(f.server.completedTranscript(
                                           QJsonArray{AssemblyAITestServer::utterance("A", "Hi", 0, 1)}))});
            transcribe(f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a"))));
            QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
            QCOMPARE(f.server.statusRequestCount(), 3);
            return;
        }
        if (request == QLatin1String("submission")) {
            f.server.setSubmitReply(page);
            transcribe(f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a"))));
        } else if (request == QLatin1String("upload")) {
            f.server.setUploadReply(page);
            transcribe(f.service.transcribeFile(QUrl::fromLocalFile(recording)));
        } else {
            // The key check lists transcripts, so its reply is set by routing that path directly
            // on the HTTP server. The page is captured by value and stays valid for as long as the
            // route does.
            f.server.server().route("GET", QStringLiteral("/v2/transcript"),
                                    [page](const RecordedRequest&) { return page; });
            outcome = run(f.service.verifyAPIKey());
        }
        const auto error = murlaneError(outcome.error);
        QVERIFY2(error, qPrintable(errorText(outcome.error)));
        QCOMPARE(error->errorDescription(), QStringLiteral("Request failed (502): The server returned an "
                                                           "unexpected web page (HTTP 502). Try again in a "
                                                           "moment."));
        // A failing proxy says nothing about the key, so this must not lead the user to replace
        // it.
        QVERIFY(!isAssemblyAIKeyRejection(*error));
        // A run that fails at upload or submission has no job to ask about, so it must not start
        // polling.
        QCOMPARE(f.server.statusRequestCount(), 0);
    }

    // With 10 seconds the polls go out at 0, 3, 6 and 9. After the last one only 1 second is left,
    // so the wait is cut from 3 to 1 and the total stays at 10. A timeout of 0 is raised to 1
    // second, which leaves room for one poll and one wait.
    void pollingEndsAtTheDeadline_data() {
        QTest::addColumn<double>("pollTimeout");
        QTest::addColumn<QList<std::chrono::nanoseconds>>("waits");
        QTest::newRow("last wait is the time left")
            << 10.0 << QList<std::chrono::nanoseconds>{3s, 3s, 3s, 1s};
        QTest::newRow("zero still allows one second") << 0.0 << QList<std::chrono::nanoseconds>{1s};
    }
    void pollingEndsAtTheDeadline() {
        QFETCH(double, pollTimeout);
        QFETCH(QList<std::chrono::nanoseconds>, waits);
        Fixture f;
        f.service.pollTimeout = pollTimeout;
        // A single scripted reply has to serve all the polls of this run, so the job never gets
        // beyond "processing".
        f.server.setStatusReplies({f.server.statusReply(f.server.job(QStringLiteral("processing")))});
        const auto outcome = runWithClock(
            f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a"))), f.clock);
        const auto error = murlaneError(outcome.error);
        QVERIFY(error);
        QCOMPARE(error->kind(), MurlaneError::Kind::timedOut);
        QCOMPARE(error->message(), timedOutText);
        QCOMPARE(f.clock.requestedSleeps(), waits);
        // The clock moves only by sleeps, so its final reading is the start plus the whole
        // timeout: 10 seconds in the first row, max(0, 1) = 1 in the second.
        QCOMPARE(f.clock.now(),
                 ManualClock::defaultStart().addSecs(std::max<qint64>(qint64(pollTimeout), 1)));
        // As many requests as waits means that the last wait ends the run: no further poll is sent
        // once the deadline is reached.
        QCOMPARE(f.server.statusRequestCount(), waits.size());
        QCOMPARE(f.server.deleteRequestCount(), 1);
    }

    // The service's text is passed on untouched, outer spaces included. Only when nothing but
    // white space is in it, or it is null, does the fixed sentence take its place. QJsonValue() is
    // the JSON null.
    void failedJobReportsItsErrorText_data() {
        QTest::addColumn<QJsonValue>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("service text")
            << QJsonValue(" Audio duration is too short. ") << " Audio duration is too short. ";
        QTest::newRow("blank") << QJsonValue("  \n") << "AssemblyAI could not transcribe this recording.";
        QTest::newRow("empty") << QJsonValue("") << "AssemblyAI could not transcribe this recording.";
        QTest::newRow("null") << QJsonValue() << "AssemblyAI could not transcribe this recording.";
    }
    void failedJobReportsItsErrorText() {
        QFETCH(QJsonValue, error);
        QFETCH(QString, message);
        Fixture f;
        QJsonObject failed = f.server.job(QStringLiteral("error"));
        // insert replaces a value that is already there, so the row's text is what the client
        // reads.
        failed.insert(QStringLiteral("error"), error);
        f.server.setStatusReplies({f.server.statusReply(failed)});
        const auto outcome = runWithClock(
            f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a"))), f.clock);
        const auto thrown = murlaneError(outcome.error);
        QVERIFY(thrown);
        QCOMPARE(thrown->kind(), MurlaneError::Kind::invalidResponse);
        QCOMPARE(thrown->message(), message);
        // A job that failed on the service still exists there, so it is deleted like a finished
        // one.
        QCOMPARE(f.server.deleteRequestCount(), 1);
    }

    // Runs the same service twice: once with a good transcript and a failing deletion, once with
    // both polling and deletion failing.
    void deletionOutcomeNeverChangesTheResult() {
        Fixture f;
        f.server.setDeleteReply(TestReply::json(500, QJsonObject{{"error", "cannot delete"}}));
        auto outcome = runWithClock(
            f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a"))), f.clock);
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        QCOMPARE(outcome.value->size(), 2);

        f.server.setDeleteReply(
            TestReply::json(403, QJsonObject{{"error", "Cannot delete this transcript"}}));
        f.server.setStatusReplies({TestReply::json(404, QJsonObject{{"error", "Transcript not found"}})});
        outcome = runWithClock(f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a"))),
                               f.clock);
        // Both requests failed, and the user has to see the 404 that ended the polling, not the
        // 403 from the cleanup after it.
        QCOMPARE(murlaneError(outcome.error)->errorDescription(),
                 QStringLiteral("Request failed (404): Transcript not found"));
        // Counts both runs together: one attempt each, so the 500 in the first run was not tried
        // again.
        QCOMPARE(f.server.deleteRequestCount(), 2);
    }

    // With the flag off the run still has to succeed; only the closing DELETE is left out.
    void withoutRemoteCleanupNothingIsDeleted() {
        Fixture f;
        f.service.performsRemoteCleanup = false;
        QVERIFY(!runWithClock(f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a"))),
                              f.clock)
                     .error);
        QCOMPARE(f.server.deleteRequestCount(), 0);
    }

    // The reply has status 200 but no id. Without an id there is no job to address, so the run
    // stops with neither a poll nor a deletion.
    void unreadableSubmissionDeletesNothing() {
        Fixture f;
        f.server.setSubmitReply(TestReply::json(200, QJsonObject{{"status", "queued"}}));
        const auto outcome = runWithClock(
            f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a"))), f.clock);
        QCOMPARE(murlaneError(outcome.error)->message(),
                 QStringLiteral("AssemblyAI returned an unreadable submission response."));
        QCOMPARE(f.server.requests().size(), 1);
    }

    // A dropped connection is a TransportError, not an HTTP reply. Unlike a 503 it ends the run at
    // once and reaches the caller unchanged.
    void transportFailureWhilePollingIsNotRetried() {
        Fixture f;
        TestReply dropped;
        dropped.dropConnection = true;
        f.server.setStatusReplies({dropped});
        const auto outcome = runWithClock(
            f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a"))), f.clock);
        QVERIFY(transportError(outcome.error));
        // The loop gave up at once: it never waited for another poll.
        QVERIFY(f.clock.requestedSleeps().isEmpty());
        // The cleanup is tried even though the connection has just failed.
        QVERIFY(f.server.deleteRequestCount() >= 1);
    }

    void cancelledTranscriptionStillDeletesTheRemoteJob() {
        Fixture f;
        f.server.setStatusReplies({f.server.statusReply(f.server.job(QStringLiteral("processing")))});
        // The user cancels while the client waits between two polls.
        f.service.sleeper = realSleeper();
        f.service.pollInterval = 30;
        // The handler holds its own copy of the token, so the cancel reaches the service only
        // because copies share one state. The lambda is mutable since a captured copy would
        // otherwise be const. It acts on GET alone, so the submission before it and the deletion
        // after it go through.
        QObject::connect(&f.server.server(), &TestHttpServer::requestReceived, &f.owner,
                         [token = f.service.cancellation](const RecordedRequest& request) mutable {
                             if (request.method == "GET")
                                 token.cancel();
                         });
        const auto outcome = runWithClock(
            f.service.transcribeRemote(QUrl(QStringLiteral("https://media.example/a"))), f.clock);
        const auto error = transportError(outcome.error);
        QVERIFY(error);
        // Cancelling comes out as a TransportError of its own kind, so callers can tell it from a
        // failed transcription, which is a MurlaneError.
        QCOMPARE(error->failure(), TransportFailure::cancelled);
        // The DELETE has to be sent after the token was cancelled, so the cleanup cannot depend on
        // that same token.
        QCOMPARE(f.server.deleteRequestCount(), 1);
    }

    // Listing a single transcript is a cheap request that still needs a valid key, and it creates
    // nothing that would have to be deleted.
    void keyCheckListsOneTranscript() {
        Fixture f;
        QVERIFY(!run(f.service.verifyAPIKey()).error);
        const RecordedRequest request = f.server.requests().first();
        QCOMPARE(request.path, QStringLiteral("/v2/transcript"));
        QCOMPARE(request.rawQuery, QByteArray("limit=1"));
        QCOMPARE(request.header("authorization"), f.server.apiKey().toUtf8());

        // The key is read anew on each call, so the same service can check a replacement without
        // being rebuilt.
        f.service.apiKey = QStringLiteral("wrong-key");
        const auto error = murlaneError(run(f.service.verifyAPIKey()).error);
        QVERIFY(error);
        QCOMPARE(error->errorDescription(), QStringLiteral("Request failed (401): Invalid API key"));
        QVERIFY(isAssemblyAIKeyRejection(*error));
    }
};

// The .moc include has to follow the class: a Q_OBJECT class defined in a .cpp gets its
// meta-object code from there, and without it the test slots could not be found or linked.
MURLANE_TEST_GUILESS_MAIN(tst_AssemblyAIService)
#include "tst_AssemblyAIService.moc"
