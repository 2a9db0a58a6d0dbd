/*
 * Checks that the spinner's frame depends on nothing but the time passed in and the number of
 * frames. The frame list is pinned first, in playing order, since the clock test uses positions in
 * it to tell which string a moment should give.
 */
#include "ViewHarness.h"

#include "ui/components/SpinnerFrames.h"

#include <QTest>
#include <QTimeZone>

using namespace murlane;

class TestSpinnerFrames : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void framesAreTheTenBraillePatterns() {
        const QStringList frames = SpinnerFrames::frames();
        const QList<char16_t> expected{0x280b, 0x2819, 0x2839, 0x2838, 0x283c,
                                       0x2834, 0x2826, 0x2827, 0x2807, 0x280f};
        QCOMPARE(frames.size(), expected.size());
        for (int i = 0; i < frames.size(); ++i) {
            QCOMPARE(frames.at(i), QString(QChar(expected.at(i))));
        }
    }

    // The frame follows the absolute time in steps of 0.08 s from
    // 2001-01-01 00:00:00 UTC.
    void frameFollowsTheClock_data() {
        QTest::addColumn<qint64>("msSinceReference");
        QTest::addColumn<int>("index");
        // The index is the milliseconds divided by 80, rounded down, modulo 10: 799 / 80 gives 9,
        // and 800 / 80 gives 10, which wraps to 0.
        QTest::newRow("reference") << qint64(0) << 0;
        QTest::newRow("just before the second frame") << qint64(79) << 0;
        QTest::newRow("second frame") << qint64(80) << 1;
        QTest::newRow("last frame") << qint64(799) << 9;
        QTest::newRow("full cycle wraps") << qint64(800) << 0;
        // A day is 1,080,000 steps, a multiple of 10, so just the extra 240 ms count: 240 / 80 =
        // 3.
        QTest::newRow("a day later") << qint64(86'400'000 + 240) << 3;
        // Rounding has to go down, not towards zero: -1 ms is step -1, which wraps to 9, and -81
        // ms is step -2, which wraps to 8.
        QTest::newRow("before the reference") << qint64(-1) << 9;
        QTest::newRow("one step before") << qint64(-80) << 9;
        QTest::newRow("two steps before") << qint64(-81) << 8;
    }
    void frameFollowsTheClock() {
        QFETCH(qint64, msSinceReference);
        QFETCH(int, index);
        const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
        const QDateTime at = reference.addMSecs(msSinceReference);
        QCOMPARE(SpinnerFrames::frameIndexAt(at, 10), index);
        SpinnerFrames spinner;
        QCOMPARE(spinner.frameAt(at), SpinnerFrames::frames().at(index));
        // The same moment in another zone is the same frame.
        QCOMPARE(SpinnerFrames::frameIndexAt(at.toTimeZone(QTimeZone(5 * 3600 + 1800)), 10), index);
    }

    void emptyFrameListIsHarmless() {
        // With no frames there is nothing to take the remainder by, so the index is 0 instead of a
        // division by zero.
        QCOMPARE(SpinnerFrames::frameIndexAt(QDateTime::currentDateTimeUtc(), 0), 0);
    }
};

MURLANE_VIEW_TEST_MAIN(TestSpinnerFrames)
#include "tst_SpinnerFrames.moc"
