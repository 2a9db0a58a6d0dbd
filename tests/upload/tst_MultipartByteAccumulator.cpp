/*
 * Checks that pieces of any listed size come out of the accumulator as parts of one fixed size, in
 * order, with the shorter rest handed over at the end. Each test appends, takes the full parts and
 * finally takes the remainder. The other two tests compare data pointers to see when memory is
 * shared or reused instead of copied.
 */
#include "SuiteMain.h"
#include "upload/MultipartByteAccumulator.h"

#include <QTest>

using namespace murlane;

namespace {

// Bytes that differ from position to position, so a part cut at the wrong
// place or a piece appended twice shows.
QByteArray counting(qsizetype size, int start) {
    // The array starts uninitialized, so the loop has to write all of it. As 251 is prime, a step
    // of 7 repeats no value within 251 consecutive bytes of a piece.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((start + i * 7) % 251);
    return bytes;
}

} // namespace

class tst_MultipartByteAccumulator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cutsEqualPartsInOrder_data();
    void cutsEqualPartsInOrder();
    void wholePartInputIsShared();
    void sentPartIsReusedOnlyOnceFree_data();
    void sentPartIsReusedOnlyOnceFree();
};

void tst_MultipartByteAccumulator::cutsEqualPartsInOrder_data() {
    QTest::addColumn<qint64>("partSize");
    QTest::addColumn<QList<int>>("pieces");
    QTest::newRow("pieces smaller than a part") << qint64(100) << QList<int>{30, 30, 30, 30, 30, 5};
    QTest::newRow("pieces larger than a part") << qint64(100) << QList<int>{250, 170, 80};
    QTest::newRow("pieces of exactly a part") << qint64(100) << QList<int>{100, 100, 100};
    QTest::newRow("a part after a partial one") << qint64(100) << QList<int>{40, 100, 260, 1};
    QTest::newRow("ends on a part boundary") << qint64(64) << QList<int>{32, 32, 64, 128};
    QTest::newRow("empty pieces") << qint64(10) << QList<int>{0, 15, 0, 5, 0};
    // The held bytes go 4, 3, 2, 1, 0, 4: each append from the second to the fifth completes one
    // part, at a different place in the piece, and 4 bytes remain.
    QTest::newRow("four into five") << qint64(5) << QList<int>{4, 4, 4, 4, 4, 4};
}

void tst_MultipartByteAccumulator::cutsEqualPartsInOrder() {
    QFETCH(qint64, partSize);
    QFETCH(QList<int>, pieces);
    MultipartByteAccumulator accumulator(partSize);
    QByteArray sent;
    QByteArray received;
    for (int size : pieces) {
        // Seeding with the bytes sent so far makes pieces of equal size differ from one another.
        const QByteArray piece = counting(size, int(sent.size()));
        sent += piece;
        accumulator.append(piece);
        for (const QByteArray& part : accumulator.takeFullParts()) {
            QCOMPARE(part.size(), partSize);
            received += part;
        }
        // Whatever is not yet a whole part is still held, and only that.
        QCOMPARE(received.size() + accumulator.buffered().size(), sent.size());
        // A full part left behind by takeFullParts() would show here, as the sum above would still
        // be right.
        QVERIFY(accumulator.buffered().size() < partSize);
    }
    const QByteArray rest = accumulator.takeRemainder();
    QCOMPARE(rest.size(), sent.size() % partSize);
    received += rest;
    QCOMPARE(received, sent);
    QVERIFY(accumulator.buffered().isEmpty());
    QVERIFY(accumulator.takeFullParts().isEmpty());
    QVERIFY(accumulator.takeRemainder().isEmpty());
}

void tst_MultipartByteAccumulator::wholePartInputIsShared() {
    MultipartByteAccumulator accumulator(8);
    const QByteArray part = counting(8, 0);
    accumulator.append(part);
    const QList<QByteArray> parts = accumulator.takeFullParts();
    QCOMPARE(parts.size(), 1);
    // Equal pointers prove that an input of exactly one part is passed on without a copy.
    // constData() is used because data() on a non-const array could detach it.
    QCOMPARE(parts.first().constData(), part.constData());
}

void tst_MultipartByteAccumulator::sentPartIsReusedOnlyOnceFree_data() {
    QTest::addColumn<bool>("stillHeld");
    QTest::addColumn<bool>("released");
    QTest::newRow("free") << false << false;
    QTest::newRow("still read elsewhere") << true << false;
    QTest::newRow("let go of") << true << true;
}

void tst_MultipartByteAccumulator::sentPartIsReusedOnlyOnceFree() {
    QFETCH(bool, stillHeld);
    QFETCH(bool, released);
    MultipartByteAccumulator accumulator(100);
    // Of these 150 bytes, 100 leave as the first part and 50 begin the second. The next 110 add
    // the missing 50 and leave 60 for a third part, the one that may land in the recycled memory.
    const QByteArray first = counting(150, 0);
    const QByteArray second = counting(110, 150);
    const QByteArray sent = first + second;
    accumulator.append(first);
    QList<QByteArray> parts = accumulator.takeFullParts();
    QCOMPARE(parts.size(), 1);
    const char* memory = parts.first().constData();
    // An upload or a journal write may still read the part after it was offered.
    const QByteArray reader = stillHeld ? parts.first() : QByteArray();
    // takeFirst() moves the part out of the list; a reference left in the list would keep the
    // memory shared, and it could not be reused.
    accumulator.recycle(parts.takeFirst());
    if (released) {
        accumulator.releaseSpares();
        // The reader's copy is the only one left.
        QVERIFY(reader.isDetached());
    }

    // This fills the part begun before the offer and begins another, in the
    // offered memory only when nothing else holds it.
    accumulator.append(second);
    parts = accumulator.takeFullParts();
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts.first(), sent.mid(100, 100));
    const QByteArray rest = accumulator.takeRemainder();
    QCOMPARE(rest, sent.mid(200));
    QCOMPARE(rest.constData() == memory, !stillHeld);
    if (stillHeld)
        QCOMPARE(reader, sent.left(100));
}

MURLANE_TEST_GUILESS_MAIN(tst_MultipartByteAccumulator)
#include "tst_MultipartByteAccumulator.moc"
