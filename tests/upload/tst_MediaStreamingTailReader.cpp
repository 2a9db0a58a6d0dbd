#include "Mp4Fixture.h"
#include "RecordedMp4.h"
#include "SuiteMain.h"
#include "TestFifo.h"
#include "WaitForTask.h"
#include "upload/FragmentedMp4Timeline.h"
#include "upload/MediaStreamingTail.h"
#include "upload/MediaStreamingTailReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <map>
#include <unistd.h>

using namespace murlane;

namespace {

using Checked = MediaStreamingTailReader::Checked;

// A stream as the recorder hands it over: its segments, and the media time
// at the end of each as the session reads it.
struct TailReaderStream {
    QList<QByteArray> segments;
    QList<double> seconds;

    QList<qint64> ends() const {
        QList<qint64> ends;
        qint64 end = 0;
        for (const QByteArray& segment : segments)
            ends.append(end += segment.size());
        return ends;
    }
    qint64 size() const { return ends().last(); }
};

TailReaderStream streamOf(const QList<QByteArray>& segments) {
    TailReaderStream stream{segments, {}};
    FragmentedMp4Timeline timeline;
    for (const QByteArray& segment : segments)
        stream.seconds.append(timeline.read(segment).value_or(-1));
    return stream;
}

// An initialization segment of 208 bytes and six fragments of 1 s and 368
// bytes each, by hand: in part files of 1000 bytes, the third fragment's
// moof crosses into part file 2.
TailReaderStream fixtureStream() {
    QList<QByteArray> segments{mp4fixture::initialization(1000)};
    for (int i = 1; i <= 6; ++i)
        segments.append(mp4fixture::fragment(quint32(i), quint64(i - 1) * 1000, 4, 60, 250));
    return streamOf(segments);
}

// The record at `index` of a second-version index, its end then its time.
void setRecordEnd(QByteArray& index, qsizetype record, qint64 end) {
    qToLittleEndian<qint64>(end, index.data() + 16 + record * 24);
}

} // namespace

