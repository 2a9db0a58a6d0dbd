/*
 * Checks how meeting insight requests are worded and built, how replies turn into meeting memory,
 * and how failures read to the user. Some tests call the builder, the reply parser and the status
 * check directly with hand-made input. Others go through a Fixture, whose client talks to a test
 * server in the same process: the reply is set on the server first, the call is run to its
 * outcome, and then the outcome and the recorded requests are compared. The expected user texts
 * are typed out near the top and shared, so a changed wording in the client shows up in several
 * tests at once.
 */
#include "OpenAITestServer.h"
#include "ServiceTestSupport.h"
#include "SuiteMain.h"
#include "model/JsonCoding.h"
#include "services/MeetingInsightsClient.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace murlane;
using namespace murlane::testing;

namespace {

// Typed out here instead of being taken from the builder, so a change to the prompt makes the
// tests fail. It ends in a blank because the title, or "none", follows directly.
const QString firstText = QStringLiteral("Turn this meeting transcript into concise, factual meeting memory. "
                                         "Infer participant names only when the "
                                         "transcript explicitly supports them. Never invent names, owners, "
                                         "dates, or decisions. Return JSON matching the "
                                         "provided schema. Suggested title from the call window: ");

// An Undefined argument leaves its key out, while QJsonValue() writes an explicit null. Rows use
// this to tell a reply without "refusal" from one with "refusal": null. For example,
// choiceBody("x", QJsonValue(), "stop") carries all three keys, with a null refusal.
QByteArray choiceBody(const QJsonValue& content, const QJsonValue& refusal = QJsonValue::Undefined,
                      const QJsonValue& finishReason = QJsonValue::Undefined) {
    // content is inserted as given, so rows can pass a null or a number where the client expects a
    // string.
    QJsonObject message{{"content", content}};
    if (!refusal.isUndefined())
        message.insert("refusal", refusal);
    QJsonObject choice{{"message", message}};
    if (!finishReason.isUndefined())
        choice.insert("finish_reason", finishReason);
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

// This text and the next are expected unchanged both as message() and as errorDescription() of an
// invalidResponse error. The texts below them belong to requestFailed errors, whose description
// puts "Request failed (status): " in front.
const QString outOfTokens = QStringLiteral("OpenAI ran out of output tokens before finishing the notes.");
// A prefix: the refusal's own words, or a sentence about the content filter, are appended to it.
const QString declined = QStringLiteral("OpenAI declined to write notes for this call: ");
// The text names the status itself, so a full description carries the number twice, once in the
// "Request failed (502): " prefix and once here.
const QString webPage502 =
    QStringLiteral("The server returned an unexpected web page (HTTP 502). Try again in a moment.");
const QString regionText = QStringLiteral("OpenAI does not serve requests from your country, region or "
                                          "territory, so it cannot write notes from here.");
const QString quotaText =
    QStringLiteral("Your OpenAI account has run out of credit (\"You exceeded your "
                   "current quota\"). Add credit in OpenAI's billing settings, then retry.");

} // namespace

// Qt Test runs the private slots as test functions and feeds a slot from the one with the same
// name plus _data. The fixtures are locals of the slots, so every data row that uses one starts
// with a fresh server and an empty request record.
class tst_MeetingInsightsClient : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the client goes first, while the owner and the
    // server it was built with still exist. Keep client last when adding members.
    struct Fixture {
        OpenAITestServer server;
        QObject owner;
        // Optional because the client needs the server's base URL, which is read in the
        // constructor body after listen() has succeeded.
        std::optional<MeetingInsightsClient> client;
        Fixture() {
            // A QVERIFY here would just return from the constructor and let the test run on
            // without a client, so a failed start ends the whole program instead.
            if (!server.listen())
                qFatal("test server did not start");
            client.emplace(trustingClient(&owner), server.baseUrl());
        }
    };

private Q_SLOTS:
    void promptTextsAreExact() {
        const QString system = OpenAIRequestBuilder::systemText();
        // The length is compared before the text, so a blank lost where two literals join shows up
        // as a plain number.
        QCOMPARE(system.size(), 120);
        QCOMPARE(system,
                 QStringLiteral("You take meeting notes like an excellent human note-taker, and extract "
                                "participants, decisions, and concrete next steps."));
        QCOMPARE(firstText.size(), 271);

        const QString transcript = QStringLiteral("[Speaker A] Hello\n[Speaker B] Hi");
        const QString prompt = OpenAIRequestBuilder::userPrompt(transcript, QStringLiteral("Weekly sync"));
        // Pins the first seam of the prompt: fixed text, title, full stop, blank line, then the
        // instructions for the notes.
        QVERIFY(
            prompt.startsWith(firstText + QStringLiteral("Weekly sync.\n\nFor \"aiNotes\", write markdown")));
        // The transcript must be the very end of the prompt, with nothing after it and its own
        // line breaks kept.
        QVERIFY(prompt.endsWith(QStringLiteral("where it landed.\n\nTranscript:\n") + transcript));
        // Skips the first fixed text and the 11 characters of "Weekly sync", that is 271 + 11 =
        // 282, so second begins with the full stop after the title.
        const QString second = prompt.mid(firstText.size() + 11);
        // The 565 characters run from that full stop up to and including the line break after
        // "Transcript:". The count is in QChars, so the em dash is one here although it takes
        // three bytes in the hashed UTF-8. A deliberate change to the prompt needs both this
        // number and the hash below updated.
        QCOMPARE(second.size() - transcript.size(), 565);
        // The one non-ASCII character is the em dash with a blank on each side.
        QVERIFY(second.contains(QStringLiteral("preserved \u2014 names, numbers")));
        QVERIFY(second.contains(QStringLiteral("the conversation's actual topics, tight \"- \" bullet")));
        QVERIFY(second.contains(QStringLiteral("write 2-3 plain sentences")));
        // The second fixed text, typed in separately and hashed, so that no character can drift.
        QCOMPARE(QCryptographicHash::hash(second.left(565).toUtf8(), QCryptographicHash::Sha256).toHex(),
                 QByteArray("1a18c17e09e6af6b23f7cac55a7f220b71e35bb4510bdc7c6ecef17e5a5b7da3"));
    }

