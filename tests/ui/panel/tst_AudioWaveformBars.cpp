#include "SuiteMain.h"
#include "ui/panel/AudioWaveformBars.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

using namespace murlane;

namespace {

// The meter at the panel's scale: 5 px bars, 4 px apart, in a 27 px row,
// 4/3 px to the point; every jitter 1, so heights follow from the level.
struct Meter {
    AudioWaveformModel model{[] {
        return 1.0;
    }};
    AudioWaveformBars bars;

    explicit Meter(AudioWaveformBars::Pace pace = AudioWaveformBars::Pace::everyFrame, int count = 9) {
        bars.setPace(pace);
        model.setBarCount(count);
        bars.setSize({9 * 5 + 8 * 4, 27});
        bars.setBarWidth(5);
        bars.setBarSpacing(4);
        bars.setRadius(3);
        bars.setUnit(4.0 / 3.0);
        bars.setModel(&model);
    }
    bool settles() {
        return QTest::qWaitFor([this] { return !bars.moving(); }, 5000);
    }
};

void addPaces() {
    QTest::addColumn<int>("pace");
    QTest::newRow("every frame (GPU)") << int(AudioWaveformBars::Pace::everyFrame);
    QTest::newRow("one frame a move (software)") << int(AudioWaveformBars::Pace::oneFramePerMove);
}

} // namespace

