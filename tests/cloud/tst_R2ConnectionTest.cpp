/*
 * Runs R2ConnectionTest against a local S3 server and checks two things: the sequence of requests
 * the server recorded and the text of the failure a user would read. A good run creates a
 * multipart upload, sends a part, completes it, reads the object back and deletes it; a failed one
 * must clean up according to how far it got. The server and the HTTP client are shared by the
 * tests, and init() resets the server before each. Faults are planted in the server before a run
 * starts. The rewording of transport errors is tested directly as well, without a request.
 */
#include "S3TestServer.h"
#include "SuiteMain.h"
#include "TestHttpServer.h"
#include "WaitForTask.h"
#include "cloud/ownr2/R2ConnectionTest.h"
#include "core/HttpClient.h"
#include "model/MurlaneError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace murlane;

namespace {

// Has the 32 characters that the TLS message below describes. The requests still go to this
// machine, because each signer is given an explicit R2Endpoint.
const QString accountID = QStringLiteral("0123456789abcdef0123456789abcdef");

} // namespace

// The connection test against the signature-checking S3 server.
class tst_R2ConnectionTest : public QObject {
    Q_OBJECT

    S3TestServer m_s3;
    // One client for the whole class; run() lends it to a new R2ConnectionTest each time.
    HttpClient m_http;

    // Reads the port at the moment of the call, so it is for use after initTestCase() has started
    // the server.
    R2RequestSigner signer(const QString& secret = QLatin1String(S3TestServer::secretAccessKey)) const {
        return R2RequestSigner(accountID, QLatin1String(S3TestServer::bucket),
                               QLatin1String(S3TestServer::accessKeyID), secret,
                               R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});
    }

    // Takes the signer by value so that the coroutine frame owns it across suspensions. The
    // R2ConnectionTest also lives in that frame until its own run has finished.
    QCoro::Task<> run(R2RequestSigner signer) {
        R2ConnectionTest test(m_http);
        co_await test.run(std::move(signer));
    }

    // Operation names in the order the server recorded them, which lets a test compare a whole run
    // with one list.
    QStringList ops() {
        QStringList result;
        for (const QJsonValue& request : m_s3.requests())
            result.append(request[QLatin1String("op")].toString());
        return result;
    }

