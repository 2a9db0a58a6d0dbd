/*
 * Pins the text of the recording clock: seconds are cut to whole numbers, hours appear unpadded
 * from 3600 on and keep growing past a day, and negative or non-finite input falls back to 00:00.
 */
#include "SuiteMain.h"
#include "ui/panel/ElapsedTime.h"

#include <QTest>

#include <limits>

using namespace murlane;

class TestElapsedTime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void format_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 0.0 << "00:00";
        QTest::newRow("fractions are cut") << 59.99 << "00:59";
        QTest::newRow("a minute and a bit") << 65.9 << "01:05";
        QTest::newRow("just under an hour") << 3599.5 << "59:59";
        QTest::newRow("an hour") << 3600.0 << "1:00:00";
        // 3725 = 1 * 3600 + 2 * 60 + 5; minutes and seconds keep two digits once hours are shown.
        QTest::newRow("hours unpadded") << 3725.0 << "1:02:05";
        QTest::newRow("ten hours") << 37230.0 << "10:20:30";
        QTest::newRow("end of a day") << 86399.0 << "23:59:59";
        QTest::newRow("past a day") << 90000.0 << "25:00:00";
        QTest::newRow("99 hours") << 359999.0 << "99:59:59";
        QTest::newRow("100 hours") << 360000.0 << "100:00:00";
        QTest::newRow("negative") << -5.0 << "00:00";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "00:00";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "00:00";
    }
    void format() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(formatElapsed(seconds), text);
    }

    void hugeTimesDoNotOverflow() {
        // Far beyond any recording, but still an h:mm:ss text, never negative.
        const QString text = formatElapsed(1e300);
        // Two colons prove the hour form. Converting a double beyond an integer's range is
        // undefined in C++, so the value has to be bounded before the conversion.
        QCOMPARE(text.count(QLatin1Char(':')), 2);
        QVERIFY(!text.startsWith(QLatin1Char('-')));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestElapsedTime)
#include "tst_ElapsedTime.moc"
