/*
 * Round-trips the text names of media streams and segment kinds: each data row gives a text and
 * the enumerator it should parse to, or -1 for none, and the matching test parses it and writes it
 * back. The rows also hold the two vocabularies apart, so that a name of one is refused by the
 * other.
 */
#include "SuiteMain.h"
#include "capture/MediaStream.h"
#include "capture/SegmentKind.h"

#include <QTest>

using namespace murlane;

// The stream and segment-kind names travel to the upload session and the
// journal, so both tables must read back what they write and nothing else.
class TestMediaStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void streamNames_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("stream"); // -1: builds nothing
        QTest::newRow("screen") << "screen" << int(MediaStream::screen);
        QTest::newRow("audio") << "audio" << int(MediaStream::audio);
        QTest::newRow("case matters") << "Screen" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("a kind is not a stream") << "media" << -1;
    }
    void streamNames() {
        QFETCH(QString, text);
        QFETCH(int, stream);
        const auto parsed = mediaStreamFromString(text);
        // One comparison covers both outcomes: a row of -1 demands an empty optional, any other a
        // value. It relies on the enumerators being non-negative.
        QCOMPARE(parsed.has_value(), stream >= 0);
        if (parsed) {
            QCOMPARE(int(*parsed), stream);
            QCOMPARE(toString(*parsed), text);
        }
    }

    void kindNames_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::newRow("initialization") << "initialization" << int(SegmentKind::initialization);
        QTest::newRow("media") << "media" << int(SegmentKind::media);
        // Parsing must not trim: "media" with a space after it is a different text.
        QTest::newRow("trailing space") << "media " << -1;
        QTest::newRow("a stream is not a kind") << "audio" << -1;
    }
    void kindNames() {
        QFETCH(QString, text);
        QFETCH(int, kind);
        const auto parsed = segmentKindFromString(text);
        QCOMPARE(parsed.has_value(), kind >= 0);
        if (parsed) {
            QCOMPARE(int(*parsed), kind);
            QCOMPARE(toString(*parsed), text);
        }
    }
};

MURLANE_TEST_GUILESS_MAIN(TestMediaStream)
#include "tst_MediaStream.moc"