    // A missing title and an empty one differ: std::nullopt gives "none.", while an empty string
    // leaves just the full stop. Quotes in a title go in as they are, without escaping.
    void titleOrNoneComesBeforeTheFullStop_data() {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("no title") << std::optional<QString>() << firstText + QStringLiteral("none.");
        QTest::newRow("empty title") << std::optional<QString>(QString()) << firstText + QStringLiteral(".");
        QTest::newRow("title") << std::optional<QString>(QStringLiteral("Zoom \"Q3\""))
                               << firstText + QStringLiteral("Zoom \"Q3\".");
    }
    void titleOrNoneComesBeforeTheFullStop() {
        QFETCH(std::optional<QString>, title);
        QFETCH(QString, firstLine);
        const QString prompt = OpenAIRequestBuilder::userPrompt(QStringLiteral("words"), title);
        // section(…, 0, 0) cuts out everything before the first line break, which is the fixed
        // text, the title and the full stop.
        QCOMPARE(prompt.section(QLatin1Char('\n'), 0, 0), firstLine);
        QVERIFY(prompt.endsWith(QStringLiteral("Transcript:\nwords")));
    }

    // Looks at the request as built, without sending it.
    void requestCarriesModelMessagesAndStrictSchema() {
        const OpenAIRequestBuilder builder{QUrl(QStringLiteral("https://api.example"))};
        const HttpRequest request =
            builder.chatCompletionRequest(QStringLiteral(" sk-key "), QStringLiteral("t"), std::nullopt);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.url, QUrl(QStringLiteral("https://api.example/v1/chat/completions")));
        // 300000 ms is five minutes without traffic, which leaves room for a model that is silent
        // while it works.
        QCOMPARE(request.idleTimeout, std::chrono::milliseconds(300000));
        // The list compares order as well as content. The key " sk-key " keeps its blanks, which
        // is why two of them follow "Bearer" and one ends the value.
        QCOMPARE(request.headers,
                 (QList<QPair<QByteArray, QByteArray>>{{"Authorization", "Bearer  sk-key "},
                                                       {"Content-Type", "application/json"}}));
        // A line break inside a JSON string is escaped, so a raw one could only come from indented
        // output. This pins the compact form.
        QVERIFY(!request.body.contains('\n'));

        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // QJsonObject returns its keys sorted, so this list is alphabetical whatever order the
        // builder inserts them in. It also fails if an extra field is added to the body.
        QCOMPARE(body.keys(), (QStringList{"messages", "model", "response_format"}));
        QCOMPARE(body.value("model").toString(), QStringLiteral("gpt-5-mini"));
        const QJsonArray messages = body.value("messages").toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(0).toObject(),
                 (QJsonObject{{"role", "system"}, {"content", OpenAIRequestBuilder::systemText()}}));
        QCOMPARE(
            messages.at(1).toObject(),
            (QJsonObject{{"role", "user"},
                         {"content", OpenAIRequestBuilder::userPrompt(QStringLiteral("t"), std::nullopt)}}));

        // The expected schema lives in a data file, so a change to the schema in the code has to
        // be made there too. Both sides are compared as parsed objects, so layout and key order in
        // the file don't matter.
        QFile schemaFile(QStringLiteral(MURLANE_TEST_DATA_DIR "/meeting-insights-schema.json"));
        QVERIFY(schemaFile.open(QIODevice::ReadOnly));
        const QJsonObject expectedSchema = QJsonDocument::fromJson(schemaFile.readAll()).object();
        // A file that isn't valid JSON parses to an empty object; this check reports that here
        // instead of as a confusing schema mismatch.
        QVERIFY(!expectedSchema.isEmpty());
        QCOMPARE(body.value("response_format").toObject(),
                 (QJsonObject{{"type", "json_schema"},
                              {"json_schema", QJsonObject{{"name", "meeting_insights"},
                                                          {"strict", true},
                                                          {"schema", expectedSchema}}}}));
    }

    void replyContentBecomesMeetingMemory() {
        Fixture f;
        const auto outcome = run(f.client->generateMeetingInsights(QStringLiteral("[Speaker A] Price is $49"),
                                                                   QStringLiteral("Pricing"),
                                                                   QStringLiteral("sk-test-openai-key")));
        QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        // Both sides go through MeetingInsights::fromJson, so a field it misreads would be wrong
        // on both and still match. The literal checks that follow cover the title, the number of
        // action items and a missing due date independently.
        QCOMPARE(
            outcome.value->toJson(),
            MeetingInsights::fromJson(json::objectFromBytes(OpenAITestServer::sampleContent())).toJson());
        QCOMPARE(outcome.value->title, QStringLiteral("Pricing sync"));
        // The size comes first because QCOMPARE leaves the test on a mismatch, and at(1) below
        // needs two items.
        QCOMPARE(outcome.value->actionItems.size(), 2);
        QCOMPARE(outcome.value->actionItems.at(1).dueDate, std::nullopt);
        const QJsonArray messages = f.server.lastChatBody().value("messages").toArray();
        QVERIFY(messages.at(1).toObject().value("content").toString().endsWith(
            QStringLiteral("Transcript:\n[Speaker A] Price is $49")));
    }

    // These replies are not HTTP failures but come back as invalidResponse errors, so their
    // descriptions have no "Request failed" prefix. Both truncated modes must give the same text,
    // whether or not part of an answer arrived.
    void serverRepliesThatCarryNoMemoryFail_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("description");
        QTest::newRow("refusal") << int(OpenAITestServer::ChatMode::refusal)
                                 << declined + QStringLiteral("I'm sorry, I can't help with that.");
        QTest::newRow("content filter")
            << int(OpenAITestServer::ChatMode::contentFilter)
            << declined + QStringLiteral("its content filter stopped the answer.");
        QTest::newRow("truncated") << int(OpenAITestServer::ChatMode::truncated) << outOfTokens;
        QTest::newRow("reasoning used up the tokens")
            << int(OpenAITestServer::ChatMode::truncatedEmpty) << outOfTokens;
    }
    void serverRepliesThatCarryNoMemoryFail() {
        QFETCH(int, mode);
        QFETCH(QString, description);
        Fixture f;
        // The mode travels through the table as an int and is turned back into the enum here,
        // before the request is made.
        f.server.setChatMode(OpenAITestServer::ChatMode(mode));
        const auto outcome = run(f.client->generateMeetingInsights(QStringLiteral("t"), std::nullopt,
                                                                   QStringLiteral("sk-test-openai-key")));
        const auto error = murlaneError(outcome.error);
        QVERIFY2(error, qPrintable(errorText(outcome.error)));
        QCOMPARE(error->kind(), MurlaneError::Kind::invalidResponse);
        QCOMPARE(error->errorDescription(), description);
    }

    // "unreadable" rows are valid JSON of the wrong shape and end in a MurlaneError. "decoder"
    // rows fail in JSON decoding, either of the body or of the document inside content, and end in
    // a JsonDecodeError.
    void replyParsing_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome"); // the title read, "unreadable", or "decoder"
        QTest::newRow("content") << choiceBody(R"({"title":"A","summary":"s"})") << "A";
        // A missing title is replaced by "Untitled call", whereas an action item without a task,
        // further down, makes the whole reply fail.
        QTest::newRow("content without title") << choiceBody(R"({"summary":"s"})") << "Untitled call";
        // The second choice has a number as content, which would be unreadable if it were looked
        // at, so the row passes only when parsing stops at the first.
        QTest::newRow("only first choice read")
            << QByteArray("{\"choices\":[{\"message\":{\"content\":\"{\\\"title\\\":\\\"first\\\"}\"}},"
                          "{\"message\":{\"content\":7}}]}")
            << "first";
        QTest::newRow("empty choices") << QByteArray(R"({"choices":[]})") << "unreadable";
        QTest::newRow("no choices") << QByteArray(R"({"id":"x"})") << "unreadable";
        QTest::newRow("choice not an object") << QByteArray(R"({"choices":[1]})") << "unreadable";
        QTest::newRow("null content") << choiceBody(QJsonValue()) << "unreadable";
        QTest::newRow("number content") << choiceBody(42) << "unreadable";
        QTest::newRow("top level array") << QByteArray("[]") << "unreadable";
        QTest::newRow("content not json") << choiceBody("Sure! Here are the notes") << "decoder";
        QTest::newRow("action item without task")
            << choiceBody(R"({"actionItems":[{"owner":"Ana","dueDate":null}]})") << "decoder";
        QTest::newRow("body not json") << QByteArray("<html></html>") << "decoder";
        // The refusal is present but null here, and a single blank in the next row. Neither may
        // count as a refusal, or good notes would be thrown away.
        QTest::newRow("finished normally") << choiceBody(R"({"title":"A"})", QJsonValue(), "stop") << "A";
        QTest::newRow("blank refusal is none") << choiceBody(R"({"title":"A"})", " ", "stop") << "A";
        // Shows the order of the checks: finish_reason "length" alone would give the out-of-tokens
        // text, but a refusal wins over it. The line break in the refusal becomes a blank, so the
        // message stays on one line.
        QTest::newRow("refusal over a cut-off") << choiceBody(QJsonValue(), "Not this one.\nSorry.", "length")
                                                << declined + "Not this one. Sorry.";
        // The content is broken JSON, so finish_reason has to be checked before decoding;
        // otherwise this would end as a decoder error and the user wouldn't learn about the token
        // limit.
        QTest::newRow("cut off mid-document")
            << choiceBody(QStringLiteral("{\"title\":\"A\",\"summ"), QJsonValue(), "length") << outOfTokens;
        QTest::newRow("cut off without content")
            << choiceBody(QJsonValue(), QJsonValue(), "length") << outOfTokens;
    }
    void replyParsing() {
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        try {
            // An unexpected success fails too: the title is compared with "unreadable", "decoder"
            // or the expected error text, and doesn't match.
            const MeetingInsights insights = MeetingInsightsClient::parseInsightsReply(body);
            QCOMPARE(insights.title, outcome);
        } catch (const MurlaneError& error) {
            QCOMPARE(error.kind(), MurlaneError::Kind::invalidResponse);
            if (outcome == QLatin1String("unreadable"))
                QCOMPARE(error.message(), QStringLiteral("OpenAI returned an unreadable insights response."));
            else
                QCOMPARE(error.message(), outcome);
        } catch (const JsonDecodeError&) {
            // Comparing the row's expectation with the marker makes a decode error fail every row
            // that expected a title or a message.
            QCOMPARE(outcome, QStringLiteral("decoder"));
        }
    }

    void failedStatusesAndRejections_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("rejection");
        // The same body is used with 401, 402 and 403. Only the 401 row expects a key rejection,
        // so the status decides that and not the words about the key.
        const QByteArray errorObject =
            QJsonDocument(OpenAITestServer::errorObject(QStringLiteral("Incorrect API key provided."),
                                                        QStringLiteral("invalid_request_error"), QString()))
                .toJson();
        QTest::newRow("401") << 401 << errorObject << "Incorrect API key provided." << true;
        // The region text depends on the body as well as the status: the next row is also a 403
        // but keeps the server's own message. The two 429 rows differ in the same way, out of
        // credit against a plain rate limit.
        QTest::newRow("403 region") << 403 << OpenAITestServer::regionNotSupported().body << regionText
                                    << false;
        QTest::newRow("403 other words") << 403 << errorObject << "Incorrect API key provided." << false;
        const QByteArray noModel =
            QJsonDocument(OpenAITestServer::errorObject(
                              QStringLiteral("The model `gpt-5-mini` does not exist or "
                                             "you do not have access to it."),
                              QStringLiteral("invalid_request_error"), QStringLiteral("model_not_found")))
                .toJson();
        QTest::newRow("404 model") << 404 << noModel
                                   << "The model `gpt-5-mini` does not exist or you do not have access to it."
                                   << false;
        QTest::newRow("402") << 402 << errorObject << "Incorrect API key provided." << false;
        QTest::newRow("429 out of credit")
            << 429 << OpenAITestServer::quotaExceeded().body << quotaText << false;
        QTest::newRow("429 rate limit")
            << 429 << OpenAITestServer::rateLimited().body
            << QJsonDocument::fromJson(OpenAITestServer::rateLimited().body)["error"]["message"].toString()
            << false;
        // The leading blanks go and the line break turns into a blank. "upstream failed " is 16
        // characters, and 16 + 224 = 240 are kept before the ellipsis, so the message is 241 long.
        const QByteArray longText = "  upstream failed\n" + QByteArray(400, 'x');
        QTest::newRow("500 plain text, trimmed and capped")
            << 500 << longText << QStringLiteral("upstream failed ") + QString(224, 'x') + QChar(0x2026)
            << false;
        QTest::newRow("flat error") << 500 << QByteArray(R"({"error":"flat"})") << "flat" << false;
        // With no message to show, the raw body is used, so the user still sees what the server
        // sent.
        QTest::newRow("error object without message")
            << 500 << QByteArray(R"({"error":{"type":"server_error"}})")
            << R"({"error":{"type":"server_error"}})" << false;
        QTest::newRow("proxy page") << 502 << TestReply::proxyErrorPage(502).body << webPage502 << false;
        // 1 << 20 is 1048576. A page of that size must give the same short sentence as a small
        // one, with none of its markup in the message.
        QTest::newRow("megabyte proxy page")
            << 502 << TestReply::proxyErrorPage(502, 1 << 20).body << webPage502 << false;
        // Bytes that can't be decoded as text are treated like an empty body: the message falls
        // back to the bare status.
        QTest::newRow("not utf-8") << 502 << QByteArray("\xff\xfe\xfd") << "Unknown error (HTTP 502)"
                                   << false;
        QTest::newRow("empty") << 503 << QByteArray() << "Unknown error (HTTP 503)" << false;
    }
    void failedStatusesAndRejections() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, rejection);
        HttpResponse response;
        // Without this flag the check would stop at "The server returned no HTTP status." and not
        // reach the status code, as otherErrorsAreNoRejection shows with a default response.
        response.isHttp = true;
        response.statusCode = status;
        response.body = body;
        try {
            MeetingInsightsClient::validateOpenAIResponse(response);
            // Reached when no exception was thrown. QFAIL returns from the test, so a status that
            // is wrongly accepted can't pass unnoticed.
            QFAIL("accepted a failed status");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.kind(), MurlaneError::Kind::requestFailed);
            QCOMPARE(error.status(), status);
            QCOMPARE(error.message(), message);
            QCOMPARE(isOpenAIKeyRejection(error), rejection);
        }
    }

    void otherErrorsAreNoRejection() {
        QVERIFY(!isOpenAIKeyRejection(MurlaneError::invalidConfiguration(QStringLiteral("x"))));
        QVERIFY(!isOpenAIKeyRejection(TransportError::cancelled()));
        // A null exception_ptr must be answered with false before any rethrow, since rethrowing a
        // null pointer is undefined behaviour.
        QVERIFY(!isOpenAIKeyRejection(std::exception_ptr()));
        HttpResponse notHttp;
        try {
            MeetingInsightsClient::validateOpenAIResponse(notHttp);
            QFAIL("accepted a reply without status");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.message(), QStringLiteral("The server returned no HTTP status."));
        }
    }

    // Uses one fixture for two calls: first the server's own answer to a wrong key, then a fixed
    // 500 reply with a key it accepts.
    void chatErrorsComeBackAsOpenAIWordsThem() {
        Fixture f;
        auto outcome =
            run(f.client->generateMeetingInsights(QStringLiteral("t"), std::nullopt, QStringLiteral("bad")));
        auto error = murlaneError(outcome.error);
        QVERIFY(error);
        QCOMPARE(error->status(), 401);
        QVERIFY(error->message().startsWith(QStringLiteral("Incorrect API key provided.")));
        QVERIFY(isOpenAIKeyRejection(*error));

        f.server.setChatReply(
            TestReply::json(500, OpenAITestServer::errorObject(
                                     QStringLiteral("The server had an error while processing your request."),
                                     QStringLiteral("server_error"), QString())));
        outcome = run(f.client->generateMeetingInsights(QStringLiteral("t"), std::nullopt,
                                                        QStringLiteral("sk-test-openai-key")));
        QCOMPARE(
            murlaneError(outcome.error)->errorDescription(),
            QStringLiteral("Request failed (500): The server had an error while processing your request."));
        // Two calls, two requests: neither the 401 nor the 500 was retried.
        QCOMPARE(f.server.requests().size(), 2);
    }

    // What OpenAI, or the proxy in front of it, answers both requests with, as the user reads it.
    void failuresOnTheWire_data() {
        QTest::addColumn<TestReply>("reply");
        QTest::addColumn<QString>("description");
        QTest::newRow("proxy page") << TestReply::proxyErrorPage(502)
                                    << QStringLiteral("Request failed (502): ") + webPage502;
        QTest::newRow("megabyte proxy page")
            << TestReply::proxyErrorPage(504, 1 << 20)
            << QStringLiteral("Request failed (504): The server returned an "
                              "unexpected web page (HTTP 504). Try again in a "
                              "moment.");
        QTest::newRow("region") << OpenAITestServer::regionNotSupported()
                                << QStringLiteral("Request failed (403): ") + regionText;
        QTest::newRow("out of credit")
            << OpenAITestServer::quotaExceeded() << QStringLiteral("Request failed (429): ") + quotaText;
        // Here "error" is a plain string instead of an object with a message, and the string
        // itself becomes the message.
        QTest::newRow("gateway's flat error")
            << TestReply::json(503, QJsonObject{{"error", "upstream connect error"}})
            << QStringLiteral("Request failed (503): upstream connect error");
    }
    void failuresOnTheWire() {
        QFETCH(TestReply, reply);
        QFETCH(QString, description);
        Fixture f;
        f.server.setChatReply(reply);
        // The key check is a GET on the model and the notes are a POST to the chat endpoint, so
        // the reply has to be set in both places. The handler keeps its own copy of it.
        f.server.server().route("GET", QStringLiteral("/v1/models/gpt-5-mini"),
                                [reply](const RecordedRequest&) { return reply; });
        // Braced lists are evaluated from left to right, so the key check runs before the notes.
        // The lambda drops the insights value and keeps the error, giving both calls the same
        // Outcome<void> type for the loop.
        const QList<Outcome<void>> outcomes{
            run(f.client->verifyOpenAIKey(QStringLiteral("sk-test-openai-key"))), [&] {
                const auto insights = run(f.client->generateMeetingInsights(
                    QStringLiteral("t"), std::nullopt, QStringLiteral("sk-test-openai-key")));
                return Outcome<void>{insights.error};
            }()};
        for (const auto& outcome : outcomes) {
            const auto error = murlaneError(outcome.error);
            QVERIFY2(error, qPrintable(errorText(outcome.error)));
            QCOMPARE(error->errorDescription(), description);
            // Holds for every row because none of them is a 401. An outage or a region block must
            // not send the user off to replace a good key.
            QVERIFY(!isOpenAIKeyRejection(*error));
        }
    }

    // An empty failure means the key is expected to pass. A requests count of 0 means the key is
    // turned down before anything is sent.
    void keyCheck_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("requests");
        QTest::newRow("accepted") << "sk-test-openai-key" << QString() << 1;
        QTest::newRow("blanks only") << " \n\t"
                                     << "Enter an OpenAI API key first." << 0;
        // The key is checked for being blank but is not trimmed, so the server sees the extra
        // blanks and answers 401. The expected text is only the prefix, as the rest is the
        // server's wording.
        QTest::newRow("leading blanks are sent") << "  sk-test-openai-key"
                                                 << "Request failed (401): " << 1;
        // A line break would end the Authorization header, and "X: y" would be read as a header of
        // its own, so such a key must not reach the wire.
        QTest::newRow("line break") << "sk-test-openai-key\nX: y"
                                    << "The OpenAI API key must not contain line breaks." << 0;
    }
    void keyCheck() {
        QFETCH(QString, key);
        QFETCH(QString, failure);
        QFETCH(int, requests);
        Fixture f;
        const auto outcome = run(f.client->verifyOpenAIKey(key));
        if (failure.isEmpty())
            QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
        else
            QVERIFY(errorText(outcome.error).startsWith(failure));
        QCOMPARE(f.server.requests().size(), requests);
        // Rows that send nothing have no first request to look at.
        if (requests) {
            const RecordedRequest request = f.server.requests().first();
            QCOMPARE(request.method, QByteArray("GET"));
            QCOMPARE(request.path, QStringLiteral("/v1/models/gpt-5-mini"));
            // Built from the key exactly as entered: with two leading blanks, three blanks follow
            // "Bearer".
            QCOMPARE(request.header("Authorization"), "Bearer " + key.toUtf8());
            QVERIFY(request.body.isEmpty());
            QVERIFY(!request.hasHeader("Content-Type"));
        }
    }

    // The route answers 200 whatever the key is, with a body that isn't JSON. The check must go by
    // the status and not try to parse the reply.
    void keyCheckPassesAny2xxBody() {
        Fixture f;
        f.server.server().route("GET", QStringLiteral("/v1/models/gpt-5-mini"), [](const RecordedRequest&) {
            return TestReply::text(200, "not json at all");
        });
        QVERIFY(!run(f.client->verifyOpenAIKey(QStringLiteral("anything"))).error);
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in this .cpp.
// It has to come after the class, and its name must follow the file's name if that changes.
MURLANE_TEST_GUILESS_MAIN(tst_MeetingInsightsClient)
#include "tst_MeetingInsightsClient.moc"
