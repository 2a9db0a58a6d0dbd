#include "Mp4Fixture.h"
#include "RecordedMp4.h"
#include "SuiteMain.h"
#include "upload/FragmentedMp4Timeline.h"

#include <QTemporaryDir>
#include <QTest>

#include <map>

using namespace murlane;

class tst_FragmentedMp4Timeline : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_recordings;
    std::map<bool, RecordedMp4> m_recorded; // screen (true) and audio
    std::map<bool, double> m_probed;        // their length as FFmpeg's prober reads it

    // The recording as a streamed object holds it: without the fragment index FFmpeg ends a file with.
    QByteArray object(bool screen) const {
        const QByteArray& bytes = m_recorded.at(screen).bytes;
        return bytes.left(bytes.lastIndexOf("mfra") - 4);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_recordings.isValid());
        for (const bool screen : {true, false}) {
            const MeetingMediaKind kind = screen ? MeetingMediaKind::screen : MeetingMediaKind::audio;
            m_recorded[screen] =
                RecordedMp4::encode(kind, m_recordings.filePath(rawValue(kind) + QStringLiteral(".mp4")), 12);
            QVERIFY(m_recorded[screen].isValid());
            m_probed[screen] = RecordedMp4::probedSeconds(m_recorded[screen].bytes);
            QVERIFY(m_probed[screen] > 11);
        }
    }

    void eachSegmentMovesTheTimeOn_data() {
        QTest::addColumn<bool>("screen");
        QTest::newRow("screen") << true;
        QTest::newRow("audio") << false;
    }

    // Segment by segment, as the session reads them: the initialization
    // segment is at 0, each fragment moves the time on, and the last one
    // ends where FFmpeg's prober says the recording does.
    void eachSegmentMovesTheTimeOn() {
        QFETCH(bool, screen);
        const RecordedMp4& recorded = m_recorded.at(screen);
        FragmentedMp4Timeline timeline;
        QCOMPARE(timeline.read(recorded.segment(0)), std::optional<double>(0.0));
        double previous = 0;
        for (qsizetype i = 1; i < recorded.ends.size(); ++i) {
            const std::optional<double> end = timeline.read(recorded.segment(i));
            QVERIFY(end);
            QVERIFY(*end > previous);
            previous = *end;
        }
        QVERIFY2(qAbs(previous - m_probed.at(screen)) < 0.05,
                 qPrintable(QStringLiteral("%1 vs %2").arg(previous).arg(m_probed.at(screen))));
    }

    // A box of size 0 would run to the end of whatever holds it: it is no box
    // of a stream, and a segment holding one tells no time.
    void aBoxOfSizeZeroTellsNothing() {
        FragmentedMp4Timeline timeline;
        QVERIFY(timeline.read(mp4fixture::initialization(1000)));
        const QByteArray whole = mp4fixture::fragment(1, 0, 4, 60, 250);
        QCOMPARE(timeline.read(whole), std::optional<double>(1.0));
        QByteArray unsized = mp4fixture::fragment(2, 1000, 4, 60, 250);
        unsized.replace(0, 4, mp4fixture::be32(0));
        QVERIFY(!timeline.read(unsized));
    }

    void theLastFragmentOfAnObjectTellsItsEnd_data() {
        QTest::addColumn<bool>("screen");
        // How many of the object's last bytes are read, and from where before them.
        QTest::addColumn<QString>("tail");
        QTest::addColumn<bool>("found");
        QTest::newRow("screen, from the start of the fragment before last")
            << true << QStringLiteral("fragments") << true;
        QTest::newRow("screen, from inside the mdat before") << true << QStringLiteral("inside") << true;
        QTest::newRow("audio, its last 64 KiB") << false << QStringLiteral("64 KiB") << true;
        QTest::newRow("audio, the whole object") << false << QStringLiteral("whole") << true;
        QTest::newRow("audio, as FFmpeg ends a file: with a fragment index")
            << false << QStringLiteral("indexed") << true;
        QTest::newRow("screen, less than its last fragment") << true << QStringLiteral("short") << false;
        QTest::newRow("audio, a byte short of its end") << false << QStringLiteral("cut") << false;
        QTest::newRow("audio, with garbage after it") << false << QStringLiteral("garbage after") << false;
        QTest::newRow("audio, its last fragment's samples not filling its mdat")
            << false << QStringLiteral("unfilled") << false;
        QTest::newRow("audio, garbage") << false << QStringLiteral("garbage") << false;
        QTest::newRow("audio, an initialization segment that cannot be read")
            << false << QStringLiteral("no init") << false;
    }

    // An object completed before a crash whose receipts were never written is
    // timed from its initialization segment and its last bytes alone: the
    // whole fragment that ends it says where its media end, as FFmpeg's
    // prober reads the whole object; anything else tells nothing.
    void theLastFragmentOfAnObjectTellsItsEnd() {
        QFETCH(bool, screen);
        QFETCH(QString, tail);
        QFETCH(bool, found);
        const RecordedMp4& recorded = m_recorded.at(screen);
        QByteArray initialization = recorded.segment(0);
        const QByteArray whole = object(screen);
        const qsizetype beforeLast = recorded.ends.at(recorded.ends.size() - 3);
        QByteArray bytes;
        if (tail == QLatin1String("fragments"))
            bytes = whole.mid(beforeLast);
        else if (tail == QLatin1String("inside"))
            bytes = whole.mid(beforeLast - 1000);
        else if (tail == QLatin1String("64 KiB"))
            bytes = whole.right(65536);
        else if (tail == QLatin1String("whole"))
            bytes = whole;
        else if (tail == QLatin1String("indexed"))
            bytes = recorded.bytes.right(65536);
        else if (tail == QLatin1String("short"))
            bytes = whole.right(whole.size() - recorded.ends.at(recorded.ends.size() - 2) - 8);
        else if (tail == QLatin1String("cut"))
            bytes = whole.mid(beforeLast).chopped(1);
        else if (tail == QLatin1String("unfilled")) {
            bytes = whole.mid(beforeLast);
            // The first sample's size, after the run's flags, count, data offset and first duration.
            const qsizetype size = bytes.lastIndexOf("trun") + 20;
            bytes.replace(size, 4, mp4fixture::be32(qFromBigEndian<quint32>(bytes.constData() + size) + 1));
        } else if (tail == QLatin1String("garbage after"))
            bytes = whole.mid(beforeLast) + "moof";
        else if (tail == QLatin1String("garbage"))
            bytes = QByteArray(5000, 'x') + mp4fixture::be32(16) + "moof" + QByteArray(5000, 'y');
        else if (tail == QLatin1String("no init"))
            initialization.replace(initialization.indexOf("mdhd") + 16, 4, mp4fixture::be32(0));

        const std::optional<double> end =
            FragmentedMp4Timeline::lastFragmentEnd(initialization, bytes.isEmpty() ? whole : bytes);
        QCOMPARE(end.has_value(), found);
        if (end)
            QVERIFY2(qAbs(*end - m_probed.at(screen)) < 0.05,
                     qPrintable(QStringLiteral("%1 vs %2").arg(*end).arg(m_probed.at(screen))));
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_FragmentedMp4Timeline)
#include "tst_FragmentedMp4Timeline.moc"
