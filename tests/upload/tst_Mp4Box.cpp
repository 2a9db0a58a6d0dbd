/*
 * Checks the MP4 readers from the inside out: a box header, then the children of a box, then a
 * movie's tracks, then a whole fragment. The inputs are byte arrays built by the fixture helpers,
 * and the tables mark a refusal with -1 or false, because the readers answer bad input with an
 * empty optional. The movie parsed from an initialization segment supplies the tracks and clock a
 * fragment is read against. The moof has to be read before the mdat, which is looked for at its
 * end.
 */
#include "Mp4Fixture.h"
#include "SuiteMain.h"
#include "upload/Mp4Box.h"
#include "upload/Mp4Fragment.h"
#include "upload/Mp4Movie.h"

#include <QTest>

using namespace murlane;
using namespace murlane::mp4fixture;

namespace {

// The fixture fragment's moof, and the byte of it where a field lies.
qsizetype fieldOf(const QByteArray& fragment, const char* type, qsizetype offset) {
    // The offset counts from the type's four letters, not from the box's start, so -4 is the size
    // field and 8 is the first field after a full box's version and flags. The type has to occur
    // in the bytes: indexOf gives -1 otherwise.
    return fragment.indexOf(type) + offset;
}

// Replaces as many bytes as it writes, so the length and all later offsets stay as they were and
// only the chosen field is wrong.
void overwrite(QByteArray& bytes, qsizetype at, const QByteArray& with) {
    bytes.replace(at, with.size(), with);
}

} // namespace

