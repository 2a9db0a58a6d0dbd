/*
 * Checks how R2ListObjectsParser reads a page of an object listing, first from fixed documents and
 * then from pages served by a local S3 server. The parser leaves its results in the fields keys,
 * isTruncated and nextContinuationToken, and each test uses a new parser for each document.
 * Failures come in two kinds: malformed XML inside a listing throws XmlParseError, while a
 * document that is no listing, or that declares a document type, is refused with a MurlaneError.
 * The last test follows continuation tokens from page to page, as a caller has to.
 */
#include "S3TestServer.h"
#include "WaitForTask.h"

#include "SuiteMain.h"
#include "cloud/CryptoHelpers.h"
#include "cloud/r2/R2ListObjectsParser.h"
#include "cloud/r2/R2RequestSigner.h"
#include "cloud/r2/XmlParseError.h"
#include "core/HttpClient.h"
#include "model/MurlaneError.h"

#include <QTest>

using namespace murlane;

class TestR2ListObjectsParser : public QObject {
    Q_OBJECT

    S3TestServer m_s3;
    HttpClient m_http;

    // Copies method, URL and headers exactly as signed, since the server checks the signature
    // against them. The body is passed separately, so the caller must have signed the hash of
    // these same bytes. waitForTask() turns the asynchronous send into a plain return value.
    HttpResponse send(const R2SignedRequest& signedRequest, const QByteArray& body = {}) {
        HttpRequest request;
        request.method = signedRequest.method;
        request.url = signedRequest.url;
        request.headers = signedRequest.headers;
        request.body = body;
        return waitForTask(m_http.send(request));
    }

private Q_SLOTS:
    // Only listsKeysExactly() talks to the server, but a failed start stops the whole class.
    void initTestCase() { QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText())); }

    void parse_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("token"); // "-" for absent

        // Opens the root element without closing it; each row adds its own content and the end
        // tag.
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
        // The bucket's Name and the Size leave no trace in the results, and a Contents element
        // without a Size is read just the same.
        QTest::newRow("page with token")
            << head +
                   "<Name>media</Name><Contents><Key>meetings/a/meeting.json</Key><Size>3</Size></Contents>"
                   "<Contents><Key>meetings/b/meeting.json</Key></Contents><IsTruncated>true</IsTruncated>"
                   "<NextContinuationToken>tok/1+=</NextContinuationToken></ListBucketResult>"
            << QStringList{"meetings/a/meeting.json", "meetings/b/meeting.json"} << true << "tok/1+=";
        QTest::newRow("TRUE upper case")
            << head + "<IsTruncated>TRUE</IsTruncated></ListBucketResult>" << QStringList{} << true << "-";
        // Unlike a key, this value is read without the blanks around it and without regard to
        // case.
        QTest::newRow("True padded") << head + "<IsTruncated>\n  True \n</IsTruncated></ListBucketResult>"
                                     << QStringList{} << true << "-";
        // Only the word "true" counts, so 1 means that no page follows.
        QTest::newRow("1 is false") << head + "<IsTruncated>1</IsTruncated></ListBucketResult>"
                                    << QStringList{} << false << "-";
        // The reader may deliver this key in several pieces: "a", then "b" from the CDATA section,
        // then "&c". They have to be joined; keeping only the last piece would lose the start of
        // the name.
        QTest::newRow("entity and pieces")
            << head + "<Contents><Key>a<![CDATA[b]]>&amp;c</Key></Contents></ListBucketResult>"
            << QStringList{"ab&c"} << false << "-";
        // Blanks are part of a key: " k " and "k" are two objects.
        QTest::newRow("empty key skipped, blanks kept")
            << head + "<Contents><Key></Key></Contents><Contents><Key>  </Key></Contents>"
                      "<Contents><Key> k\t</Key></Contents></ListBucketResult>"
            << QStringList{"  ", " k\t"} << false << "-";
        // Asked for with encoding-type=url: "+" is a space, "%2B" a plus, and a
        // control character, which XML cannot carry, arrives as %01.
        QTest::newRow("url-encoded keys decoded")
            << head +
                   "<EncodingType>url</EncodingType><Contents><Key>meetings/a+b%2Bc%20/m%C3%A9%01%09%25</Key>"
                   "</Contents><IsTruncated>true</IsTruncated><NextContinuationToken>t%2B+</"
                   "NextContinuationToken>"
                   "</ListBucketResult>"
            << QStringList{QStringLiteral("meetings/a b+c /mé\x01\t%")} << true << "t%2B+";
        // The encoding is known only after the key has gone by, so decoding has to wait for it:
        // "a%2Fb+c" still becomes "a/b c".
        QTest::newRow("encoding stated after the keys")
            << head + "<Contents><Key>a%2Fb+c</Key></Contents><EncodingType>url</EncodingType></"
                      "ListBucketResult>"
            << QStringList{"a/b c"} << false << "-";
        // The same key text as in the row above, left alone because no encoding was stated.
        QTest::newRow("keys as they stand without the encoding")
            << head + "<Contents><Key>a%2Fb+c</Key></Contents></ListBucketResult>" << QStringList{"a%2Fb+c"}
            << false << "-";
        // A Key counts only inside Contents, and common prefixes are not objects.
        QTest::newRow("key outside contents ignored")
            << head +
                   "<Key>stray</Key><CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes></ListBucketResult>"
            << QStringList{} << false << "-";
        // The parser reports this contradiction as it stands and does not throw; what to do about
        // a missing token is up to the caller.
        QTest::newRow("truncated without token")
            << head + "<IsTruncated>true</IsTruncated></ListBucketResult>" << QStringList{} << true << "-";
        // A token of nothing but blanks counts as absent, whereas a key of two blanks is kept.
        QTest::newRow("empty token keeps absent")
            << head + "<IsTruncated>true</IsTruncated><NextContinuationToken> </NextContinuationToken>"
                      "</ListBucketResult>"
            << QStringList{} << true << "-";
    }
    void parse() {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, keys);
        QFETCH(bool, truncated);
        QFETCH(QString, token);
        R2ListObjectsParser parser;
        parser.parse(document);
        QCOMPARE(parser.keys, keys);
        QCOMPARE(parser.isTruncated, truncated);
        // The token is compared as it was sent. Even where keys are url-decoded, "t%2B+" stays as
        // it is, because it has to go back to the server unchanged.
        QCOMPARE(parser.nextContinuationToken.value_or(QStringLiteral("-")), token);
    }

    // The root is a ListBucketResult in both rows, so these get past the check for other documents
    // and fail as XML.
    void unreadable_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("keysBeforeFailure");
        // Breaks off in the middle of a tag, after one complete key.
        QTest::newRow("truncated body")
            << QByteArray("<ListBucketResult><Contents><Key>a</Key></Contents><Conte") << QStringList{"a"};
        QTest::newRow("mismatched tags")
            << QByteArray("<ListBucketResult><Key></Name></ListBucketResult>") << QStringList{};
    }
    void unreadable() {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, keysBeforeFailure);
        R2ListObjectsParser parser;
        QVERIFY_THROWS_EXCEPTION(XmlParseError, parser.parse(document));
        // Keys read before the break stay in the parser, so a caller must go by the exception: the
        // list may look usable and still be only part of a page.
        QCOMPARE(parser.keys, keysBeforeFailure);
    }

    // Only a ListBucketResult is a page of the listing: any other reply that
    // came with a 2xx is refused whole, never read as a page without keys.
    void otherDocumentsAreRefused_data() {
        QTest::addColumn<QByteArray>("document");
        // Has a Key directly under its root, which must not be taken for an object's name.
        QTest::newRow("error document") << QByteArray("<Error><Code>AccessDenied</Code><Key>x</Key></Error>");
        QTest::newRow("HTML page") << QByteArray(
            "<html><body><Contents><Key>meetings/a/meeting.json</Key></Contents></body></html>");
        // The Contents and Key elements look just like those of a listing, so only the name of the
        // root element gives this page away.
        QTest::newRow("another listing")
            << QByteArray("<ListMultipartUploadsResult><Contents><Key>k</Key></Contents>"
                          "</ListMultipartUploadsResult>");
        // This and the empty document are not XML at all, yet they must give the same MurlaneError
        // as the others and not an XmlParseError.
        QTest::newRow("plain text") << QByteArray("Service Unavailable");
        QTest::newRow("empty") << QByteArray();
    }
    void otherDocumentsAreRefused() {
        QFETCH(QByteArray, document);
        R2ListObjectsParser parser;
        try {
            parser.parse(document);
            QFAIL("another document was read as a listing");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.kind(), MurlaneError::Kind::invalidResponse);
            QCOMPARE(error.message(), QStringLiteral("R2 returned an unreadable object list."));
        }
        // The refusal leaves no keys behind, in contrast to a listing that breaks off halfway.
        QCOMPARE(parser.keys, QStringList());
    }

    // A listing that declares a document type is refused whole: an entity it
    // declares but the reader does not resolve would make a key read as
    // another ("meetings/&x;/meeting.json" as "meetings//meeting.json").
    void documentTypeIsRefused_data() {
        QTest::addColumn<QByteArray>("document");
        // The entity points to a local file, whose content must never become part of a key.
        QTest::newRow("external entity")
            << QByteArray("<!DOCTYPE ListBucketResult [<!ENTITY x SYSTEM \"file:///etc/hostname\">]>"
                          "<ListBucketResult><Contents><Key>meetings/&x;/meeting.json</Key></Contents>"
                          "</ListBucketResult>");
        QTest::newRow("internal entity")
            << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE ListBucketResult [<!ENTITY x \"id\">]>"
                          "<ListBucketResult><Contents><Key>meetings/&x;/meeting.json</Key></Contents>"
                          "</ListBucketResult>");
        // Uses no entity, which shows that the declaration by itself is enough for a refusal.
        QTest::newRow("declaration alone")
            << QByteArray("<!DOCTYPE ListBucketResult SYSTEM \"http://127.0.0.1:9/list.dtd\">"
                          "<ListBucketResult><Contents><Key>meetings/a/meeting.json</Key></Contents>"
                          "</ListBucketResult>");
    }
    void documentTypeIsRefused() {
        QFETCH(QByteArray, document);
        R2ListObjectsParser parser;
        try {
            parser.parse(document);
            QFAIL("a listing with a document type was read");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.kind(), MurlaneError::Kind::invalidResponse);
            // The kind is the same as for other documents, so only the text tells the two refusals
            // apart.
            QCOMPARE(
                error.message(),
                QStringLiteral("R2 returned XML with a document type declaration, which is not accepted."));
        }
        QCOMPARE(parser.keys, QStringList());
    }

    // Keys of every shape stored in the bucket come back from a paged listing
    // exactly as they were named, one with a control character included.
    void listsKeysExactly() {
        // This class has no init(), so the test clears the server itself.
        m_s3.reset();
        // The second argument limits a page to two keys, which forces the seven keys below onto
        // several pages.
        m_s3.configure(5 * 1024 * 1024, 2);
        const R2RequestSigner signer(
            QStringLiteral("0123456789abcdef0123456789abcdef"), QLatin1String(S3TestServer::bucket),
            QLatin1String(S3TestServer::accessKeyID), QLatin1String(S3TestServer::secretAccessKey),
            R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3.port()});
        // Each name is hard to carry in its own way: blanks at the edges, a tab, control
        // characters, XML markup, an accent. The "%2F" in one of them is literal text, and
        // decoding once too often would turn it into a slash.
        QStringList stored{
            QStringLiteral("meetings/a/meeting.json"),    QStringLiteral("meetings/trailing /meeting.json"),
            QStringLiteral("meetings/ leading/x"),        QStringLiteral("meetings/tab\t/x"),
            QStringLiteral("meetings/control\x01\x1f/x"), QStringLiteral("meetings/plus+and%2Fpercent/x"),
            QStringLiteral("meetings/réunion & <tags>/x")};
        for (const QString& key : stored) {
            // The signed hash and the body sent both come from the same "{}"; they have to be
            // changed together.
            const HttpResponse put = send(signer.putRequest(key, QStringLiteral("application/json"),
                                                            sha256Hex("{}"), QDateTime::currentDateTimeUtc()),
                                          "{}");
            QVERIFY2(put.statusCode == 200, put.body.constData());
        }
        QStringList listed;
        std::optional<QString> token;
        int pages = 0;
        // Runs at least once, since the first page is asked for without a token.
        do {
            const HttpResponse page = send(signer.listObjectsRequest(QStringLiteral("meetings/"), token,
                                                                     QDateTime::currentDateTimeUtc()));
            QVERIFY2(page.statusCode == 200, page.body.constData());
            R2ListObjectsParser parser;
            parser.parse(page.body);
            listed += parser.keys;
            // A token is followed only when the page says it is truncated. A truncated page
            // without a token also ends the loop, and the comparison below would then find keys
            // missing.
            token = parser.isTruncated ? parser.nextContinuationToken : std::nullopt;
            // Stops a listing that keeps handing out tokens; the tenth page fails the test instead
            // of looping on.
            QVERIFY(++pages < 10);
        } while (token);
        // The listing comes back in key order. sort() compares UTF-16 units, which for these names
        // gives the same order as their UTF-8 bytes.
        stored.sort();
        QCOMPARE(listed, stored);
        // Seven keys at two a page are 2 + 2 + 2 + 1. Fewer pages would mean that the limit had no
        // effect and the tokens went untested.
        QCOMPARE(pages, 4);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestR2ListObjectsParser)
#include "tst_R2ListObjectsParser.moc"
