#include "SuiteMain.h"
#include "SyncMarkAccount.h"

#include <QTest>

using namespace murlane::testing;

namespace {

constexpr int markCount = 12;
// The scene's clock runs this far ahead of the recording's (seconds).
constexpr double sceneAhead = 100;

std::int64_t sceneTime(double recordingSeconds) {
    return std::int64_t((recordingSeconds + sceneAhead) * 1e9);
}

// Where mark `index`'s flash plays in a recording that holds it on time.
double flashAt(int index) {
    return 1.0 + index;
}

} // namespace

// The A/V suites' account of their sync marks, over a recording whose every
// picture and beep is known: what it measures, what it lets a run set aside
// and on whose word, and when it fails a run.
class TestSyncMarkAccount : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void accountsForEveryMark_data() {
        QTest::addColumn<QList<int>>("lostFlashes");  // not in the recording
        QTest::addColumn<QList<int>>("neverShown");   // the scene's word that the flash never showed
        QTest::addColumn<QList<int>>("undatedBeeps"); // the scene has no time for the beep
        QTest::addColumn<QList<int>>("lostBeeps");    // the beep is not in the recording
        QTest::addColumn<double>("lateBeepMs");       // mark 5's beep plays this late
        QTest::addColumn<QList<int>>("counts");       // measured, set aside, undated, missing
        QTest::addColumn<QString>("failure");         // a part of the failure; empty: passes
        const QList<int> none;
        QTest::newRow("every mark measured")
            << none << none << none << none << 0.0 << QList<int>{12, 0, 0, 0} << QString();
        QTest::newRow("a beep 19 ms late")
            << none << none << none << none << 19.0 << QList<int>{12, 0, 0, 0} << QString();
        QTest::newRow("a beep 21 ms late") << none << none << none << none << 21.0 << QList<int>{12, 0, 0, 0}
                                           << QStringLiteral("mark 5: sound and picture 21.0 ms apart");
        QTest::newRow("a beep 21 ms early")
            << none << none << none << none << -21.0 << QList<int>{12, 0, 0, 0}
            << QStringLiteral("mark 5: sound and picture -21.0 ms apart");
        QTest::newRow("a flash lost on the scene's word")
            << QList<int>{4} << QList<int>{4} << none << none << 0.0 << QList<int>{11, 1, 0, 0} << QString();
        QTest::newRow("a flash lost that the scene showed")
            << QList<int>{4} << none << none << none << 0.0 << QList<int>{11, 0, 0, 1}
            << QStringLiteral("mark 4 is missing from the recording, though the scene showed its flash");
        QTest::newRow("two flashes lost on the scene's word")
            << QList<int>{4, 8} << QList<int>{4, 8} << none << none << 0.0 << QList<int>{10, 2, 0, 0}
            << QStringLiteral("2 of 12 held marks were set aside or undated: more than 1 in 10");
        QTest::newRow("a beep undated")
            << none << none << QList<int>{6} << none << 0.0 << QList<int>{11, 0, 1, 0} << QString();
        QTest::newRow("one set aside, one undated")
            << QList<int>{4} << QList<int>{4} << QList<int>{6} << none << 0.0 << QList<int>{10, 1, 1, 0}
            << QStringLiteral("2 of 12 held marks were set aside or undated: more than 1 in 10");
        QTest::newRow("a flash without its beep")
            << none << none << none << QList<int>{7} << 0.0 << QList<int>{11, 0, 0, 0}
            << QStringLiteral("mark 7: no beep near its flash at 8.000 s");
    }
    void accountsForEveryMark() {
        QFETCH(QList<int>, lostFlashes);
        QFETCH(QList<int>, neverShown);
        QFETCH(QList<int>, undatedBeeps);
        QFETCH(QList<int>, lostBeeps);
        QFETCH(double, lateBeepMs);
        QFETCH(QList<int>, counts);
        QFETCH(QString, failure);

        // A picture every 1/30 s from 0.5 s to the end, white over each
        // flash the recording holds; a beep with each mark but those lost.
        RecordedMarks found;
        std::map<int, SceneMark> scene;
        for (int index = 0; index < markCount; ++index) {
            SceneMark mark;
            mark.due = sceneTime(flashAt(index));
            mark.played = undatedBeeps.contains(index) ? 0 : mark.due;
            if (neverShown.contains(index))
                mark.neverShown = QStringLiteral("the scene never showed it");
            else
                mark.shown = mark.due;
            scene[index] = mark;
            if (!lostFlashes.contains(index))
                found.flashes.push_back({flashAt(index), index % SyncMarks::kinds});
            if (!lostBeeps.contains(index))
                found.beeps.push_back(flashAt(index) + (index == 5 ? lateBeepMs / 1000 : 0));
        }
        for (int frame = 15; frame < (markCount + 1) * 30; ++frame) {
            const double time = frame / 30.0;
            const int index = int(time) - 1;
            const bool flash = index >= 0 && index < markCount && time - flashAt(index) < 0.2 &&
                               !lostFlashes.contains(index);
            found.pictures.push_back({time, flash ? 235.0 : 40.0});
        }
        const double lastPicture = found.pictures.back().time;

        const SyncMarkAccount account(
            found, scene, found.flashes.front().kind, 0.5, lastPicture, 0.2, [](int index, double, double) {
                return QStringList{QStringLiteral("the scene's story of mark %1").arg(index)};
            });
        QCOMPARE((QList<int>{account.measured(), account.setAside(), account.undated(), account.missing()}),
                 counts);
        const QString summary = account.summary();
        QVERIFY2(summary.contains(QStringLiteral("%1 set aside").arg(counts[1])) &&
                     summary.contains(QStringLiteral("%1 undated").arg(counts[2])) &&
                     summary.contains(QStringLiteral("%1 missing").arg(counts[3])),
                 qPrintable(summary));
        for (int index : neverShown)
            QVERIFY2(
                summary.contains(QStringLiteral("set aside: mark %1: the scene never showed it").arg(index)),
                qPrintable(summary));

        const QString why = account.failure();
        if (failure.isEmpty()) {
            QVERIFY2(why.isEmpty(), qPrintable(why));
            return;
        }
        QVERIFY2(why.contains(failure), qPrintable(why));
        // A failing mark tells how it came about: every picture of the
        // recording around it with its date, and the scene's own record.
        if (failure.startsWith(QStringLiteral("mark "))) {
            const int index = failure.section(QLatin1Char(' '), 1, 1).section(QLatin1Char(':'), 0, 0).toInt();
            const QString around = QStringLiteral("the recording's pictures around it (s, luma): ");
            const QString itsPicture =
                QString::number(flashAt(index), 'f', 3) +
                (lostFlashes.contains(index) ? QStringLiteral(" (40)") : QStringLiteral(" flash (235)"));
            QVERIFY2(why.contains(around) && why.contains(itsPicture), qPrintable(why));
            QVERIFY2(why.contains(QStringLiteral("the scene's story of mark %1").arg(index)),
                     qPrintable(why));
        }
    }
};

MURLANE_TEST_GUILESS_MAIN(TestSyncMarkAccount)
#include "tst_SyncMarkAccount.moc"