class tst_Mp4Box : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aHeaderIsReadByOneRule_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qint64>("limit");
        // The header's size and the box's, or -1 when it is refused.
        QTest::addColumn<qint64>("headerSize");
        QTest::addColumn<qint64>("size");
        // The bytes hold only the 8-byte header of a 24-byte box, so the size is judged against
        // the limit and not against what the array holds.
        QTest::newRow("a 32-bit size") << be32(24) + "free" << qint64(100) << qint64(8) << qint64(24);
        QTest::newRow("a 64-bit size")
            << be32(1) + "mdat" + be64(40) << qint64(100) << qint64(16) << qint64(40);
        // "To the end of the file": nothing a stream written piece by piece writes.
        QTest::newRow("a size of 0") << be32(0) + "mdat" << qint64(100) << qint64(-1) << qint64(-1);
        QTest::newRow("a size smaller than its header")
            << be32(7) + "free" << qint64(100) << qint64(-1) << qint64(-1);
        // 12 would do for an 8-byte header, but a 64-bit size makes the header 16 bytes long.
        QTest::newRow("a 64-bit size smaller than its header")
            << be32(1) + "mdat" + be64(12) << qint64(100) << qint64(-1) << qint64(-1);
        QTest::newRow("a 64-bit size whose header is cut")
            << be32(1) + "mdat" + QByteArray(4, '\0') << qint64(100) << qint64(-1) << qint64(-1);
        QTest::newRow("a box past its parent's end")
            << be32(101) + "free" << qint64(100) << qint64(-1) << qint64(-1);
        // All 64 bits set become -1 as a qint64, so a mere "not past the limit" check after that
        // conversion would let this size through.
        QTest::newRow("a 64-bit size past every end")
            << be32(1) + "mdat" + be64(~quint64(0)) << qint64(100) << qint64(-1) << qint64(-1);
    }

    // Every reader of our streams takes a box header the same way.
    void aHeaderIsReadByOneRule() {
        QFETCH(QByteArray, header);
        QFETCH(qint64, limit);
        QFETCH(qint64, headerSize);
        QFETCH(qint64, size);
        const std::optional<Mp4Box> box = Mp4Box::read(header, 0, limit);
        QCOMPARE(box.has_value(), size >= 0);
        if (!box)
            return;
        QCOMPARE(box->type, header.mid(4, 4));
        QCOMPARE(box->headerSize, headerSize);
        QCOMPARE(box->size, size);
    }

    void childrenLieStrictlyInsideTheirParent_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("children");
        QTest::newRow("children that fill it") << box("free", "ab") + box("skip", "") << 2;
        QTest::newRow("nothing inside") << QByteArray() << 0;
        // The parent ends at 8 + 18 = 26. This child starts at 18 and claims 20 bytes, so it ends
        // at 38, still within the 39 bytes of the whole array: only the parent's end can refuse
        // it.
        QTest::newRow("a child across its end") << box("free", "ab") + be32(20) + "skip" << -1;
        QTest::newRow("bytes left over") << box("free", "ab") + QByteArray(3, '\0') << -1;
        QTest::newRow("a child of size 0") << box("free", "ab") + be32(0) + "skip" << -1;
    }

    void childrenLieStrictlyInsideTheirParent() {
        QFETCH(QByteArray, payload);
        QFETCH(int, children);
        // The parent ends where its payload does; what follows it is another box's.
        const QByteArray bytes = box("moov", payload) + box("free", "after");
        const std::optional<Mp4Box> parent = Mp4Box::read(bytes, 0, bytes.size());
        QVERIFY(parent);
        const std::optional<QList<Mp4Box>> found = Mp4Box::children(bytes, *parent);
        // An empty payload is a success with an empty list, which differs from no list at all.
        QCOMPARE(found.has_value(), children >= 0);
        if (found)
            QCOMPARE(found->size(), children);
    }

    // A moov names each track's clock and its fragments' defaults; one
    // without a clock is no initialization segment.
    void aMovieNamesItsTracksClocks() {
        const std::optional<Mp4Movie> movie = Mp4Movie::ofInitialization(initialization(90000));
        QVERIFY(movie);
        QCOMPARE(movie->tracks.keys(), QList<quint32>{1});
        QCOMPARE(movie->tracks.value(1).timescale, quint32(90000));
        // A timescale of 0 counts as no clock, since ticks cannot be divided by it into seconds. A
        // moov without a track is refused as well.
        QVERIFY(!Mp4Movie::ofInitialization(initialization(0)));
        QVERIFY(!Mp4Movie::ofInitialization(box("ftyp", "isom") +
                                            box("moov", box("mvhd", QByteArray(100, '\0')))));
    }

    void aFragmentIsReadOnlyWhenItChecksOut_data() {
        QTest::addColumn<QString>("damage");
        // Whether the moof reads, and then whether its samples fill the mdat.
        QTest::addColumn<bool>("reads");
        QTest::addColumn<bool>("fills");
        QTest::newRow("as written") << QString() << true << true;
        QTest::newRow("sample sizes that do not add up") << QStringLiteral("sizes") << true << false;
        QTest::newRow("a data offset before the mdat") << QStringLiteral("offset") << true << false;
        QTest::newRow("a sample count beyond its entries") << QStringLiteral("more") << false << false;
        QTest::newRow("a sample count that leaves entries over") << QStringLiteral("fewer") << false << false;
        QTest::newRow("a track the movie does not have") << QStringLiteral("track") << false << false;
        QTest::newRow("no tfdt") << QStringLiteral("tfdt") << false << false;
        QTest::newRow("a traf whose child crosses its end") << QStringLiteral("child") << false << false;
        QTest::newRow("a sequence number missing") << QStringLiteral("mfhd") << false << false;
    }

    // A fragment counts only when every box of its moof is whole and
    // readable, its tracks are the movie's, and its samples fill its mdat
    // exactly, with its time read from tfdt and the samples' durations.
    void aFragmentIsReadOnlyWhenItChecksOut() {
        QFETCH(QString, damage);
        QFETCH(bool, reads);
        QFETCH(bool, fills);
        const std::optional<Mp4Movie> movie = Mp4Movie::ofInitialization(initialization(1000));
        QVERIFY(movie);
        // Sequence 7, starting at tick 3000, with four samples of 60 bytes and 250 ticks each, so
        // 240 bytes of media. Raising one size to 61 makes the sum 241, which only the comparison
        // with the mdat can notice.
        QByteArray bytes = fragment(7, 3000, 4, 60, 250);
        // Renaming a box to "free" keeps its size, so the moof still divides into whole boxes and
        // only the required one is missing. Writing at -4 damages a size instead.
        if (damage == QLatin1String("sizes"))
            overwrite(bytes, fieldOf(bytes, "trun", 20), be32(61));
        else if (damage == QLatin1String("offset"))
            overwrite(bytes, fieldOf(bytes, "trun", 12), be32(8));
        else if (damage == QLatin1String("more"))
            overwrite(bytes, fieldOf(bytes, "trun", 8), be32(5));
        else if (damage == QLatin1String("fewer"))
            overwrite(bytes, fieldOf(bytes, "trun", 8), be32(3));
        else if (damage == QLatin1String("track"))
            overwrite(bytes, fieldOf(bytes, "tfhd", 8), be32(2));
        else if (damage == QLatin1String("tfdt"))
            overwrite(bytes, fieldOf(bytes, "tfdt", 0), "free");
        else if (damage == QLatin1String("child"))
            overwrite(bytes, fieldOf(bytes, "tfdt", -4), be32(200));
        else if (damage == QLatin1String("mfhd"))
            overwrite(bytes, fieldOf(bytes, "mfhd", 0), "free");
        const std::optional<Mp4Box> moof = Mp4Box::read(bytes, 0, bytes.size());
        QVERIFY(moof);
        // The array passed here starts at the mdat itself, while the position and the limit count
        // from the start of the whole stream.
        const std::optional<Mp4Box> mdat = Mp4Box::read(bytes.mid(moof->end()), moof->end(), bytes.size());
        QVERIFY(mdat);
        const std::optional<Mp4Fragment> read = Mp4Fragment::read(bytes, *moof, 0, &*movie);
        QCOMPARE(read.has_value(), reads);
        if (!read)
            return;
        QCOMPARE(read->fills(*mdat), fills);
        QCOMPARE(read->sequence, quint32(7));
        // (3000 + 4 * 250) / 1000 = 4 seconds. The rows with a wrong size or data offset get here
        // too, as neither touches the time.
        QCOMPARE(read->endSeconds(*movie), std::optional<double>(4.0));
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_Mp4Box)
#include "tst_Mp4Box.moc"
