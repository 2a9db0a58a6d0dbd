/*
 * Checks the waveform model in two layers. Tables first pin the static steps: bar index, level and
 * jitter become a height in points, and the louder of two levels becomes a tone. Live models are
 * then driven through setLevels and setBarCount. Where draws are counted or heights compared, a
 * scripted source replaces the random jitter, so the results are exact, and an item model tester
 * watches that rows and signals agree.
 */
#include "SuiteMain.h"
#include "ui/panel/AudioWaveformModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace murlane;

namespace {

// A jitter source that hands out a fixed sequence and counts its draws.
struct ScriptedJitter {
    QList<double> values{1.0};
    int draws = 0;
    // The returned function captures this object by pointer, so the struct must outlive the model
    // that draws from it. The tests declare it before the model, which destroys it after the
    // model.
    AudioWaveformModel::JitterSource source() {
        return [this] {
            // The index wraps, so a short list serves any number of draws; the list must not be
            // empty, as the remainder would divide by zero. Setting draws back to 0 restarts the
            // sequence.
            return values.at(draws++ % values.size());
        };
    }
};

double heightPoints(const AudioWaveformModel& model, int row) {
    return model.data(model.index(row), AudioWaveformModel::HeightPointsRole).toDouble();
}

} // namespace

class TestAudioWaveformModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The centre is barCount / 2, so with nine bars bars 4 and 5 share the
    // top weight.
    void weightsOfNineBars() {
        // Weight falls from the centre at 4.5 to half at the far end: bar 4 is 0.5 away, so 1 -
        // (0.5 / 4.5) * 0.5 = 0.944. The row is lopsided, bar 0 having 0.5 but bar 8 0.611. The
        // tolerance covers the rounding to three decimals.
        const QList<double> expected{0.5, 0.611, 0.722, 0.833, 0.944, 0.944, 0.833, 0.722, 0.611};
        for (int i = 0; i < 9; ++i) {
            QVERIFY2(std::abs(AudioWaveformModel::barWeight(i, 9) - expected.at(i)) < 0.0006,
                     qPrintable(QString::number(i)));
        }
        // A single bar has its centre at 0.5 and lies a full half-width from it, so it gets the
        // lowest weight.
        QCOMPARE(AudioWaveformModel::barWeight(0, 1), 0.5);
    }

    void heights_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("bars");
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("jitter");
        QTest::addColumn<double>("points");
        // Full height is 20 points and the height never drops below 0.15, hence 20 * 0.15 = 3
        // points at rest.
        QTest::newRow("silence rests at 3 points") << 4 << 9 << 0.0 << 1.0 << 3.0;
        QTest::newRow("silence at any jitter") << 0 << 9 << 0.0 << 0.7 << 3.0;
        QTest::newRow("mid level, centre bar") << 4 << 9 << 0.6 << 0.85 << 20 * (17.0 / 18.0) * 0.6 * 0.85;
        // Weight, level and jitter multiply: 0.5 * 0.6 * 0.85 = 0.255, and 20 points of that are
        // 5.1.
        QTest::newRow("mid level, first bar") << 0 << 9 << 0.6 << 0.85 << 5.1;
        QTest::newRow("full level, centre bar") << 4 << 9 << 1.0 << 1.0 << 20 * (17.0 / 18.0);
        QTest::newRow("full level, first bar") << 0 << 9 << 1.0 << 1.0 << 10.0;
        QTest::newRow("full level, last bar") << 8 << 9 << 1.0 << 1.0 << 20 * (1 - (3.5 / 4.5) * 0.5);
        QTest::newRow("full level, lowest jitter") << 0 << 9 << 1.0 << 0.7 << 7.0;
        QTest::newRow("one bar never exceeds half") << 0 << 1 << 1.0 << 1.0 << 10.0;
    }
    void heights() {
        QFETCH(int, index);
        QFETCH(int, bars);
        QFETCH(double, level);
        QFETCH(double, jitter);
        QFETCH(double, points);
        const double height = AudioWaveformModel::barHeight(index, bars, level, jitter);
        QVERIFY(height >= 0.15 && height <= 1.0);
        QVERIFY2(std::abs(AudioWaveformModel::barPoints(height) - points) < 1e-9,
                 qPrintable(QString::number(AudioWaveformModel::barPoints(height))));
    }

    void tones_data() {
        QTest::addColumn<float>("mic");
        QTest::addColumn<float>("system");
        QTest::addColumn<AudioWaveformModel::Tone>("tone");
        QTest::newRow("silence") << 0.0f << 0.0f << AudioWaveformModel::Tone::Green;
        QTest::newRow("exactly 0.5") << 0.5f << 0.0f << AudioWaveformModel::Tone::Green;
        QTest::newRow("0.51") << 0.51f << 0.0f << AudioWaveformModel::Tone::Orange;
        // As a float 0.8 is slightly above the double 0.8, so this row holds only if the threshold
        // is compared in float precision.
        QTest::newRow("exactly 0.8") << 0.0f << 0.8f << AudioWaveformModel::Tone::Orange;
        QTest::newRow("0.81") << 0.81f << 0.0f << AudioWaveformModel::Tone::Red;
        QTest::newRow("the louder level counts") << 0.9f << 0.1f << AudioWaveformModel::Tone::Red;
    }
    void tones() {
        QFETCH(float, mic);
        QFETCH(float, system);
        QFETCH(AudioWaveformModel::Tone, tone);
        QCOMPARE(AudioWaveformModel::toneFor(AudioWaveformModel::loudest(mic, system)), tone);
        AudioWaveformModel model;
        model.setLevels(mic, system);
        QCOMPARE(model.tone(), tone);
    }

    void jitterFromDraws_data() {
        QTest::addColumn<quint64>("draw");
        QTest::addColumn<double>("jitter");
        QTest::newRow("lowest") << quint64(0) << 0.7;
        // Half of the top draw lands halfway through the range: 0.7 + 0.3 * 0.5 = 0.85. The top
        // value 2^53 itself is a valid draw and gives exactly 1.0.
        QTest::newRow("middle") << (quint64(1) << 52) << 0.85;
        QTest::newRow("highest") << (quint64(1) << 53) << 1.0;
    }
    void jitterFromDraws() {
        QFETCH(quint64, draw);
        QFETCH(double, jitter);
        QVERIFY(std::abs(AudioWaveformModel::jitterFromDraw(draw) - jitter) < 1e-12);
    }

    void systemJitterStaysInRange() {
        for (int i = 0; i < 2000; ++i) {
            const double jitter = AudioWaveformModel::systemJitter();
            QVERIFY(jitter >= 0.7 && jitter <= 1.0);
        }
    }

    // Heights move only when a level changes: a steady level draws nothing,
    // each changed level draws once per bar and the second draw stands.
    void drawsOnlyOnLevelChanges() {
        ScriptedJitter jitter;
        jitter.values = {0.7, 1.0};
        AudioWaveformModel model(jitter.source());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setBarCount(9);
        // The spy starts after the bars exist, so its count covers level changes alone.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

        model.setLevels(1.0f, 0.0f);
        QCOMPARE(jitter.draws, 9);
        QCOMPARE(changed.count(), 1);
        model.setLevels(1.0f, 0.0f);
        QCOMPARE(jitter.draws, 9);
        QCOMPARE(changed.count(), 1);

        jitter.draws = 0;
        // Eighteen draws run over ten values: draws 0 to 8 give the nine bars 0.7, and draw 9, the
        // first of the second round, gives bar 0 its 1.0. Had the first round stood, bar 0 would
        // measure 7 points instead of 10.
        jitter.values = {0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 1.0};
        model.setLevels(0.9f, 1.0f);
        QCOMPARE(jitter.draws, 18);
        QCOMPARE(changed.count(), 3);
        // Bar 0 got 0.7 from the first draw and 1.0 from the second.
        QVERIFY(std::abs(heightPoints(model, 0) - 10.0) < 1e-9);
    }

    void barsStartAtRestAndKeepTheirPlace() {
        ScriptedJitter jitter;
        AudioWaveformModel model(jitter.source());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 0);
        model.redraw(); // an empty row draws nothing
        QCOMPARE(jitter.draws, 0);
        model.setBarCount(9);
        QCOMPARE(model.rowCount(), 9);
        QCOMPARE(heightPoints(model, 4), 3.0);
        model.setLevels(1.0f, 1.0f);
        const double centre = heightPoints(model, 4);
        // Resizing leaves the heights of surviving bars alone. Recomputed for eleven bars, bar 4
        // would shrink from 18.89 to 17.27 points; the added bar 10 rests at 3 although the level
        // is full.
        model.setBarCount(11);
        QCOMPARE(heightPoints(model, 4), centre);
        QCOMPARE(heightPoints(model, 10), 3.0);
        model.setBarCount(3);
        QCOMPARE(model.rowCount(), 3);
        // A negative count is taken as an empty row.
        model.setBarCount(-1);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.roleNames().value(AudioWaveformModel::HeightPointsRole), QByteArray("heightPoints"));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestAudioWaveformModel)
#include "tst_AudioWaveformModel.moc"
