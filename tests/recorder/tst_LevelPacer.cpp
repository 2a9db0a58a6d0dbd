#include "SuiteMain.h"
#include "recorder/LevelPacer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <thread>

using namespace murlane;

namespace {

struct HandOver {
    float mic = 0;
    float system = 0;
    qint64 at = 0;
};

} // namespace

// How the capture's level reports reach the GUI thread.
class tst_LevelPacer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A burst of reports crosses at most twice, and the newest arrives.
    void aBurstArrivesAsItsNewestLevels() {
        QList<HandOver> handOvers;
        const auto pacer = LevelPacer::create([&](float mic, float system) {
            handOvers.append({mic, system, 0});
        });
        std::thread capture([&] {
            for (int i = 1; i <= 50; ++i)
                pacer->report(float(i) / 100, float(i) / 200);
        });
        capture.join();
        QTRY_VERIFY(!handOvers.isEmpty() && handOvers.last().mic == 0.5f);
        QCOMPARE(handOvers.last().system, 0.25f);
        QTest::qWait(250);
        QVERIFY2(handOvers.size() <= 2, qPrintable(QString::number(handOvers.size())));
    }

    // Reports as the capture sends them, every few milliseconds: hand-overs
    // are an interval apart, and the last report still arrives after the
    // reports stop.
    void steadyReportsCrossOncePerInterval() {
        QElapsedTimer clock;
        clock.start();
        QList<HandOver> handOvers;
        const auto pacer = LevelPacer::create([&](float mic, float system) {
            handOvers.append({mic, system, clock.elapsed()});
        });
        std::atomic<bool> done = false;
        std::thread capture([&] {
            int i = 0;
            while (clock.elapsed() < 600) {
                // Never the last report's levels.
                pacer->report(float(++i % 50) / 100, 0.5f);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            pacer->report(0.99f, 0.75f);
            done = true;
        });
        QTRY_VERIFY(done.load());
        capture.join();
        QTRY_VERIFY(!handOvers.isEmpty() && handOvers.last().mic == 0.99f);
        QCOMPARE(handOvers.last().system, 0.75f);
        // At most six intervals in 0.6 s, the first at once, and the last
        // report's (fewer when a loaded machine keeps the GUI thread waiting).
        QVERIFY2(handOvers.size() <= 8, qPrintable(QString::number(handOvers.size())));
        for (qsizetype i = 1; i < handOvers.size(); ++i)
            QVERIFY2(
                handOvers.at(i).at - handOvers.at(i - 1).at >= 95,
                qPrintable(QStringLiteral("%1 ms apart").arg(handOvers.at(i).at - handOvers.at(i - 1).at)));
    }

    // A report that comes before the interval since the last hand-over is
    // over posts nothing to the GUI thread, which it would wake for nothing
    // (the next report, or the pacer's own timer, takes it over); a report
    // once it is over crosses at once.
    void aReportWithinTheIntervalWakesNothing() {
        QList<HandOver> handOvers;
        const auto pacer = LevelPacer::create(
            [&](float mic, float system) {
                handOvers.append({mic, system, 0});
            },
            std::chrono::hours(1));
        int posted = 0;
        PostCounter counter(&posted);
        QCoreApplication::instance()->installEventFilter(&counter);
        pacer->report(0.1f, 0.2f);
        QTRY_COMPARE(handOvers.size(), 1);
        QCOMPARE(posted, 1);
        pacer->report(0.3f, 0.4f);
        pacer->report(0.5f, 0.6f);
        QCoreApplication::processEvents();
        QCOMPARE(posted, 1);
        QCOMPARE(handOvers.size(), 1);
        QCoreApplication::instance()->removeEventFilter(&counter);
    }

private:
    // Counts the calls posted to the application object.
    class PostCounter : public QObject {
    public:
        explicit PostCounter(int* posted)
            : m_posted(posted) {}
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
                ++*m_posted;
            return false;
        }

    private:
        int* m_posted;
    };
};

MURLANE_TEST_GUILESS_MAIN(tst_LevelPacer)
#include "tst_LevelPacer.moc"