private Q_SLOTS:
    // When this fails, Qt Test runs none of the test functions, so a server that cannot start is
    // reported once with its own error text.
    void initTestCase() { QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText())); }

    // Qt Test calls this before each data row too. Without it, requests of earlier rows would
    // still be counted by ops() and by the check for a single request.
    void init() { m_s3.reset(); }

    void writesReadsAndDeletes() {
        waitForTask(run(signer()));
        QSet<QString> keys;
        for (const QJsonValue& request : m_s3.requests()) {
            keys.insert(request[QLatin1String("key")].toString());
            QVERIFY(request[QLatin1String("authenticated")].toBool());
        }
        QCOMPARE(ops(), (QStringList{"create", "part", "complete", "get", "delete"}));
        // Five requests but one key: each step works on the same object, the deletion included.
        QCOMPARE(keys.size(), 1);
        const QString key = *keys.cbegin();
        QVERIFY(key.startsWith(QStringLiteral("_murlane/connection-tests/")) &&
                key.endsWith(QStringLiteral(".txt")));
        // Neither a finished object nor an unfinished upload may stay behind in the user's bucket.
        QVERIFY(m_s3.objects().isEmpty());
        QVERIFY(m_s3.openUploads().isEmpty());

        // Each test writes an object of its own.
        m_s3.reset();
        waitForTask(run(signer()));
        for (const QJsonValue& request : m_s3.requests())
            QVERIFY(request[QLatin1String("key")].toString() != key);
    }

    // Cleaning up depends on the stage reached. Before the upload is completed it has to be
    // aborted; once completed there is an object, which has to be deleted instead.
    void failuresCleanUpWhatWasLeft_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("ops");
        // An upload cannot be completed without the ETag of its part, so no "complete" is sent and
        // the abort follows at once.
        QTest::newRow("part without ETag") << "part" << QJsonObject{{"omitEtag", true}}
                                           << "R2 did not return an ETag for the multipart connection test."
                                           << QStringList{"create", "part", "abort"};
        QTest::newRow("completion refused")
            << "complete" << QJsonObject{{"status", 400}, {"code", "InvalidPart"}, {"message", "Bad part"}}
            << "Request failed (400): " << QStringList{"create", "part", "complete", "abort"};
        // S3 may say 200 and then report that the completion failed in the body.
        QTest::newRow("error document in a 200 completion")
            << "complete"
            << QJsonObject{{"status", 200},
                           {"body",
                            "  \n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InternalError"
                            "</Code><Message>Please try again.</Message></Error>"}}
            << "R2 request failed (200) [InternalError]: Please try again."
            << QStringList{"create", "part", "complete", "abort"};
        // The empty body replaces what was written. The upload is already complete at this point,
        // so the object is deleted and nothing is aborted.
        QTest::newRow("other bytes read back")
            << "get" << QJsonObject{{"status", 200}, {"body", ""}}
            << "R2 returned different bytes after completing the multipart test."
            << QStringList{"create", "part", "complete", "get", "delete"};
        // Without an upload ID there is nothing that an abort could name, so the run ends after
        // one request.
        QTest::newRow("no upload ID")
            << "create" << QJsonObject{{"status", 200}, {"body", "<InitiateMultipartUploadResult/>"}}
            << "R2 did not return a multipart upload ID." << QStringList{"create"};
        // A refused deletion fails the run even though each step before it succeeded.
        QTest::newRow("delete refused")
            << "delete" << QJsonObject{{"status", 403}, {"code", "AccessDenied"}}
            << "Request failed (403): " << QStringList{"create", "part", "complete", "get", "delete"};
    }
    // The local ops hides the method of the same name, hence this->ops() at the end.
    void failuresCleanUpWhatWasLeft() {
        QFETCH(QString, op);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, message);
        QFETCH(QStringList, ops);
        m_s3.addFault(op, fault);
        const QString text = taskFailureText(run(signer()));
        // Compares only the beginning, since some rows give just the "Request failed (400): " part
        // and leave the rest open.
        QVERIFY2(text.startsWith(message), qPrintable(text));
        // Also only the beginning: requests that come after the expected ones are not looked at.
        QCOMPARE(this->ops().mid(0, ops.size()), ops);
    }

    // Wrong keys or bucket are refused at the first request, which leaves
    // nothing to clean, and the message says which setting to fix.
    void wrongSettingsCleanNothing_data() {
        // Each row spoils one of the three settings and keeps the other two valid, so the message
        // can be tied to that setting.
        QTest::addColumn<QString>("accessKey");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("message");
        const QString key = QLatin1String(S3TestServer::accessKeyID);
        const QString secret = QLatin1String(S3TestServer::secretAccessKey);
        const QString bucket = QLatin1String(S3TestServer::bucket);
        QTest::newRow("wrong secret")
            << key << "not-the-secret" << bucket
            << "Request failed (403): R2 refused the secret access key "
               "(SignatureDoesNotMatch). Check the R2 Secret Access Key in Settings; "
               "it must belong to the Access Key ID.";
        QTest::newRow("unknown access key")
            << "AKIDSOMEONEELSE" << secret << bucket
            << "Request failed (403): R2 does not know the access key ID (InvalidAccessKeyId). Check the R2 "
               "Access Key ID in Settings.";
        QTest::newRow("wrong bucket") << key << secret << "no-such-bucket"
                                      << "Request failed (404): The R2 bucket does not exist (NoSuchBucket). "
                                         "Check the bucket name and the Account ID in Settings.";
    }
    void wrongSettingsCleanNothing() {
        QFETCH(QString, accessKey);
        QFETCH(QString, secret);
        QFETCH(QString, bucket);
        QFETCH(QString, message);
        // Built by hand because signer() can vary only the secret.
        const R2RequestSigner wrong(
            accountID, bucket, accessKey, secret,
            R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});
        QCOMPARE(taskFailureText(run(wrong)), message);
        // One request means the refused creation was neither repeated nor followed by an abort.
        QCOMPARE(m_s3.requests().size(), 1);
    }

    void endpointErrorsAreReworded_data() {
        // The enum travels through the table as an int and is cast back in the test.
        QTest::addColumn<int>("failure");
        QTest::addColumn<bool>("atProxy");
        QTest::addColumn<QString>("message");
        QTest::newRow("host not found")
            << int(TransportFailure::hostNotFound) << false
            << "Couldn't resolve your R2 endpoint. Check the Account ID and your network connection.";
        QTest::newRow("TLS")
            << int(TransportFailure::tlsFailure) << false
            << "Couldn't open a secure connection to your R2 endpoint. Double-check the Account ID — "
               "it's the 32-character ID shown on the Cloudflare R2 overview page, not the Access Key "
               "ID or a token ID. If it's correct, a VPN or proxy may be intercepting TLS.";
        // A timeout says nothing about the Account ID, so its text passes through unchanged.
        QTest::newRow("timed out") << int(TransportFailure::timedOut) << false << "as it was";
        // The proxy's name not found is no fault of the endpoint.
        QTest::newRow("the proxy not found") << int(TransportFailure::hostNotFound) << true << "as it was";
    }
    // endpointError() takes an exception pointer and gives one back, so the errors can be made
    // here without a connection.
    void endpointErrorsAreReworded() {
        QFETCH(int, failure);
        QFETCH(bool, atProxy);
        QFETCH(QString, message);
        const std::exception_ptr original = std::make_exception_ptr(
            atProxy ? TransportError::ofProxy(TransportFailure(failure), QStringLiteral("as it was"))
                    : TransportError(TransportFailure(failure), QStringLiteral("as it was")));
        QCOMPARE(userReadableText(R2ConnectionTest::endpointError(original)), message);
        // An error that is not a TransportError keeps its own text.
        const std::exception_ptr own = std::make_exception_ptr(MurlaneError::invalidResponse("kept"));
        QCOMPARE(userReadableText(R2ConnectionTest::endpointError(own)), QStringLiteral("kept"));
    }

    // The test above makes its TLS error by hand; here a real handshake fails inside run(), which
    // shows that run() itself applies the rewording.
    void tlsFailureOfTheEndpointIsExplained() {
        // A TLS server that this client does not trust stands in for an intercepted endpoint.
        TestHttpServer intercepting(TestHttpServer::Mode::tls);
        // Has to come before port() is read for the signer below.
        QVERIFY(intercepting.listen());
        const R2RequestSigner signer(
            accountID, QLatin1String(S3TestServer::bucket), QLatin1String(S3TestServer::accessKeyID),
            QLatin1String(S3TestServer::secretAccessKey),
            R2Endpoint{QStringLiteral("https"), QStringLiteral("127.0.0.1"), intercepting.port()});
        QVERIFY(taskFailureText(run(signer)).startsWith(QStringLiteral("Couldn't open a secure connection")));
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_R2ConnectionTest)
#include "tst_R2ConnectionTest.moc"
