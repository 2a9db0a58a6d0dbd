#include "cloud/R2ListObjectsParser.h"
#include "cloud/XmlParseError.h"

#include <QTest>

using namespace murlane;

class TestR2ListObjectsParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("token"); // "-" for absent

        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
        QTest::newRow("page with token")
            << head +
                   "<Name>media</Name><Contents><Key>meetings/a/meeting.json</Key><Size>3</Size></Contents>"
                   "<Contents><Key>meetings/b/meeting.json</Key></Contents><IsTruncated>true</IsTruncated>"
                   "<NextContinuationToken>tok/1+=</NextContinuationToken></ListBucketResult>"
            << QStringList{"meetings/a/meeting.json", "meetings/b/meeting.json"} << true << "tok/1+=";
        QTest::newRow("TRUE upper case")
            << head + "<IsTruncated>TRUE</IsTruncated></ListBucketResult>" << QStringList{} << true << "-";
        QTest::newRow("True padded") << head + "<IsTruncated>\n  True \n</IsTruncated></ListBucketResult>"
                                     << QStringList{} << true << "-";
        QTest::newRow("1 is false") << head + "<IsTruncated>1</IsTruncated></ListBucketResult>"
                                    << QStringList{} << false << "-";
        QTest::newRow("entity and pieces")
            << head + "<Contents><Key>a<![CDATA[b]]>&amp;c</Key></Contents></ListBucketResult>"
            << QStringList{"ab&c"} << false << "-";
        QTest::newRow("empty key skipped, blanks trimmed")
            << head +
                   "<Contents><Key>  </Key></Contents><Contents><Key> k </Key></Contents></ListBucketResult>"
            << QStringList{"k"} << false << "-";
        QTest::newRow("key outside contents ignored")
            << head +
                   "<Key>stray</Key><CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes></ListBucketResult>"
            << QStringList{} << false << "-";
        QTest::newRow("truncated without token")
            << head + "<IsTruncated>true</IsTruncated></ListBucketResult>" << QStringList{} << true << "-";
        QTest::newRow("empty token keeps absent")
            << head + "<IsTruncated>true</IsTruncated><NextContinuationToken> </NextContinuationToken>"
                      "</ListBucketResult>"
            << QStringList{} << true << "-";
        QTest::newRow("error document") << QByteArray("<Error><Code>AccessDenied</Code><Key>x</Key></Error>")
                                        << QStringList{} << false << "-";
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
        QCOMPARE(parser.nextContinuationToken.value_or(QStringLiteral("-")), token);
    }

    void unreadable_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QStringList>("keysBeforeFailure");
        QTest::newRow("truncated body")
            << QByteArray("<ListBucketResult><Contents><Key>a</Key></Contents><Conte") << QStringList{"a"};
        QTest::newRow("mismatched tags")
            << QByteArray("<ListBucketResult><Key></Name></ListBucketResult>") << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }
    void unreadable() {
        QFETCH(QByteArray, document);
        QFETCH(QStringList, keysBeforeFailure);
        R2ListObjectsParser parser;
        QVERIFY_THROWS_EXCEPTION(XmlParseError, parser.parse(document));
        QCOMPARE(parser.keys, keysBeforeFailure);
    }
};

QTEST_GUILESS_MAIN(TestR2ListObjectsParser)
#include "tst_R2ListObjectsParser.moc"
