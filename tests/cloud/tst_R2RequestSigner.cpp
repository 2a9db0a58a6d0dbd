#include "S3TestServer.h"
#include "WaitForTask.h"

#include "cloud/CryptoHelpers.h"
#include "cloud/r2/R2RequestSigner.h"
#include "cloud/r2/SigV4.h"
#include "model/MurlaneError.h"

#include "SuiteMain.h"
#include "core/HttpClient.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include <cstring>
#include <limits>

using namespace murlane;

namespace {

// The credentials and time of the S3 examples in AWS's public Signature Version 4 documentation.
const QString exampleAccessKey = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
const QString exampleSecret = QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
const QDateTime exampleDate(QDate(2013, 5, 24), QTime(0, 0, 0), QTimeZone::utc());
const QByteArray exampleHost = "examplebucket.s3.amazonaws.com";

const QString account = QStringLiteral("0123456789abcdef0123456789abcdef");
const QDateTime signingDate(QDate(2025, 3, 4), QTime(9, 15, 0), QTimeZone::utc());

R2RequestSigner signer(const QString& bucket = QStringLiteral("media")) {
    return R2RequestSigner(account, bucket, QStringLiteral("AKIDR2"), QStringLiteral("r2-secret"));
}

using Headers = QList<QPair<QByteArray, QByteArray>>;

// A request as we would send it, as botocore, AWS's own signer, is asked to
// sign it.
QJsonObject botocoreJob(const R2SignedRequest& request, const QString& accessKey, const QString& secret) {
    QJsonObject headers;
    for (const auto& [name, value] : request.headers) {
        if (name.compare("Authorization", Qt::CaseInsensitive) != 0)
            headers.insert(QString::fromLatin1(name.toLower()), QString::fromUtf8(value));
    }
    return QJsonObject{
        {QStringLiteral("method"), QString::fromLatin1(request.method)},
        {QStringLiteral("url"), QString::fromLatin1(request.url.toEncoded())},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("amzDate"), QString::fromLatin1(request.header("x-amz-date"))},
        {QStringLiteral("accessKey"), accessKey},
        {QStringLiteral("secret"), secret},
        {QStringLiteral("region"), QStringLiteral("auto")},
        {QStringLiteral("service"), QStringLiteral("s3")},
    };
}