class TestAudioWaveformBars : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A changed bar eases from where it stood to its new height and stops
    // there; until the clock ticks it has not jumped.
    void changedBarEasesToItsNewHeight_data() { addPaces(); }
    void changedBarEasesToItsNewHeight() {
        QFETCH(int, pace);
        Meter meter{AudioWaveformBars::Pace(pace)};
        QCOMPARE(meter.bars.shownPoints(4), 3.0);
        QSignalSpy moving(&meter.bars, &AudioWaveformBars::movingChanged);
        meter.model.setLevels(1.0f, 0.0f);
        QVERIFY(meter.bars.moving());
        QCOMPARE(meter.bars.shownPoints(4), 3.0);
        QVERIFY(meter.settles());
        QCOMPARE(moving.count(), 2);
        for (int i = 0; i < 9; ++i) {
            QCOMPARE(meter.bars.shownPoints(i), meter.model.heightPoints(i));
        }
    }

    // A bar caught mid-move sets off again from where it is drawn, not from
    // where its last move was going.
    void barCaughtMidMoveStartsFromWhereItIsDrawn_data() { addPaces(); }
    void barCaughtMidMoveStartsFromWhereItIsDrawn() {
        QFETCH(int, pace);
        Meter meter{AudioWaveformBars::Pace(pace)};
        meter.model.setLevels(1.0f, 0.0f);
        QVERIFY(QTest::qWaitFor([&] { return meter.bars.shownPoints(4) > 3.0; }, 5000));
        if (!meter.bars.moving()) {
            QSKIP("the whole move ran within one tick of a loaded machine");
        }
        const double drawn = meter.bars.shownPoints(4);
        meter.model.setLevels(0.0f, 0.0f);
        QCOMPARE(meter.bars.shownPoints(4), drawn);
        QVERIFY(meter.settles());
        QCOMPARE(meter.bars.shownPoints(4), 3.0);
    }

    // Every frame, a move passes through the ease's heights on its way; one
    // frame a move, it is first drawn three quarters of the way there.
    void aMoveIsDrawnAtItsPace_data() { addPaces(); }
    void aMoveIsDrawnAtItsPace() {
        QFETCH(int, pace);
        Meter meter{AudioWaveformBars::Pace(pace)};
        const double from = meter.bars.shownPoints(4);
        meter.model.setLevels(1.0f, 0.0f);
        const double to = meter.model.heightPoints(4);
        QList<double> between;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const double shown = meter.bars.shownPoints(4);
                if (shown != from && shown != to && (between.isEmpty() || between.last() != shown))
                    between.append(shown);
                return !meter.bars.moving();
            },
            5000));
        QCOMPARE(meter.bars.shownPoints(4), to);
        if (between.isEmpty())
            QSKIP("the whole move ran within one tick of a loaded machine");
        if (AudioWaveformBars::Pace(pace) == AudioWaveformBars::Pace::oneFramePerMove) {
            QCOMPARE(between.size(), 1);
            QCOMPARE(between.first(), from + (to - from) * 0.75);
        }
        for (qsizetype i = 1; i < between.size(); ++i)
            QVERIFY(between.at(i) > between.at(i - 1));
    }

    // One frame a move, the step is drawn on the turn of the event loop
    // after the level came, which needs no wake-up of its own: no timer
    // runs out first.
    void aSoftwareStepComesOnTheNextTurn() {
        Meter meter{AudioWaveformBars::Pace::oneFramePerMove};
        const double from = meter.bars.shownPoints(4);
        meter.model.setLevels(1.0f, 0.0f);
        const double to = meter.model.heightPoints(4);
        QCOMPARE(meter.bars.shownPoints(4), from);
        QCoreApplication::processEvents();
        QCOMPARE(meter.bars.shownPoints(4), from + (to - from) * 0.75);
        QVERIFY(meter.settles());
        QCOMPARE(meter.bars.shownPoints(4), to);
    }

    // Bars that come with the model stand at their heights at once, and a
    // level that does not change moves nothing: an idle meter never ticks.
    void nothingMovesWithoutAChange() {
        AudioWaveformModel model([] { return 1.0; });
        model.setBarCount(9);
        model.setLevels(0.6f, 0.0f);
        AudioWaveformBars bars;
        bars.setModel(&model);
        QVERIFY(!bars.moving());
        QCOMPARE(bars.shownPoints(4), model.heightPoints(4));
        model.setLevels(0.6f, 0.0f);
        QVERIFY(!bars.moving());
        model.setBarCount(12);
        QVERIFY(!bars.moving());
        QCOMPARE(bars.shownPoints(11), 3.0);
    }

    // Bars sit in slots of bar width plus spacing, centred in the row the
    // way anchors centre a Rectangle: an odd whole-pixel height on a whole
    // pixel.
    void barPlacement_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<float>("level");
        QTest::addColumn<QRectF>("rect");
        // 3 points rest: 4 px, centred at 14 of 27.
        QTest::newRow("resting first bar") << 0 << 0.0f << QRectF(0, 12, 5, 4);
        // Level 0.6, bar 2 of 9: 0.722 * 0.6 * 20 = 8.667 points, 11.556 px,
        // an odd whole part: its centre is (11.556 + 1) / 2 from its top.
        QTest::newRow("odd height") << 2 << 0.6f
                                    << QRectF(18, 14 - (20 * (1 - 2.5 / 9) * 0.6 * 4 / 3 + 1) / 2, 5,
                                              20 * (1 - 2.5 / 9) * 0.6 * 4 / 3);
        // Level 1, bar 0: 10 points, 13.333 px, odd: centre (13.333 + 1) / 2.
        QTest::newRow("full level first bar") << 0 << 1.0f << QRectF(0, 14 - (40.0 / 3 + 1) / 2, 5, 40.0 / 3);
        // Level 1, bar 6: 0.833 * 20 = 16.667 points, 22.222 px, even.
        QTest::newRow("even height") << 6 << 1.0f << QRectF(54, 14 - 200.0 / 18, 5, 200.0 / 9);
    }
    void barPlacement() {
        QFETCH(int, index);
        QFETCH(float, level);
        QFETCH(QRectF, rect);
        Meter meter;
        meter.model.setLevels(level, 0.0f);
        QVERIFY(meter.settles());
        const QRectF drawn = meter.bars.barRect(index);
        QCOMPARE(drawn.x(), rect.x());
        QCOMPARE(drawn.width(), rect.width());
        QVERIFY2(qAbs(drawn.height() - rect.height()) < 1e-3, qPrintable(QString::number(drawn.height())));
        QVERIFY2(qAbs(drawn.y() - rect.y()) < 1e-3, qPrintable(QString::number(drawn.y())));
    }
};

MURLANE_TEST_MAIN(TestAudioWaveformBars)
#include "tst_AudioWaveformBars.moc"
