/*
 * Feeds hand-made HTTP replies to the two reply checks for R2 and compares the exceptions they
 * throw with fixed texts. For a failing status, R2ServiceError::validate throws an error holding
 * status, optional code, message and a composed description, while validateR2Reply throws a
 * MurlaneError whose message is already the text for the user. Qt Test runs a slot once per row of
 * the _data slot that goes with it. The tests share no state, so their order does not matter. The
 * last two build R2ServiceError objects directly, without a reply.
 */
#include "SuiteMain.h"
#include "cloud/r2/R2ReplyCheck.h"
#include "cloud/r2/R2ServiceError.h"
#include "model/MurlaneError.h"

#include <QTest>

using namespace murlane;

// Qt Test finds the tests through the meta-object, so a new one must stand under private Q_SLOTS.
// A table must carry the name of its test plus _data, or QFETCH finds no columns.
class TestR2ServiceError : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The description is composed from the status, code and message: a code with advice puts that
    // advice in place of the message, a code without advice stands in brackets before the message,
    // and without a code the message follows the status directly. So for SignatureDoesNotMatch the
    // S3 text stays in message() but is left out of the description.
    void fromReply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code"); // "-" for absent
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("description");

        // An empty body gives an empty message rather than the web page text, so the description
        // ends right after the colon and blank.
        QTest::newRow("403 without body") << 403 << QByteArray() << "-"
                                          << ""
                                          << "R2 request failed (403): ";
        QTest::newRow("403 with document")
            << 403
            << QByteArray(
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>SignatureDoesNotMatch</Code>"
                   "<Message>The request signature we calculated does not match.</Message></Error>")
            << "SignatureDoesNotMatch"
            << "The request signature we calculated does not match."
            // A code that means a wrong setting says which one to fix.
            << "R2 request failed (403): R2 refused the secret access key (SignatureDoesNotMatch). Check the "
               "R2 Secret Access Key in Settings; it must belong to the Access Key ID.";
        // Short text that is not markup becomes the message as it stands, and no code is read from
        // it.
        QTest::newRow("400 plain text") << 400 << QByteArray("bad things") << "-"
                                        << "bad things"
                                        << "R2 request failed (400): bad things";
        // A body without a usable Message is shown as the short server-error
        // text, never whole.
        const auto webPage = [](int status) {
            // webPage(502) gives the sentence with "(HTTP 502)". The "web page" row of
            // replyCheckNamesWhatToFix_data spells out the same sentence, so a change of wording
            // has to reach both places.
            return QStringLiteral(
                       "The server returned an unexpected web page (HTTP %1). Try again in a moment.")
                .arg(status);
        };
        // The body breaks off inside Message. Code was already closed and is kept, while the
        // partial "We encount" is dropped for the short text.
        QTest::newRow("500 half-written document")
            << 500 << QByteArray("<Error><Code>InternalError</Code><Message>We encount") << "InternalError"
            << webPage(500) << "R2 request failed (500) [InternalError]: " + webPage(500);
        // A Code holding only a blank and a newline counts as no code, so the description has no
        // brackets.
        QTest::newRow("blank code stays absent")
            << 409 << QByteArray("<Error><Code> \n </Code><Message>m</Message></Error>") << "-"
            << "m"
            << "R2 request failed (409): m";
        // Only the elements directly inside the root <Error> count; a nested
        // one of the same name never wins.
        QTest::newRow("nested elements ignored")
            << 403
            << QByteArray(
                   "<Error><Code>AccessDenied</Code><Message>Denied.</Message><Resource><Code>Evil</Code>"
                   "<Message>nested</Message></Resource></Error>")
            << "AccessDenied"
            << "Denied."
            << "R2 request failed (403): " + *R2ServiceError::advice(QStringLiteral("AccessDenied"));
        // The empty second Code does not erase A, and B sits inside Detail, so A stays. With no
        // Message at all, webPage(400) fills in.
        QTest::newRow("last non-empty top-level wins")
            << 400 << QByteArray("<Error><Code>A</Code><Code></Code><Detail><Code>B</Code></Detail></Error>")
            << "A" << webPage(400) << "R2 request failed (400) [A]: " + webPage(400);
        // An empty Message is treated like a missing one, but the description still shows the
        // advice, since AccessDenied has one. The star dereferences what advice() returns, so this
        // row relies on that code keeping its advice.
        QTest::newRow("empty message")
            << 403 << QByteArray("<Error><Code>AccessDenied</Code><Message></Message></Error>")
            << "AccessDenied" << webPage(403)
            << "R2 request failed (403): " + *R2ServiceError::advice(QStringLiteral("AccessDenied"));
        // Code and Message sit at the right depth here, but under the wrong root, so neither is
        // used.
        QTest::newRow("root other than Error")
            << 400 << QByteArray("<Other><Code>X</Code><Message>Y</Message></Other>") << "-" << webPage(400)
            << "R2 request failed (400): " + webPage(400);
        // 1 << 20 makes 1048576 filler bytes; message and description must stay one short sentence
        // all the same.
        QTest::newRow("megabyte HTML page")
            << 502 << "<html><body>" + QByteArray(1 << 20, 'x') + "</body></html>"
            << "-" << webPage(502) << "R2 request failed (502): " + webPage(502);
        // Newlines turn into blanks, and the text is cut at 240 characters with an ellipsis
        // (U+2026) added. The two short lines with their blanks take 18 characters, so 240 - 18 =
        // 222 of the 1000 z remain.
        QTest::newRow("long plain text")
            << 400 << QByteArray("line one\nline two ") + QByteArray(1000, 'z') << "-"
            << "line one line two " + QString(240 - 18, u'z') + QChar(0x2026)
            << "R2 request failed (400): line one line two " + QString(240 - 18, u'z') + QChar(0x2026);
        // The same limit holds for a Message element. It counts the message alone: the status and
        // [C] in the description come on top of the 240 characters.
        QTest::newRow("long message")
            << 400 << "<Error><Code>C</Code><Message>" + QByteArray(1000, 'm') + "</Message></Error>"
            << "C" << QString(240, u'm') + QChar(0x2026)
            << "R2 request failed (400) [C]: " + QString(240, u'm') + QChar(0x2026);
        // A document type could bring entities that the reader leaves out of
        // the text; nothing of such a document is read.
        QTest::newRow("document type with an external entity")
            << 403
            << QByteArray(
                   "<?xml version=\"1.0\"?><!DOCTYPE Error [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                   "<Error><Code>AccessDenied</Code><Message>[&x;]</Message></Error>")
            << "-" << webPage(403) << "R2 request failed (403): " + webPage(403);
        // This entity names no file, yet the document is refused just the same: the document type
        // itself decides, not what it declares. Even the plain Code C goes unreported.
        QTest::newRow("document type with an internal entity")
            << 400
            << QByteArray(
                   "<!DOCTYPE Error [<!ENTITY x \"harmless\">]><Error><Code>C</Code><Message>&x;</Message>"
                   "</Error>")
            << "-" << webPage(400) << "R2 request failed (400): " + webPage(400);
        // The length 6 covers FF, FE, the zero byte and three letters; without it the array would
        // end at the zero byte. The literal is split because b, a and d are hex digits and would
        // otherwise join the \x00 escape. Bytes that do not decode give a fixed sentence as the
        // message.
        QTest::newRow("not UTF-8") << 502
                                   << QByteArray("\xff\xfe\x00"
                                                 "bad",
                                                 6)
                                   << "-"
                                   << "R2 rejected the upload."
                                   << "R2 request failed (502): R2 rejected the upload.";
    }
    void fromReply() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(QString, description);
        HttpResponse response;
        // The reply must be marked as HTTP for its status to be judged; successAndNoHttp shows the
        // different error that an unmarked one gets.
        response.isHttp = true;
        response.statusCode = status;
        response.body = body;
        try {
            R2ServiceError::validate(response);
            QFAIL("a failing status passed the check");
        } catch (const R2ServiceError& error) {
            QCOMPARE(error.status(), status);
            // An absent code becomes "-" to match the table. A code that is present but empty
            // would compare as an empty string and fail the row.
            QCOMPARE(error.code().value_or(QStringLiteral("-")), code);
            QCOMPARE(error.message(), message);
            QCOMPARE(error.errorDescription(), description);
            // what() has to carry the description as UTF-8; the rows ending in an ellipsis test
            // this with a character outside ASCII.
            QCOMPARE(QString::fromUtf8(error.what()), description);
        }
    }

    // For 204, validate has to return normally. Nothing catches an exception from that first call,
    // so a throw would fail the test.
    void successAndNoHttp() {
        HttpResponse ok;
        ok.isHttp = true;
        ok.statusCode = 204;
        R2ServiceError::validate(ok);
        HttpResponse none;
        try {
            // Nothing is set on this reply, so it does not count as HTTP. The kind is then
            // invalidResponse, not the requestFailed that validateR2Reply gives for a bad status.
            R2ServiceError::validate(none);
            QFAIL("a reply without HTTP status passed");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.kind(), MurlaneError::Kind::invalidResponse);
            QCOMPARE(error.message(), QStringLiteral("R2 returned no HTTP response."));
        }
    }

    // The reply check of the library, the connection test and the file
    // uploads reads the S3 code too, and stays requestFailed for the retry
    // rules; a body that is no S3 error document reads as before.
    void replyCheckNamesWhatToFix_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // Code and message go in unescaped, so they must not contain characters that are markup in
        // XML.
        const auto document = [](const char* code, const char* message) {
            return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>") + code +
                   "</Code><Message>" + message + "</Message></Error>";
        };
        // For a code with advice, the S3 sentence about the calculated signature is dropped and
        // only the advice is shown.
        QTest::newRow("wrong secret")
            << 403 << document("SignatureDoesNotMatch", "The request signature we calculated does not match.")
            << "R2 refused the secret access key (SignatureDoesNotMatch). Check the R2 Secret Access Key in "
               "Settings; it must belong to the Access Key ID.";
        QTest::newRow("unknown key") << 403
                                     << document("InvalidAccessKeyId",
                                                 "The access key ID you provided does not exist.")
                                     << "R2 does not know the access key ID (InvalidAccessKeyId). Check the "
                                        "R2 Access Key ID in Settings.";
        QTest::newRow("no access") << 403 << document("AccessDenied", "Access Denied")
                                   << "R2 denied these keys access to the bucket (AccessDenied). Check the "
                                      "bucket name in Settings, and that the R2 API token may read and write "
                                      "this bucket.";
        QTest::newRow("no bucket")
            << 404 << document("NoSuchBucket", "The specified bucket does not exist.")
            << "The R2 bucket does not exist (NoSuchBucket). Check the bucket name and "
               "the Account ID in Settings.";
        QTest::newRow("clock") << 403 << document("RequestTimeTooSkewed", "too skewed")
                               << "R2 refused the request because this computer's clock is off "
                                  "(RequestTimeTooSkewed). Set the system clock to the right time, then try "
                                  "again.";
        // A code without advice is named together with the S3 message, so neither is lost.
        QTest::newRow("other code") << 503 << document("SlowDown", "Please reduce your request rate.")
                                    << "R2 answered SlowDown: Please reduce your request rate.";
        // With no Message, the sentence closes after the code; the web page text is not used,
        // unlike in the R2ServiceError rows.
        QTest::newRow("code without message")
            << 500 << QByteArray("<Error><Code>InternalError</Code></Error>") << "R2 answered InternalError.";
        QTest::newRow("web page") << 502 << QByteArray("<html><body>Bad gateway</body></html>")
                                  << "The server returned an unexpected web page (HTTP 502). Try again in a "
                                     "moment.";
        QTest::newRow("plain text") << 400 << QByteArray("bad request") << "bad request";
    }
    void replyCheckNamesWhatToFix() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        HttpResponse response;
        response.isHttp = true;
        response.statusCode = status;
        response.body = body;
        try {
            validateR2Reply(response);
            QFAIL("a failing status passed the check");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.kind(), MurlaneError::Kind::requestFailed);
            QCOMPARE(error.status(), status);
            QCOMPARE(error.message(), message);
        }
        // The same body, error document included, must pass once the status is 200: the status
        // decides, not the content.
        response.statusCode = 200;
        validateR2Reply(response);
    }

    // A code, when present, settles the answer alone: NoSuchUpload is true even at 409, and
    // NoSuchKey is false even though status 404 and the word "upload" would fit. Only without a
    // code does the message count, and then just at 404 and in any letter case.
    void isNoSuchUpload_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("gone");
        QTest::newRow("code at 409") << 409 << "NoSuchUpload"
                                     << "x" << true;
        QTest::newRow("other code at 404") << 404 << "NoSuchKey"
                                           << "upload" << false;
        QTest::newRow("no code, 404 mentions Upload") << 404 << "-"
                                                      << "The specified UPLOAD does not exist" << true;
        QTest::newRow("no code, 404 other text") << 404 << "-"
                                                 << "Not Found" << false;
        QTest::newRow("no code, 500 mentions upload") << 500 << "-"
                                                      << "upload broke" << false;
    }
    void isNoSuchUpload() {
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, gone);
        // The table's "-" is turned back into an absent code. The other branch names
        // std::optional<QString> because nullopt and a plain QString have no common type for the
        // conditional.
        const R2ServiceError error(
            status, code == QLatin1String("-") ? std::nullopt : std::optional<QString>(code), message);
        QCOMPARE(error.isNoSuchUpload(), gone);
    }

    void equality() {
        QCOMPARE(R2ServiceError(404, std::nullopt, QStringLiteral("m")),
                 R2ServiceError(404, std::nullopt, QStringLiteral("m")));
        // A null QString inside the optional is still a present code, so it must not equal an
        // absent one.
        QVERIFY(!(R2ServiceError(404, QString(), QStringLiteral("m")) ==
                  R2ServiceError(404, std::nullopt, QStringLiteral("m"))));
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included after
// it; without that the meta-object functions would be undefined at link time.
MURLANE_TEST_GUILESS_MAIN(TestR2ServiceError)
#include "tst_R2ServiceError.moc"