// What botocore makes of each job, in order, from one Python process:
// starting Python and botocore is what costs, not the signing. Empty when it
// did not answer.
QJsonArray botocoreSignatures(const QJsonArray& jobs) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(MURLANE_TEST_SUPPORT_DIR "/s3/sigv4_reference.py")});
    if (!python.waitForStarted(60000))
        return {};
    python.write(QJsonDocument(jobs).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    if (!python.waitForFinished(240000))
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

QByteArray signatureOf(const R2SignedRequest& request) {
    const QByteArray authorization = request.header("Authorization");
    return authorization.mid(authorization.lastIndexOf("Signature=") + 10);
}

// Key shapes that R2 stores as named and our requests must carry exactly.
const QList<QPair<const char*, QString>> storableKeys{
    {"plain", QStringLiteral("meetings/x/recording.mp4")},
    {"doubled slash", QStringLiteral("a//b")},
    {"trailing slash", QStringLiteral("dir/")},
    {"leading slash", QStringLiteral("/a")},
    {"slash alone", QStringLiteral("/")},
    {"three dots", QStringLiteral("meetings/.../x")},
    {"dot names", QStringLiteral(".hidden/a./.b/..c")},
    {"blanks", QStringLiteral(" lead/trail /in side")},
    {"tab and control", QStringLiteral("a\tb/c\x01d\x7f")},
    {"punctuation", QStringLiteral("!$&'()*+,;=:@[]{}|^`\"<>\\")},
    {"query and fragment marks", QStringLiteral("what?x=1#top")},
    {"percent", QStringLiteral("100%/%2F/%2e/%25")},
    {"non-ascii", QStringLiteral("réunion/会议/🎙️")},
    {"unreserved", QStringLiteral("a-b.c_d~e")},
};

// The key shapes and content types held against botocore.
struct BotocoreCase {
    const char* tag;
    QString key;
    QString contentType;
};

QList<BotocoreCase> botocoreCases() {
    QList<BotocoreCase> cases;
    for (const auto& [tag, key] : storableKeys)
        cases.append({tag, key, QStringLiteral("application/octet-stream")});
    cases.append({"content type with a run of blanks", QStringLiteral("k"),
                  QStringLiteral("text/plain;  charset=utf-8")});
    cases.append(
        {"content type with outer blanks", QStringLiteral("k"), QStringLiteral("  application/json \t")});
    cases.append({"content type with a tab inside", QStringLiteral("k"),
                  QStringLiteral("text/plain;\tcharset=utf-8")});
    return cases;
}

// The requests of one case: an object upload, a read and a part upload.
QList<R2SignedRequest> botocoreRequests(const QString& key, const QString& contentType) {
    const R2RequestSigner s = signer();
    const QString hash = sha256Hex("body");
    return {
        s.putRequest(key, contentType, hash, signingDate),
        s.request("GET", key, signingDate),
        s.request("PUT", key,
                  {{QStringLiteral("partNumber"), QStringLiteral("1")},
                   {QStringLiteral("uploadId"), QStringLiteral("a/b+c= d")}},
                  contentType, hash, signingDate),
    };
}

const QString dotSegmentMessage =
    QStringLiteral("cannot be sent to R2 as named: \".\" and \"..\" may not be segments of a key.");

} // namespace

class TestR2RequestSigner : public QObject {
    Q_OBJECT

    S3TestServer m_s3;
    HttpClient m_http;
    // Botocore's answer to each request the comparison asks about, by request.
    QHash<QByteArray, QJsonObject> m_botocore;