class tst_MediaStreamingTailReader : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_recordings;
    std::map<bool, TailReaderStream> m_recorded; // screen (true) and audio, 12 s each
    std::unique_ptr<QTemporaryDir> m_dir;
    QUuid m_meeting;

    QString folder() const { return m_dir->filePath(QStringLiteral("active-media-tails")); }
    // A file of the stream's copy: ".ends", ".init", "-2.part".
    QString fileOf(MeetingMediaKind kind, const QString& suffix) const {
        return QDir(folder()).filePath(m_meeting.toString(QUuid::WithoutBraces) + QLatin1Char('-') +
                                       rawValue(kind) + suffix);
    }
    QString partOf(MeetingMediaKind kind, int number) const {
        return fileOf(kind, QStringLiteral("-%1.part").arg(number));
    }
    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool rewrite(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    // Writes bytes over the stream's own from `offset`, in whichever part files they fall.
    bool patch(MeetingMediaKind kind, qint64 partSize, qint64 offset, const QByteArray& bytes) const {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            QFile file(partOf(kind, int((offset + i) / partSize) + 1));
            if (!file.open(QIODevice::ReadWrite) || !file.seek((offset + i) % partSize) ||
                file.write(bytes.mid(i, 1)) != 1)
                return false;
        }
        return true;
    }

    // The copy the writer leaves of a stream; part files below `releaseBelow` are let go of.
    void writeCopy(MeetingMediaKind kind, qint64 partSize, const TailReaderStream& stream,
                   int releaseBelow = 1) {
        MediaStreamingTail tail(folder(), m_meeting, kind, partSize);
        for (qsizetype i = 0; i < stream.segments.size(); ++i)
            tail.append(stream.segments.at(i), stream.seconds.at(i));
        tail.release(releaseBelow);
        waitForTask(tail.flushed());
        QVERIFY(tail.isWritable());
        QTRY_VERIFY(releaseBelow == 1 || !QFile::exists(partOf(kind, releaseBelow - 1)));
    }
    std::optional<Checked> check(MeetingMediaKind kind, qint64 boundary, qint64 partSize) const {
        return MediaStreamingTailReader::check(folder(), m_meeting, kind, boundary, partSize);
    }

    // The segment ends a check found, and their media times.
    static QList<qint64> offsets(const Checked& checked) {
        QList<qint64> offsets;
        for (const auto& end : checked.ends)
            offsets.append(end.offset);
        return offsets;
    }
    static QList<double> seconds(const Checked& checked) {
        QList<double> seconds;
        for (const auto& end : checked.ends)
            seconds.append(end.seconds);
        return seconds;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_recordings.isValid());
        for (const bool screen : {true, false}) {
            const MeetingMediaKind kind = screen ? MeetingMediaKind::screen : MeetingMediaKind::audio;
            const RecordedMp4 recorded =
                RecordedMp4::encode(kind, m_recordings.filePath(rawValue(kind) + QStringLiteral(".mp4")), 12);
            QVERIFY(recorded.isValid());
            QList<QByteArray> segments;
            for (qsizetype i = 0; i < recorded.ends.size(); ++i)
                segments.append(recorded.segment(i));
            // FFmpeg ends a file with a fragment index, which our writer never writes.
            QByteArray& last = segments.last();
            const qsizetype index = last.lastIndexOf("mfra") - 4;
            QVERIFY(index > 0 && qFromBigEndian<quint32>(last.constData() + index) == last.size() - index);
            last.truncate(index);
            m_recorded[screen] = streamOf(segments);
        }
    }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_meeting = QUuid::createUuid();
    }

    void aLostIndexIsRebuiltFromTheFragments_data() {
        QTest::addColumn<bool>("screen");
        QTest::addColumn<int>("partFiles");
        QTest::addColumn<QString>("index");
        QTest::addColumn<bool>("firstPartKept");
        QTest::addColumn<bool>("initializationKept");
        QTest::newRow("screen, index zeroed, one part file")
            << true << 1 << QStringLiteral("zeroed") << true << true;
        QTest::newRow("screen, index zeroed, several part files")
            << true << 4 << QStringLiteral("zeroed") << true << true;
        QTest::newRow("audio, index zeroed, one part file")
            << false << 1 << QStringLiteral("zeroed") << true << true;
        QTest::newRow("screen, index deleted, one part file")
            << true << 1 << QStringLiteral("deleted") << true << true;
        QTest::newRow("audio, index deleted, one part file")
            << false << 1 << QStringLiteral("deleted") << true << true;
        QTest::newRow("audio, index deleted, several part files")
            << false << 4 << QStringLiteral("deleted") << true << true;
        // Part file 1 was let go of: the walk starts where the receipts say a
        // fragment begins, timed by the initialization segment's own copy.
        QTest::newRow("screen, index deleted, part file 1 gone")
            << true << 4 << QStringLiteral("deleted") << false << true;
        QTest::newRow("audio, index zeroed, part file 1 gone")
            << false << 4 << QStringLiteral("zeroed") << false << true;
        QTest::newRow("screen, index deleted, part file 1 and the initialization segment gone")
            << true << 4 << QStringLiteral("deleted") << false << false;
    }

    // A zeroed or lost index costs nothing: the part files are walked, one
    // or many, from the stream's start or from a fragment the receipts know,
    // every whole fragment counts, timed as the index would have timed it,
    // and the salvage is told the copy is worth reading.
    void aLostIndexIsRebuiltFromTheFragments() {
        QFETCH(bool, screen);
        QFETCH(int, partFiles);
        QFETCH(QString, index);
        QFETCH(bool, firstPartKept);
        QFETCH(bool, initializationKept);
        const MeetingMediaKind kind = screen ? MeetingMediaKind::screen : MeetingMediaKind::audio;
        const TailReaderStream& stream = m_recorded[screen];
        const qint64 partSize = partFiles == 1 ? 8 << 20 : stream.size() / partFiles + 1;
        writeCopy(kind, partSize, stream, firstPartKept ? 1 : 2);
        const QString indexPath = fileOf(kind, QStringLiteral(".ends"));
        if (index == QLatin1String("zeroed")) {
            const QByteArray written = contents(indexPath);
            QVERIFY(rewrite(indexPath, written.left(16) + QByteArray(written.size() - 16, '\0')));
        } else {
            QVERIFY(QFile::remove(indexPath));
        }
        if (!initializationKept)
            QVERIFY(QFile::remove(fileOf(kind, QStringLiteral(".init"))));
        // The receipts name the first fragment end in part 2 when part 1 is gone.
        const QList<qint64> ends = stream.ends();
        const qint64 boundary = firstPartKept ? 0
                                              : *std::find_if(ends.cbegin(), ends.cend(),
                                                              [&](qint64 end) { return end >= partSize; });
        const qint64 acknowledged = firstPartKept ? 0 : partSize;

        QVERIFY(MediaStreamingTailReader::mayHoldMedia(folder(), m_meeting, kind));
        QVERIFY(!MediaStreamingTailReader::stored(folder(), m_meeting, kind));
        const std::optional<Checked> checked = check(kind, boundary, acknowledged);
        QVERIFY(checked);
        QVERIFY(checked->rebuilt);
        QVERIFY(!checked->damage.isEmpty());
        QCOMPARE(checked->partSize,
                 partFiles == 1 && index == QLatin1String("deleted") ? stream.size() : partSize);
        QCOMPARE(checked->firstByte, firstPartKept ? 0 : partSize);
        QCOMPARE(checked->heldEnd, stream.size());
        QCOMPARE(checked->verifiedEnd, stream.size());
        QList<qint64> expectedEnds;
        QList<double> expectedSeconds;
        const bool timed = firstPartKept || initializationKept;
        for (qsizetype i = 0; i < ends.size(); ++i) {
            if (ends.at(i) > boundary) {
                expectedEnds.append(ends.at(i));
                expectedSeconds.append(timed ? stream.seconds.at(i) : -1);
            }
        }
        QCOMPARE(offsets(*checked), expectedEnds);
        QCOMPARE(seconds(*checked), expectedSeconds);
        QCOMPARE(checked->recorded.offset, stream.size());
        QCOMPARE(checked->initEnd, timed ? ends.first() : -1);
    }

    void aCopyIsKeptUpToItsFirstDamage_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("firstVersion");
        // Where the bytes of the stream stop being what was written (-1 for
        // nowhere), and where the bytes held end (-1 for the stream's end).
        QTest::addColumn<qint64>("damagedFrom");
        QTest::addColumn<qint64>("held");
        QTest::newRow("intact") << QString() << false << qint64(-1) << qint64(-1);
        QTest::newRow("a byte changed") << QStringLiteral("flip") << false << qint64(1150) << qint64(-1);
        QTest::newRow("a part file zero-filled")
            << QStringLiteral("zero") << false << qint64(1000) << qint64(-1);
        QTest::newRow("a part file missing")
            << QStringLiteral("remove") << false << qint64(1000) << qint64(1000);
        QTest::newRow("a part file cut short")
            << QStringLiteral("truncate") << false << qint64(1500) << qint64(1500);
        // A second name for a part file: whoever made it may change what a salvage sends.
        QTest::newRow("a part file hard-linked")
            << QStringLiteral("hard link") << false << qint64(1000) << qint64(1000);
        // Rebuilt from the fragments themselves, never cut at a byte count.
        QTest::newRow("the index lost") << QStringLiteral("index") << false << qint64(-1) << qint64(-1);
        QTest::newRow("the index zero-filled")
            << QStringLiteral("zero index") << false << qint64(-1) << qint64(-1);
        // A record that goes back breaks the index off there: the walk goes on.
        QTest::newRow("an index record going back")
            << QStringLiteral("index backwards") << false << qint64(-1) << qint64(-1);
        // Copies an earlier version left: records without checksums.
        QTest::newRow("a first-version index") << QString() << true << qint64(-1) << qint64(-1);
        QTest::newRow("a first-version index, a part file zero-filled")
            << QStringLiteral("zero") << true << qint64(1000) << qint64(-1);
        QTest::newRow("a first-version index naming an end inside a fragment")
            << QStringLiteral("end inside") << true << qint64(-1) << qint64(-1);
        QTest::newRow("a first-version index, its records zeroed")
            << QStringLiteral("zero index records") << true << qint64(-1) << qint64(-1);
        QTest::newRow("an index record whose time is no time")
            << QStringLiteral("index time") << false << qint64(-1) << qint64(-1);
    }

    // A salvage keeps a copy up to its last whole segment before the first
    // byte that is not what was written: each run of bytes is checked
    // against its checksum (in an index of the first version, the fragments
    // are walked), and a lost or broken index is made up for by walking the
    // fragments. Where the bytes held end is told, so a loss can be named.
    void aCopyIsKeptUpToItsFirstDamage() {
        QFETCH(QString, damage);
        QFETCH(bool, firstVersion);
        QFETCH(qint64, damagedFrom);
        QFETCH(qint64, held);
        const TailReaderStream stream = fixtureStream();
        const QList<qint64> ends = stream.ends();
        writeCopy(MeetingMediaKind::screen, 1000, stream);
        const QString index = fileOf(MeetingMediaKind::screen, QStringLiteral(".ends"));
        if (firstVersion) {
            QByteArray written("MLTAIL01");
            written.resize(16);
            qToLittleEndian<qint64>(1000, written.data() + 8);
            for (int i = 0; i < ends.size(); ++i) {
                QByteArray record(16, '\0');
                qToLittleEndian<qint64>(ends.at(i), record.data());
                qToLittleEndian<double>(stream.seconds.at(i), record.data() + 8);
                written += record;
                // An end in the middle of the second fragment, which no walk finds.
                if (damage == QLatin1String("end inside") && i == 1)
                    written += record.replace(0, 8, QByteArray("\xbc\x02\0\0\0\0\0\0", 8));
            }
            QVERIFY(rewrite(index, written));
        }
        const QString second = partOf(MeetingMediaKind::screen, 2);
        if (damage == QLatin1String("flip")) {
            QVERIFY(patch(MeetingMediaKind::screen, 1000, 1150, "!"));
        } else if (damage == QLatin1String("zero")) {
            QVERIFY(rewrite(second, QByteArray(qsizetype(QFileInfo(second).size()), '\0')));
        } else if (damage == QLatin1String("remove")) {
            QVERIFY(QFile::remove(second));
        } else if (damage == QLatin1String("truncate")) {
            QVERIFY(QFile::resize(second, 500));
        } else if (damage == QLatin1String("hard link")) {
            QCOMPARE(::link(QFile::encodeName(second).constData(),
                            QFile::encodeName(m_dir->filePath(QStringLiteral("elsewhere"))).constData()),
                     0);
        } else if (damage == QLatin1String("index")) {
            QVERIFY(QFile::remove(index));
        } else if (damage == QLatin1String("zero index")) {
            QVERIFY(rewrite(index, QByteArray(qsizetype(QFileInfo(index).size()), '\0')));
        } else if (damage == QLatin1String("zero index records")) {
            QVERIFY(rewrite(index, contents(index).left(16) + QByteArray(ends.size() * 16, '\0')));
        } else if (damage == QLatin1String("index backwards")) {
            QByteArray written = contents(index);
            setRecordEnd(written, 3, 150);
            QVERIFY(rewrite(index, written));
        } else if (damage == QLatin1String("index time")) {
            QByteArray written = contents(index);
            qToLittleEndian<double>(qQNaN(), written.data() + 16 + 4 * 24 + 8);
            QVERIFY(rewrite(index, written));
        }

        const auto checked = check(MeetingMediaKind::screen, 0, 1000);
        QVERIFY(checked);
        qsizetype expected = 0;
        for (qsizetype i = 0; i < ends.size(); ++i) {
            if (damagedFrom < 0 || ends.at(i) <= damagedFrom)
                expected = i;
        }
        QVERIFY(!checked->ends.isEmpty());
        QCOMPARE(checked->ends.last().offset, ends.at(expected));
        for (const auto& end : checked->ends)
            QVERIFY2(ends.contains(end.offset), qPrintable(QString::number(end.offset)));
        QCOMPARE(checked->ends.last().seconds, stream.seconds.at(expected));
        QVERIFY(checked->verifiedEnd >= ends.at(expected));
        QCOMPARE(checked->heldEnd, held < 0 ? stream.size() : held);
        QCOMPARE(checked->initEnd, ends.first());
        QCOMPARE(checked->rebuilt, damage.contains(QLatin1String("index")));
        QCOMPARE(checked->damage.isEmpty(), damage.isEmpty());
        // Where the stream was said to end, with its time: the loss in media time.
        QCOMPARE(checked->recorded.offset, stream.size());
        QCOMPARE(checked->recorded.seconds, stream.seconds.last());
        if (damage == QLatin1String("hard link"))
            QVERIFY(!MediaStreamingTailReader::readPart(folder(), m_meeting, MeetingMediaKind::screen, 1000,
                                                        2, stream.size()));
    }

    void aFragmentThatDoesNotCheckOutEndsTheWalk_data() {
        QTest::addColumn<bool>("fixture");
        QTest::addColumn<int>("damaged");
        QTest::addColumn<QString>("what");
        // Whether the fragments after the damage can still be found and timed.
        QTest::addColumn<bool>("lookPast");
        QTest::newRow("8 bytes over a trak's header in the moov")
            << false << 0 << QStringLiteral("trak") << true;
        // Still a moov that reads, of another clock: its copy tells.
        QTest::newRow("8 bytes over the moov's clock") << false << 0 << QStringLiteral("clock") << true;
        QTest::newRow("8 bytes over a moof's sample count and data offset")
            << false << 5 << QStringLiteral("count") << true;
        QTest::newRow("a box of size 0") << true << 3 << QStringLiteral("size 0") << false;
        QTest::newRow("a sequence number that does not rise")
            << true << 3 << QStringLiteral("sequence") << true;
        QTest::newRow("sample sizes that do not add up") << true << 3 << QStringLiteral("sizes") << true;
        QTest::newRow("a data offset outside the mdat") << true << 3 << QStringLiteral("offset") << true;
        // A stream has one initialization segment, at its start.
        QTest::newRow("a moov after the fragments") << true << 3 << QStringLiteral("moov again") << true;
        QTest::newRow("a moof turned into a free box") << true << 3 << QStringLiteral("free") << true;
        // No fragment of a recording has 140000 samples: read in bounded pieces, it is damage.
        QTest::newRow("a moof of more than 1 MiB") << true << 3 << QStringLiteral("large moof") << true;
    }

    // With the index lost, each fragment is checked before it counts: the
    // copy ends before the first that fails, and what the walk found after
    // it says how much media that cost.
    void aFragmentThatDoesNotCheckOutEndsTheWalk() {
        QFETCH(bool, fixture);
        QFETCH(int, damaged);
        QFETCH(QString, what);
        QFETCH(bool, lookPast);
        TailReaderStream stream = fixture ? fixtureStream() : m_recorded[true];
        if (what == QLatin1String("moov again") || what == QLatin1String("large moof")) {
            stream.segments.insert(damaged, what == QLatin1String("moov again")
                                                ? mp4fixture::initialization(1000)
                                                : mp4fixture::fragment(3, 2000, 140000, 1, 1));
            stream.seconds.insert(damaged, stream.seconds.at(damaged - 1));
        }
        const QList<qint64> ends = stream.ends();
        const qint64 partSize = 8 << 20;
        writeCopy(MeetingMediaKind::screen, partSize, stream);
        QVERIFY(QFile::remove(fileOf(MeetingMediaKind::screen, QStringLiteral(".ends"))));
        const QByteArray segment = stream.segments.at(damaged);
        const qint64 start = damaged == 0 ? 0 : ends.at(damaged - 1);
        const qsizetype trun = segment.indexOf("trun");
        const std::map<QString, std::pair<qsizetype, QByteArray>> changes{
            {QStringLiteral("trak"), {segment.indexOf("trak") - 4, QByteArray(8, '\xff')}},
            {QStringLiteral("clock"),
             {segment.indexOf("mdhd") + 16, mp4fixture::be32(1) + mp4fixture::be32(0)}},
            {QStringLiteral("count"), {trun + 8, QByteArray(8, '\x7f')}},
            {QStringLiteral("size 0"), {0, mp4fixture::be32(0)}},
            {QStringLiteral("sequence"), {segment.indexOf("mfhd") + 8, mp4fixture::be32(2)}},
            {QStringLiteral("sizes"), {trun + 20, mp4fixture::be32(51)}},
            {QStringLiteral("offset"), {trun + 12, mp4fixture::be32(0)}},
            {QStringLiteral("moov again"), {0, QByteArray()}},
            {QStringLiteral("large moof"), {0, QByteArray()}},
            {QStringLiteral("free"), {4, QByteArray("free")}},
        };
        const auto& [at, bytes] = changes.at(what);
        QVERIFY(at >= 0);
        QVERIFY(patch(MeetingMediaKind::screen, partSize, start + at, bytes));

        const std::optional<Checked> checked = check(MeetingMediaKind::screen, 0, 0);
        QVERIFY(checked);
        QCOMPARE(offsets(*checked), ends.mid(0, damaged));
        QVERIFY(checked->verifiedEnd >= start && checked->verifiedEnd < ends.at(damaged));
        QCOMPARE(checked->heldEnd, stream.size());
        // The damage is named where it is.
        bool named = damaged == 0;
        for (const QRegularExpressionMatch& byte :
             QRegularExpression(QStringLiteral("byte (\\d+)")).globalMatch(checked->damage)) {
            named = named || (byte.captured(1).toLongLong() >= start &&
                              byte.captured(1).toLongLong() < ends.at(damaged));
        }
        QVERIFY2(named, qPrintable(checked->damage));
        if (lookPast) {
            QCOMPARE(checked->recorded.offset, stream.size());
            // Timed when the stream's own initialization segment was read.
            QCOMPARE(checked->recorded.seconds, damaged == 0 ? -1 : stream.seconds.last());
        } else {
            QCOMPARE(checked->recorded.offset, start);
        }
    }

    void anIndexNamingHugeRunsIsRefused_data() {
        QTest::addColumn<QString>("index");
        QTest::addColumn<int>("partFiles");
        // All runs but the last check out: the last one is asked for.
        QTest::newRow("a part size of 2^41, one part file") << QStringLiteral("part size") << 1;
        QTest::newRow("a part size of 2^41, several part files") << QStringLiteral("part size") << 4;
        QTest::newRow("a run of 2^41 bytes") << QStringLiteral("run") << 4;
        QTest::newRow("a first-version index ending at 2^41") << QStringLiteral("first version") << 4;
    }

    // An index that names runs or parts far larger than any upload or any
    // memory is refused before anything is set aside for them (the suite
    // runs under AddressSanitizer, which would stop at such a request), and
    // the fragments are walked instead: nothing of the copy is lost.
    void anIndexNamingHugeRunsIsRefused() {
        QFETCH(QString, index);
        QFETCH(int, partFiles);
        constexpr qint64 huge = qint64(1) << 41;
        const TailReaderStream& stream = m_recorded[false];
        const qint64 partSize = partFiles == 1 ? 8 << 20 : stream.size() / partFiles + 1;
        writeCopy(MeetingMediaKind::audio, partSize, stream);
        const QString indexPath = fileOf(MeetingMediaKind::audio, QStringLiteral(".ends"));
        QByteArray written = contents(indexPath);
        if (index == QLatin1String("part size")) {
            qToLittleEndian<qint64>(huge, written.data() + 8);
            qToLittleEndian<qint64>(huge / 2, written.data() + written.size() - 24);
        } else if (index == QLatin1String("run")) {
            qToLittleEndian<qint64>(huge, written.data() + written.size() - 24);
        } else {
            written = QByteArray("MLTAIL01") + written.mid(8, 8);
            QList<qint64> ends = stream.ends();
            ends.append(huge);
            for (const qint64 end : ends) {
                QByteArray record(16, '\0');
                qToLittleEndian<qint64>(end, record.data());
                written += record;
            }
        }
        QVERIFY(rewrite(indexPath, written));

        QVERIFY(MediaStreamingTailReader::mayHoldMedia(folder(), m_meeting, MeetingMediaKind::audio));
        const std::optional<Checked> checked = check(MeetingMediaKind::audio, 0, partSize);
        QVERIFY(checked);
        QCOMPARE(checked->partSize, partSize);
        QCOMPARE(offsets(*checked), stream.ends());
        QVERIFY(!checked->damage.isEmpty());
    }

    void mayHoldMediaNeverSkipsACopyItCannotRead_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("mayHold");
        // Whether the index still tells what the copy holds.
        QTest::addColumn<bool>("told");
        QTest::newRow("an index of whole segments") << QString() << true << true;
        QTest::newRow("an index of the initialization segment alone")
            << QStringLiteral("init") << false << true;
        QTest::newRow("a zeroed index") << QStringLiteral("zeroed") << true << false;
        QTest::newRow("no index") << QStringLiteral("deleted") << true << false;
        QTest::newRow("a hard-linked index") << QStringLiteral("hard link") << true << false;
        QTest::newRow("an index that breaks off after the initialization segment")
            << QStringLiteral("broken") << true << true;
        QTest::newRow("an initialization segment's copy alone")
            << QStringLiteral("init only") << false << false;
    }

    // The salvage asks whether a copy is worth reading before it reads it:
    // only a copy that is known to hold nothing to play is passed over.
    void mayHoldMediaNeverSkipsACopyItCannotRead() {
        QFETCH(QString, state);
        QFETCH(bool, mayHold);
        QFETCH(bool, told);
        TailReaderStream stream = fixtureStream();
        if (state == QLatin1String("init"))
            stream.segments = stream.segments.mid(0, 1);
        writeCopy(MeetingMediaKind::audio, 1000, stream);
        const QString index = fileOf(MeetingMediaKind::audio, QStringLiteral(".ends"));
        QByteArray written = contents(index);
        if (state == QLatin1String("zeroed")) {
            QVERIFY(rewrite(index, written.left(16) + QByteArray(written.size() - 16, '\0')));
        } else if (state == QLatin1String("deleted")) {
            QVERIFY(QFile::remove(index));
        } else if (state == QLatin1String("hard link")) {
            QCOMPARE(::link(QFile::encodeName(index).constData(),
                            QFile::encodeName(m_dir->filePath(QStringLiteral("elsewhere"))).constData()),
                     0);
        } else if (state == QLatin1String("broken")) {
            setRecordEnd(written, 1, 1);
            QVERIFY(rewrite(index, written));
        } else if (state == QLatin1String("init only")) {
            QVERIFY(QFile::remove(index));
            for (int number = 1; QFile::exists(partOf(MeetingMediaKind::audio, number)); ++number)
                QVERIFY(QFile::remove(partOf(MeetingMediaKind::audio, number)));
            QVERIFY(QFile::exists(fileOf(MeetingMediaKind::audio, QStringLiteral(".init"))));
        }

        QCOMPARE(MediaStreamingTailReader::mayHoldMedia(folder(), m_meeting, MeetingMediaKind::audio),
                 mayHold);
        const auto stored = MediaStreamingTailReader::stored(folder(), m_meeting, MeetingMediaKind::audio);
        QCOMPARE(stored.has_value(), told);
        QCOMPARE(MediaStreamingTailReader::listed(folder()).isEmpty(), state == QLatin1String("init only"));
        if (state == QLatin1String("init only"))
            QVERIFY(!check(MeetingMediaKind::audio, 0, 0));
    }

    void aFifoInAFilesPlaceIsNeverWaitedOn_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("the index") << QStringLiteral(".ends");
        QTest::newRow("a part file") << QStringLiteral("-2.part");
        QTest::newRow("the initialization segment's copy") << QStringLiteral(".init");
    }

    // Opening a FIFO for reading waits for a writer, forever: whatever stands
    // in a file's place, reading the copy goes on without it.
    void aFifoInAFilesPlaceIsNeverWaitedOn() {
        QFETCH(QString, suffix);
        const TailReaderStream stream = fixtureStream();
        writeCopy(MeetingMediaKind::screen, 1000, stream);
        const QString path = fileOf(MeetingMediaKind::screen, suffix);
        QVERIFY(QFile::remove(path));
        QVERIFY(makeTestFifo(path));
        // The copy of the initialization segment is read by a walk.
        const bool walked = suffix != QLatin1String("-2.part");
        if (suffix == QLatin1String(".init"))
            QVERIFY(QFile::remove(fileOf(MeetingMediaKind::screen, QStringLiteral(".ends"))));
        std::optional<Checked> checked;
        QVERIFY(finishesWithoutBlockingOnFifos(
            [&] {
                MediaStreamingTailReader::mayHoldMedia(folder(), m_meeting, MeetingMediaKind::screen);
                MediaStreamingTailReader::stored(folder(), m_meeting, MeetingMediaKind::screen);
                MediaStreamingTailReader::readPart(folder(), m_meeting, MeetingMediaKind::screen, 1000, 2,
                                                   stream.size());
                checked = check(MeetingMediaKind::screen, 0, 1000);
            },
            {path}));
        QVERIFY(checked);
        // Taken for missing: a lost index is rebuilt, a part file ends the bytes held.
        QCOMPARE(checked->rebuilt, walked);
        QCOMPARE(checked->heldEnd, suffix == QLatin1String("-2.part") ? 1000 : stream.size());
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_MediaStreamingTailReader)
#include "tst_MediaStreamingTailReader.moc"
