/*
 * Pins down how an HTTP reply becomes either silence or a MurlaneError with readable text.
 * validateHTTPResponse lets 200 to 299 through and throws for other statuses and for replies that
 * are not HTTP; serverErrorText turns a raw body into one short line. The data rows fix the order
 * of choices: a string under "error" is used as it stands, and other bodies are trimmed, joined
 * into one line and cut at 240 visible characters, with set sentences for web pages and for empty
 * or undecodable bodies.
 */
#include "SuiteMain.h"
#include "model/HttpReplyCheck.h"
#include "model/MurlaneError.h"

#include <QTest>

using namespace murlane;

namespace {

// Marks the reply as HTTP, which validation needs before the status counts. The tests pass the
// body a second time as a separate argument.
HttpResponse httpReply(int status, const QByteArray& body = {}) {
    HttpResponse response;
    response.isHttp = true;
    response.statusCode = status;
    response.url = QUrl(QStringLiteral("http://127.0.0.1/v1/meetings"));
    response.body = body;
    return response;
}

const QString ellipsis = QString(QChar(0x2026));

} // namespace

class TestHttpReplyCheck : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void successfulStatusesPass_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // On success the body is not examined, neither for an "error" key nor, in the 299 row, for
        // valid UTF-8.
        QTest::newRow("200 with JSON error key") << 200 << QByteArray(R"({"error":"ignored on success"})");
        QTest::newRow("204 empty") << 204 << QByteArray();
        QTest::newRow("299 not UTF-8") << 299 << QByteArray("\xff\xfe");
    }
    void successfulStatusesPass() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // There is nothing to compare: a throw would escape the slot and fail the test.
        validateHTTPResponse(httpReply(status, body), body);
    }

    void failingReplies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");

        QTest::newRow("304") << 304 << QByteArray() << "Unknown error (HTTP 304)";
        // 199 and 300 are the nearest neighbours of the accepted range on either side.
        QTest::newRow("199") << 199 << QByteArray() << "Unknown error (HTTP 199)";
        QTest::newRow("300") << 300 << QByteArray("Multiple choices") << "Multiple choices";
        QTest::newRow("401 error string")
            << 401 << QByteArray(R"({"error":"Invalid API key."})") << "Invalid API key.";
        // A string under "error" bypasses the clean-up: outer spaces and the line feed survive,
        // and in the next row even an empty string is kept instead of the "Unknown error" text.
        QTest::newRow("error string kept untrimmed")
            << 403 << QByteArray(R"({"error":"  spaced\nout  ", "detail": 1})") << "  spaced\nout  ";
        QTest::newRow("400 empty error string") << 400 << QByteArray(R"({"error":""})") << "";
        // "error" is no string here, so the whole body is shown. The final line feed is trimmed
        // and each inner one becomes a space, which with the two spaces of indentation makes three
        // before "error".
        QTest::newRow("500 error holds an object")
            << 500 << QByteArray("{\n  \"error\": {\"message\": \"boom\"}\n}\n")
            << "{   \"error\": {\"message\": \"boom\"} }";
        const QByteArray longDetail(300, 'd');
        QTest::newRow("500 long body with nested error cut")
            << 500 << QByteArray("{\"error\": {\"message\": \"" + longDetail + "\"}}")
            << QStringLiteral("{\"error\": {\"message\": \"") + QString(240 - 23, u'd') + ellipsis;
        QTest::newRow("error holds a number") << 422 << QByteArray(R"({"error":42})") << R"({"error":42})";
        QTest::newRow("error holds null") << 422 << QByteArray(R"({"error":null})") << R"({"error":null})";
        // The "error" key counts only in a top-level object, not inside an array element.
        QTest::newRow("top level is an array")
            << 400 << QByteArray(R"([{"error":"inside"}])") << R"([{"error":"inside"}])";
        QTest::newRow("object without error key")
            << 404 << QByteArray(R"({"message":"Not found"})") << R"({"message":"Not found"})";
        QTest::newRow("502 HTML page")
            << 502 << QByteArray("<!DOCTYPE html>\n<html><body>Bad gateway</body></html>")
            << "The server returned an unexpected web page (HTTP 502). Try again in a moment.";
        QTest::newRow("503 empty") << 503 << QByteArray() << "Unknown error (HTTP 503)";
        QTest::newRow("503 blank") << 503 << QByteArray(" \r\n\t ") << "Unknown error (HTTP 503)";
        // 0xC3 announces a two-byte sequence but 0x28 cannot continue it, so the readable " oops"
        // is given up with the rest.
        QTest::newRow("503 not UTF-8") << 503 << QByteArray("\xc3\x28 oops") << "Unknown error (HTTP 503)";
    }
    void failingReplies() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        try {
            validateHTTPResponse(httpReply(status, body), body);
            QFAIL("the reply passed");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.kind(), MurlaneError::Kind::requestFailed);
            QCOMPARE(error.status(), status);
            QCOMPARE(error.message(), message);
            // The description wraps the message with the status, for example "Request failed
            // (401): Invalid API key."
            QCOMPARE(error.errorDescription(), QStringLiteral("Request failed (%1): ").arg(status) + message);
        }
    }

    void nonHttpReplyIsInvalidResponse_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("error JSON") << QByteArray(R"({"error":"would otherwise be shown"})");
    }
    void nonHttpReplyIsInvalidResponse() {
        QFETCH(QByteArray, body);
        HttpResponse response;
        // A passing status on purpose: only the HTTP flag, left unset, can cause the error.
        response.statusCode = 200;
        try {
            validateHTTPResponse(response, body);
            QFAIL("a non-HTTP reply passed");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.kind(), MurlaneError::Kind::invalidResponse);
            QCOMPARE(error.errorDescription(), QStringLiteral("No HTTP response was received."));
        }
    }

    void serverErrorText_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("expected");

        const QString webPage503 =
            QStringLiteral("The server returned an unexpected web page (HTTP 503). Try again in a moment.");
        QTest::newRow("empty") << QByteArray() << 503 << "Unknown error (HTTP 503)";
        QTest::newRow("blank with line breaks")
            << QByteArray("\n\r\n  \t") << 500 << "Unknown error (HTTP 500)";
        QTest::newRow("invalid byte") << QByteArray("abc\xff") << 503 << "Unknown error (HTTP 503)";
        // These bytes spell "/" in two bytes where one is required, which strict UTF-8 decoding
        // refuses.
        QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf") << 503 << "Unknown error (HTTP 503)";
        // The first two bytes of a three-byte character; the valid "abc" before them is not shown
        // alone.
        QTest::newRow("sequence cut at the end")
            << QByteArray("abc\xe2\x82") << 503 << "Unknown error (HTTP 503)";
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << 503 << "Unknown error (HTTP 503)";
        // Guards against locale formatting, which could print 12,345.
        QTest::newRow("status not grouped") << QByteArray() << 12345 << "Unknown error (HTTP 12345)";
        QTest::newRow("html after white space") << QByteArray("  \n<html>") << 503 << webPage503;
        QTest::newRow("XML declaration")
            << QByteArray("<?xml version=\"1.0\"?><Error/>") << 503 << webPage503;
        // The tag is recognised anywhere in the body and in any letter case, not just at the
        // start.
        QTest::newRow("html inside, upper case")
            << QByteArray("Proxy says: <HTML><BODY>down</BODY></HTML>") << 503 << webPage503;
        QTest::newRow("plain text trimmed")
            << QByteArray("  Service unavailable \n") << 503 << "Service unavailable";
        // Each \n and \r is replaced by itself, so \r\n leaves two spaces between "two" and
        // "three".
        QTest::newRow("line feeds and returns")
            << QByteArray("one\ntwo\r\nthree\rfour") << 500 << "one two  three four";
        QTest::newRow("non-ASCII text")
            << QByteArray("Zeitüberschreitung") << 504 << QString::fromUtf8("Zeitüberschreitung");
        QTest::newRow("byte order mark dropped")
            << QByteArray("\xef\xbb\xbfoverloaded") << 503 << "overloaded";

        const QString a240(240, u'a');
        QTest::newRow("240 characters whole") << a240.toUtf8() << 500 << a240;
        // The limit applies to the text before the ellipsis, so a cut message is 241 characters
        // long.
        QTest::newRow("241 characters cut") << (a240 + u'b').toUtf8() << 500 << a240 + ellipsis;
        // Trimming drops the outer white space first, then \r\n counts as two spaces: 120 + 2 +
        // 118 = 240, and the other 82 letters are lost.
        QTest::newRow("cut after trimming and joining lines")
            << ("\n  " + QByteArray(120, 'x') + "\r\n" + QByteArray(200, 'y') + "  \n") << 500
            << QString(120, u'x') + QStringLiteral("  ") + QString(118, u'y') + ellipsis;

        // Counted in what the user sees as characters, not in UTF-16 units.
        const QString accented = QStringLiteral("e\u0301"); // one character, two units
        QTest::newRow("240 combined characters whole")
            << accented.repeated(240).toUtf8() << 500 << accented.repeated(240);
        QTest::newRow("241 combined characters cut")
            << accented.repeated(241).toUtf8() << 500 << accented.repeated(240) + ellipsis;
        // One visible character made of two code points, or four UTF-16 units. Cutting by code
        // points could leave half a pair, which would display as a different symbol.
        const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"); // two regional indicators
        QTest::newRow("240 flags whole") << flag.repeated(240).toUtf8() << 500 << flag.repeated(240);
        QTest::newRow("flags cut between pairs")
            << (flag.repeated(240) + u'z').toUtf8() << 500 << flag.repeated(240) + ellipsis;
        // Three emoji held together by two zero-width joiners, eight UTF-16 units in all, but one
        // visible character.
        const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                                 "\xF0\x9F\x91\xA7");
        // 239 families and "a" make 240, so "b" is the one character too many.
        QTest::newRow("joined emoji count once")
            << (family.repeated(239) + QStringLiteral("ab")).toUtf8() << 500
            << family.repeated(239) + QStringLiteral("a") + ellipsis;
    }
    void serverErrorText() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, expected);
        // Qualified because the test slot of the same name hides the function inside this class.
        QCOMPARE(murlane::serverErrorText(body, status), expected);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestHttpReplyCheck)
#include "tst_HttpReplyCheck.moc"