    R2RequestSigner wireSigner() const {
        return R2RequestSigner(account, QLatin1String(S3TestServer::bucket),
                               QLatin1String(S3TestServer::accessKeyID),
                               QLatin1String(S3TestServer::secretAccessKey),
                               R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});
    }
    HttpResponse send(const R2SignedRequest& signedRequest, const QByteArray& body = {}) {
        HttpRequest request;
        request.method = signedRequest.method;
        request.url = signedRequest.url;
        request.headers = signedRequest.headers;
        request.body = body;
        return waitForTask(m_http.send(request));
    }
    HttpResponse get(const QUrl& url) {
        HttpRequest request;
        request.url = url;
        return waitForTask(m_http.send(request));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText())); }
    void init() { m_s3.reset(); }
    void hashingHelpers() {
        QCOMPARE(hexString(QByteArray()), QString());
        QCOMPARE(hexString(QByteArray("\x00\x0f\xff", 3)), QStringLiteral("000fff"));
        QCOMPARE(sha256Hex(QByteArray()), emptyPayloadHash());
        // RFC 4231 test case 2.
        QCOMPARE(hexString(hmacSHA256("Jefe", "what do ya want for nothing?")),
                 QStringLiteral("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
        QCryptographicHash running(QCryptographicHash::Sha256);
        sha256Update(running, QByteArray("Welcome to "));
        sha256Update(running, QByteArray("Amazon S3."));
        QCOMPARE(hexString(running.result()),
                 QStringLiteral("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"));
        const QByteArray large(6 * 1024 * 1024, 'x');
        auto hashed = [](QByteArray bytes) -> QCoro::Task<QString> {
            co_return co_await sha256HexOnWorker(bytes);
        };
        QCOMPARE(QCoro::waitFor(hashed(large)), sha256Hex(large));
    }

    void documentedExamples_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QString>("payloadHash");
        QTest::addColumn<QString>("signature");

        const QByteArray empty = emptyPayloadHash().toUtf8();
        QTest::newRow("GET object with a range")
            << QByteArray("GET") << SigV4::canonicalPath(QString(), QStringLiteral("test.txt")).mid(1)
            << QString()
            << Headers{{"host", exampleHost},
                       {"range", "bytes=0-9"},
                       {"x-amz-content-sha256", empty},
                       {"x-amz-date", "20130524T000000Z"}}
            << emptyPayloadHash() << "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41";
        const QByteArray putHash = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
        QTest::newRow("PUT test$file.text")
            << QByteArray("PUT") << SigV4::canonicalPath(QString(), QStringLiteral("test$file.text")).mid(1)
            << QString()
            << Headers{{"date", "Fri, 24 May 2013 00:00:00 GMT"},
                       {"host", exampleHost},
                       {"x-amz-content-sha256", putHash},
                       {"x-amz-date", "20130524T000000Z"},
                       {"x-amz-storage-class", "REDUCED_REDUNDANCY"}}
            << QString::fromLatin1(putHash)
            << "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd";
        QTest::newRow("GET bucket lifecycle")
            << QByteArray("GET") << QStringLiteral("/")
            << SigV4::canonicalQuery({{QStringLiteral("lifecycle"), QString()}})
            << Headers{{"host", exampleHost},
                       {"x-amz-content-sha256", empty},
                       {"x-amz-date", "20130524T000000Z"}}
            << emptyPayloadHash() << "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543";
        QTest::newRow("GET bucket listing")
            << QByteArray("GET") << QStringLiteral("/")
            << SigV4::canonicalQuery({{QStringLiteral("prefix"), QStringLiteral("J")},
                                      {QStringLiteral("max-keys"), QStringLiteral("2")}})
            << Headers{{"host", exampleHost},
                       {"x-amz-content-sha256", empty},
                       {"x-amz-date", "20130524T000000Z"}}
            << emptyPayloadHash() << "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7";
    }
    void documentedExamples() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(Headers, headers);
        QFETCH(QString, payloadHash);
        QFETCH(QString, signature);
        SigV4::Input input{method,
                           path,
                           query,
                           headers,
                           payloadHash,
                           exampleDate,
                           QStringLiteral("us-east-1"),
                           QStringLiteral("s3"),
                           exampleAccessKey,
                           exampleSecret};
        const SigV4::Result result = SigV4::sign(input);
        QCOMPARE(result.signature, signature);
        QVERIFY(result.authorization.startsWith(QStringLiteral(
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=")));
        QVERIFY(result.authorization.endsWith(QStringLiteral("Signature=") + signature));
    }

    void documentedPresignedExample() {
        QString signature;
        const QString query = SigV4::presignedQuery(
            QStringLiteral("/test.txt"), QString::fromLatin1(exampleHost), exampleDate, 86400,
            QStringLiteral("us-east-1"), QStringLiteral("s3"), exampleAccessKey, exampleSecret, &signature);
        QCOMPARE(signature,
                 QStringLiteral("aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"));
        QCOMPARE(query,
                 QStringLiteral("X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%"
                                "2F20130524%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-"
                                "Amz-Expires=86400&X-Amz-Signature=") +
                     signature + QStringLiteral("&X-Amz-SignedHeaders=host"));
    }

    void canonicalPath_data() {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "media"
                               << "meetings/x"
                               << "/media/meetings/x";
        // Empty segments name other objects, so every one is kept.
        QTest::newRow("leading slash") << "media"
                                       << "/meetings/x"
                                       << "/media//meetings/x";
        QTest::newRow("doubled and trailing") << "media"
                                              << "meetings//x/"
                                              << "/media/meetings//x/";
        QTest::newRow("slash alone") << "media"
                                     << "/"
                                     << "/media//";
        QTest::newRow("space plus non-ascii") << "media"
                                              << "a b+ü"
                                              << "/media/a%20b%2B%C3%BC";
        QTest::newRow("unreserved kept") << "media"
                                         << "a-b.c_d~e"
                                         << "/media/a-b.c_d~e";
        QTest::newRow("bucket encoded") << "my bucket"
                                        << "k"
                                        << "/my%20bucket/k";
        QTest::newRow("empty key") << "media"
                                   << ""
                                   << "/media/";
    }
    void canonicalPath() {
        QFETCH(QString, bucket);
        QFETCH(QString, key);
        QFETCH(QString, path);
        QCOMPARE(SigV4::canonicalPath(bucket, key), path);
        const R2SignedRequest request = signer(bucket).request("GET", key, signingDate);
        QCOMPARE(request.url.toString(QUrl::FullyEncoded),
                 QStringLiteral("https://") + account + QStringLiteral(".r2.cloudflarestorage.com") + path);
    }

    void canonicalQuery_data() {
        QTest::addColumn<QueryItems>("items");
        QTest::addColumn<QString>("query");
        QTest::newRow("slash encoded") << QueryItems{{"prefix", "meetings/"}} << "prefix=meetings%2F";
        QTest::newRow("equal names by value")
            << QueryItems{{"b", "2"}, {"a", "z"}, {"a", "y"}} << "a=y&a=z&b=2";
        QTest::newRow("empty value") << QueryItems{{"uploads", ""}} << "uploads=";
        QTest::newRow("space never plus") << QueryItems{{"q", "a b+c"}} << "q=a%20b%2Bc";
        QTest::newRow("empty list") << QueryItems{} << "";
    }
    void canonicalQuery() {
        QFETCH(QueryItems, items);
        QFETCH(QString, query);
        QCOMPARE(R2RequestSigner::canonicalQuery(items), query);
    }

    void timestamps() {
        const QDateTime local(QDate(2025, 3, 4), QTime(23, 30, 5), QTimeZone(3600));
        const auto [amzDate, dateStamp] = R2RequestSigner::timestamps(local);
        QCOMPARE(amzDate, QStringLiteral("20250304T223005Z"));
        QCOMPARE(dateStamp, QStringLiteral("20250304"));
    }

    void headerSignedBuilders() {
        const R2RequestSigner s = signer();
        const QString hash = sha256Hex("body");
        const R2SignedRequest put = s.putRequest(QStringLiteral("meetings/a/meeting.json"),
                                                 QStringLiteral("application/json"), hash, signingDate);
        QCOMPARE(put.method, QByteArray("PUT"));
        QCOMPARE(put.timeout, std::chrono::seconds(60));
        QCOMPARE(put.url.query(), QString());
        QCOMPARE(put.url.toString().contains(QLatin1Char('?')), false);
        QCOMPARE(put.headers.size(), 4);
        QCOMPARE(put.headers.at(0).first, QByteArray("Content-Type"));
        QCOMPARE(put.headers.at(1), (QPair<QByteArray, QByteArray>{"x-amz-date", "20250304T091500Z"}));
        QCOMPARE(put.headers.at(2).second, hash.toUtf8());
        QVERIFY(
            put.header("Authorization")
                .startsWith("AWS4-HMAC-SHA256 Credential=AKIDR2/20250304/auto/s3/aws4_request, "
                            "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, Signature="));

        // The same request, recomputed by hand from its canonical form.
        const QString canonical =
            QStringLiteral("PUT\n/media/meetings/a/meeting.json\n\ncontent-type:application/"
                           "json\nhost:") +
            account + QStringLiteral(".r2.cloudflarestorage.com\nx-amz-content-sha256:") + hash +
            QStringLiteral("\nx-amz-date:20250304T091500Z\n\ncontent-type;host;x-amz-"
                           "content-sha256;x-amz-date\n") +
            hash;
        const QString toSign = SigV4::stringToSign(
            QStringLiteral("20250304T091500Z"), QStringLiteral("20250304/auto/s3/aws4_request"), canonical);
        QVERIFY(
            put.header("Authorization").endsWith(s.signature(toSign, QStringLiteral("20250304")).toUtf8()));

        for (const QByteArray method : {"GET", "DELETE", "HEAD"}) {
            const R2SignedRequest plain = s.request(method, QStringLiteral("k"), signingDate);
            QCOMPARE(plain.method, method);
            QCOMPARE(plain.timeout, std::chrono::seconds(600));
            QCOMPARE(plain.header("x-amz-content-sha256"), emptyPayloadHash().toUtf8());
            QVERIFY(!plain.hasHeader("Content-Type"));
            QVERIFY(plain.header("Authorization")
                        .contains("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"));
        }
    }

    void queryBuilderContentType() {
        const R2RequestSigner s = signer();
        const QueryItems uploads{{QStringLiteral("uploads"), QString()}};
        const R2SignedRequest withEmpty =
            s.request("POST", QStringLiteral("k"), uploads, QString(), emptyPayloadHash(), signingDate);
        QVERIFY(withEmpty.hasHeader("Content-Type"));
        QCOMPARE(withEmpty.header("Content-Type"), QByteArray());
        QVERIFY(withEmpty.header("Authorization").contains("SignedHeaders=content-type;host;"));
        QCOMPARE(withEmpty.url.query(QUrl::FullyEncoded), QStringLiteral("uploads="));
        QCOMPARE(withEmpty.timeout, std::chrono::seconds(60));

        const R2SignedRequest without =
            s.request("DELETE", QStringLiteral("k"), {}, std::nullopt, emptyPayloadHash(), signingDate);
        QVERIFY(!without.hasHeader("Content-Type"));
        QVERIFY(
            without.header("Authorization").contains("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"));
        // The query builder writes "?" even for an empty query.
        QVERIFY(without.url.toString(QUrl::FullyEncoded).endsWith(QStringLiteral("/media/k?")));
    }

    void presignedLinks_data() {
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("refusal");
        const QString tooShort = QStringLiteral("R2 playback links must last at least one second.");
        const QString tooLong = QStringLiteral("R2 playback links must expire within seven days.");
        QTest::newRow("zero") << qint64(0) << false << tooShort;
        QTest::newRow("negative") << qint64(-1) << false << tooShort;
        QTest::newRow("most negative") << std::numeric_limits<qint64>::min() << false << tooShort;
        QTest::newRow("past seven days") << qint64(604801) << false << tooLong;
        QTest::newRow("one second") << qint64(1) << true << QString();
        QTest::newRow("seven days") << qint64(604800) << true << QString();
    }
    void presignedLinks() {
        QFETCH(qint64, expiresIn);
        QFETCH(bool, valid);
        QFETCH(QString, refusal);
        try {
            const QUrl url =
                signer().presignedURL(QStringLiteral("meetings/a/audio.m4a"), expiresIn, signingDate);
            QVERIFY(valid);
            const QString query = url.query(QUrl::FullyEncoded);
            QVERIFY(query.startsWith(
                QStringLiteral(
                    "X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIDR2%2F20250304%2Fauto%2Fs3%"
                    "2Faws4_request&X-Amz-Date=20250304T091500Z&X-Amz-Expires=") +
                QString::number(expiresIn) + QStringLiteral("&X-Amz-Signature=")));
            QVERIFY(query.endsWith(QStringLiteral("&X-Amz-SignedHeaders=host")));
            QCOMPARE(url.path(QUrl::FullyEncoded), QStringLiteral("/media/meetings/a/audio.m4a"));
        } catch (const MurlaneError& error) {
            QVERIFY(!valid);
            QCOMPARE(error.kind(), MurlaneError::Kind::invalidConfiguration);
            QCOMPARE(error.message(), refusal);
        }
    }

    // The account ID names the host; no value may move a signed request elsewhere.
    void accountIDForm_data() {
        QTest::addColumn<QString>("accountID");
        QTest::addColumn<bool>("valid");
        QTest::newRow("issued form") << account << true;
        QTest::newRow("upper case") << account.toUpper() << false;
        QTest::newRow("too short") << account.left(31) << false;
        QTest::newRow("space") << QStringLiteral("0123456789abcdef 123456789abcdef") << false;
        QTest::newRow("other host") << QStringLiteral("evil.example.com/") << false;
        QTest::newRow("userinfo") << QStringLiteral("0123456789abcdef0123456789abcde@") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void accountIDForm() {
        QFETCH(QString, accountID);
        QFETCH(bool, valid);
        QCOMPARE(R2RequestSigner::isValidAccountID(accountID), valid);
        const R2RequestSigner s(accountID, QStringLiteral("media"), QStringLiteral("a"), QStringLiteral("s"));
        const QList<QPair<QString, std::function<void()>>> builders{
            {QStringLiteral("The R2 account or bucket produced an invalid upload URL."),
             [&] {
                 s.putRequest(QStringLiteral("k"), QStringLiteral("t"), emptyPayloadHash(), signingDate);
             }},
            {QStringLiteral("The R2 account or bucket produced an invalid download URL."),
             [&] {
                 s.request("GET", QStringLiteral("k"), signingDate);
             }},
            {QStringLiteral("The R2 account or bucket produced an invalid multipart URL."),
             [&] {
                 s.request("POST", QStringLiteral("k"), {}, std::nullopt, emptyPayloadHash(), signingDate);
             }},
            {QStringLiteral("The R2 account or bucket produced an invalid list URL."),
             [&] {
                 s.listObjectsRequest(QStringLiteral("meetings/"), std::nullopt, signingDate);
             }},
            {QStringLiteral("The R2 account or bucket produced an invalid playback URL."),
             [&] {
                 s.presignedURL(QStringLiteral("k"), 60, signingDate);
             }},
        };
        for (const auto& [message, build] : builders) {
            try {
                build();
                QVERIFY(valid);
            } catch (const MurlaneError& error) {
                QVERIFY(!valid);
                QCOMPARE(error.message(), message);
            }
        }
    }

    void endpointOverride() {
        const R2RequestSigner s(account, QStringLiteral("media"), QStringLiteral("a"), QStringLiteral("s"),
                                R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), 8123});
        const R2SignedRequest request = s.request("GET", QStringLiteral("k"), signingDate);
        QCOMPARE(request.url.toString(), QStringLiteral("http://127.0.0.1:8123/media/k"));
        QCOMPARE(s.endpoint().authority(), QStringLiteral("127.0.0.1:8123"));
    }

    void listObjectsRequest_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<QString>("query");
        QTest::newRow("first page") << "meetings/" << std::optional<QString>()
                                    << "encoding-type=url&list-type=2&prefix=meetings%2F";
        QTest::newRow("later page")
            << "meetings/" << std::optional<QString>(QStringLiteral("a/b+c="))
            << "continuation-token=a%2Fb%2Bc%3D&encoding-type=url&list-type=2&prefix=meetings%2F";
        QTest::newRow("empty token not sent") << "meetings/" << std::optional<QString>(QString())
                                              << "encoding-type=url&list-type=2&prefix=meetings%2F";
        QTest::newRow("empty prefix")
            << "" << std::optional<QString>() << "encoding-type=url&list-type=2&prefix=";
    }
    void listObjectsRequest() {
        QFETCH(QString, prefix);
        QFETCH(std::optional<QString>, token);
        QFETCH(QString, query);
        const R2SignedRequest request = signer().listObjectsRequest(prefix, token, signingDate);
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.timeout, std::chrono::seconds(30));
        QCOMPARE(request.url.path(), QStringLiteral("/media/"));
        QCOMPARE(request.url.query(QUrl::FullyEncoded), query);
        QCOMPARE(request.headers.size(), 3);
        QCOMPARE(request.headers.at(0).first, QByteArray("x-amz-date"));
        QCOMPARE(request.headers.at(1).first, QByteArray("x-amz-content-sha256"));
        QCOMPARE(request.headers.at(2).first, QByteArray("Authorization"));
    }

    // Our canonical form of every key shape and header value, held against
    // botocore given the request exactly as we would send it.
    void matchesBotocore_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("contentType");
        for (const BotocoreCase& each : botocoreCases())
            QTest::newRow(each.tag) << each.key << each.contentType;
    }
    void matchesBotocore() {
        QFETCH(QString, key);
        QFETCH(QString, contentType);
        // Botocore signs the requests of every row at once, for the first.
        if (m_botocore.isEmpty()) {
            QJsonArray jobs;
            for (const BotocoreCase& each : botocoreCases()) {
                for (const R2SignedRequest& request : botocoreRequests(each.key, each.contentType))
                    jobs.append(botocoreJob(request, QStringLiteral("AKIDR2"), QStringLiteral("r2-secret")));
            }
            const QJsonArray answers = botocoreSignatures(jobs);
            QVERIFY2(answers.size() == jobs.size(), "botocore did not answer");
            for (qsizetype i = 0; i < jobs.size(); ++i)
                m_botocore.insert(QJsonDocument(jobs[i].toObject()).toJson(QJsonDocument::Compact),
                                  answers[i].toObject());
        }
        for (const R2SignedRequest& request : botocoreRequests(key, contentType)) {
            const QJsonObject reference = m_botocore.value(
                QJsonDocument(botocoreJob(request, QStringLiteral("AKIDR2"), QStringLiteral("r2-secret")))
                    .toJson(QJsonDocument::Compact));
            QVERIFY2(!reference.isEmpty(), "botocore signed no such request");
            QVERIFY2(signatureOf(request) ==
                         reference.value(QStringLiteral("signature")).toString().toLatin1(),
                     qPrintable(QStringLiteral("botocore signed:\n") +
                                reference.value(QStringLiteral("canonicalRequest")).toString()));
        }
    }

    // Each key goes to the server that checks every request with botocore as
    // it arrived: the object must be stored under exactly the key we named.
    // Small and large bodies go out on the client's own connection alike; a
    // few keys go once more with a body larger than that connection queues at
    // once, so the signed request line and headers hold when the body is
    // written in turns.
    void keysOverTheWire_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("bodySize");
        for (const auto& [tag, key] : storableKeys) {
            QTest::newRow(qPrintable(QStringLiteral("%1, small body").arg(QLatin1String(tag)))) << key << 64;
            if (std::strcmp(tag, "plain") == 0 || std::strcmp(tag, "non-ascii") == 0 ||
                std::strcmp(tag, "punctuation") == 0)
                QTest::newRow(qPrintable(QStringLiteral("%1, large body").arg(QLatin1String(tag))))
                    << key << (1 << 20) + 3;
        }
    }
    void keysOverTheWire() {
        QFETCH(QString, key);
        QFETCH(int, bodySize);
        const R2RequestSigner s = wireSigner();
        QByteArray body(bodySize, Qt::Uninitialized);
        for (int i = 0; i < bodySize; ++i)
            body[i] = char('a' + i % 26);

        const HttpResponse put = send(s.putRequest(key, QStringLiteral("application/octet-stream"),
                                                   sha256Hex(body), QDateTime::currentDateTimeUtc()),
                                      body);
        QVERIFY2(put.statusCode == 200, put.body.constData());
        const QJsonObject objects = m_s3.objects();
        QCOMPARE(objects.keys(), QStringList{key});
        QCOMPARE(objects.value(key).toObject().value(QStringLiteral("size")).toInt(), bodySize);

        const HttpResponse read = send(s.request("GET", key, QDateTime::currentDateTimeUtc()));
        QVERIFY2(read.statusCode == 200, read.body.constData());
        QCOMPARE(read.body, body);
        const HttpResponse linked = get(s.presignedURL(key, 60, QDateTime::currentDateTimeUtc()));
        QVERIFY2(linked.statusCode == 200, linked.body.constData());
        QCOMPARE(linked.body, body);

        // A part of a multipart upload goes through the query builder.
        const HttpResponse created =
            send(s.request("POST", key, {{QStringLiteral("uploads"), QString()}}, QStringLiteral("video/mp4"),
                           emptyPayloadHash(), QDateTime::currentDateTimeUtc()));
        QVERIFY2(created.statusCode == 200, created.body.constData());
        const QJsonObject uploads = m_s3.openUploads();
        QCOMPARE(uploads.size(), 1);
        const QString uploadID = uploads.keys().first();
        QCOMPARE(uploads.value(uploadID).toObject().value(QStringLiteral("key")).toString(), key);
        const QueryItems part{{QStringLiteral("partNumber"), QStringLiteral("1")},
                              {QStringLiteral("uploadId"), uploadID}};
        const HttpResponse sent = send(s.request("PUT", key, part, QStringLiteral("application/octet-stream"),
                                                 sha256Hex(body), QDateTime::currentDateTimeUtc()),
                                       body);
        QVERIFY2(sent.statusCode == 200, sent.body.constData());

        const HttpResponse deleted = send(s.request("DELETE", key, QDateTime::currentDateTimeUtc()));
        QCOMPARE(deleted.statusCode, 204);
        QVERIFY(m_s3.objects().isEmpty());
        for (const QJsonValue& logged : m_s3.requests())
            QVERIFY(logged.toObject().value(QStringLiteral("authenticated")).toBool());
    }

    // Qt resolves "." and ".." in a path after we signed it, and a large body
    // on our own connection would not: refused before signing, so one key
    // behaves the same whatever the body, and no path leaves the bucket.
    void dotSegmentsRefused_data() {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("key");
        QTest::newRow("dot inside") << "media"
                                    << "meetings/./x";
        QTest::newRow("dot-dot inside") << "media"
                                        << "a/../b";
        QTest::newRow("out of the bucket") << "media"
                                           << "../../other-bucket/x";
        QTest::newRow("dot alone") << "media"
                                   << ".";
        QTest::newRow("dot-dot alone") << "media"
                                       << "..";
        QTest::newRow("trailing dot") << "media"
                                      << "a/.";
        QTest::newRow("after an empty segment") << "media"
                                                << "a//..";
        QTest::newRow("dot bucket") << "."
                                    << "k";
        QTest::newRow("dot-dot bucket") << ".."
                                        << "k";
    }
    void dotSegmentsRefused() {
        QFETCH(QString, bucket);
        QFETCH(QString, key);
        const R2RequestSigner s = signer(bucket);
        const QList<std::function<void()>> builders{
            [&] { s.putRequest(key, QStringLiteral("t"), emptyPayloadHash(), signingDate); },
            [&] { s.request("GET", key, signingDate); },
            [&] { s.request("PUT", key, {}, QStringLiteral("t"), emptyPayloadHash(), signingDate); },
            [&] { s.presignedURL(key, 60, signingDate); },
        };
        for (const auto& build : builders) {
            try {
                build();
                QFAIL("a path with a dot segment was signed");
            } catch (const MurlaneError& error) {
                QCOMPARE(error.kind(), MurlaneError::Kind::invalidConfiguration);
                if (bucket == QLatin1String("media"))
                    QCOMPARE(error.message(), QStringLiteral("The object key \"") + key +
                                                  QStringLiteral("\" ") + dotSegmentMessage);
                else
                    QCOMPARE(error.message(),
                             QStringLiteral("The R2 bucket name \"%1\" cannot be used.").arg(bucket));
            }
        }
    }
};

MURLANE_TEST_GUILESS_MAIN(TestR2RequestSigner)
#include "tst_R2RequestSigner.moc"
