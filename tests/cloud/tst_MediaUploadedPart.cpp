/*
 * Pins the JSON forms of an uploaded part's receipt and of the upload handle, and the size rule
 * that checkEqualPartSizes applies to a list of parts. Both JSON forms must survive a round trip
 * and throw JsonDecodeError on the bad input tried here.
 */
#include "SuiteMain.h"
#include "cloud/streaming/MediaMultipartUpload.h"
#include "cloud/streaming/MediaUploadedPart.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"

#include <QJsonDocument>
#include <QTest>

using namespace murlane;

using Parts = QList<MediaUploadedPart>;

class TestMediaUploadedPart : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void jsonForm() {
        // The etag is five characters, with quotes and a backslash that JSON must escape. The size
        // 42 must not appear in the bytes.
        const MediaUploadedPart part{7, QStringLiteral("\"e\\1\""), 42};
        QCOMPARE(part.toJsonBytes(), QByteArray("{\"partNumber\":7,\"etag\":\"\\\"e\\\\1\\\"\"}"));
        const MediaUploadedPart read = MediaUploadedPart::fromJson(json::objectFromBytes(part.toJsonBytes()));
        // Equal although the sizes are 42 and -1: comparing parts ignores the size.
        QCOMPARE(read, part);
        QCOMPARE(read.size, -1); // the size is not part of the receipt
        // Both fields are required, and a number given as a string is refused too.
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError,
                                 MediaUploadedPart::fromJson(QJsonObject{{"partNumber", 1}}));
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError, MediaUploadedPart::fromJson(QJsonObject{{"etag", "x"}}));
        QVERIFY_THROWS_EXCEPTION(
            JsonDecodeError, MediaUploadedPart::fromJson(QJsonObject{{"partNumber", "1"}, {"etag", "x"}}));
    }

    void equalPartSizes_data() {
        QTest::addColumn<Parts>("parts");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("one part") << Parts{{1, "a", 10}} << true;
        QTest::newRow("equal with a shorter tail") << Parts{{1, "a", 10}, {2, "b", 10}, {3, "c", 3}} << true;
        QTest::newRow("all equal") << Parts{{1, "a", 10}, {2, "b", 10}} << true;
        // The last part is the one with the highest number, not the one at the end of the list.
        QTest::newRow("given out of order") << Parts{{3, "c", 3}, {1, "a", 10}, {2, "b", 10}} << true;
        QTest::newRow("middle part differs") << Parts{{1, "a", 10}, {2, "b", 9}, {3, "c", 3}} << false;
        // The last part may be shorter than the others but not longer: 11 against 10 is refused.
        QTest::newRow("tail larger") << Parts{{1, "a", 10}, {2, "b", 11}} << false;
        // Parts without a size, such as those read back from JSON, cannot be judged and pass.
        QTest::newRow("sizes unknown") << Parts{{1, "a"}, {2, "b"}, {3, "c"}} << true;
    }
    void equalPartSizes() {
        QFETCH(Parts, parts);
        QFETCH(bool, accepted);
        // A row fails if the check throws when it should accept, stays silent when it should
        // refuse, or throws another kind of error.
        try {
            checkEqualPartSizes(parts);
            QVERIFY(accepted);
        } catch (const MurlaneError& error) {
            QVERIFY(!accepted);
            QCOMPARE(error.kind(), MurlaneError::Kind::invalidConfiguration);
        }
    }

    void uploadHandleRoundTrip() {
        const MediaMultipartUpload upload{QUuid::createUuid(),
                                          MeetingMediaKind::audio,
                                          QStringLiteral("id/+="),
                                          QStringLiteral("meetings/x/audio.m4a"),
                                          QStringLiteral("audio/mp4"),
                                          MediaStreamingBackend::ownR2,
                                          QStringLiteral("r2://acc/media")};
        const QJsonObject object = upload.toJson();
        QCOMPARE(object.value("backend").toString(), QStringLiteral("ownR2"));
        QCOMPARE(object.value("kind").toString(), QStringLiteral("audio"));
        QCOMPARE(MediaMultipartUpload::fromJson(object), upload);
        QJsonObject unknownBackend = object;
        // An unknown backend name must throw and not fall back to a default, which could send the
        // upload's later calls to the wrong storage.
        unknownBackend.insert("backend", "dropbox");
        QVERIFY_THROWS_EXCEPTION(JsonDecodeError, MediaMultipartUpload::fromJson(unknownBackend));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestMediaUploadedPart)
#include "tst_MediaUploadedPart.moc"
