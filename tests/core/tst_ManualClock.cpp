#include "ManualClock.h"
#include "SuiteMain.h"

#include <QTest>

using namespace murlane;
using namespace std::chrono_literals;

namespace {

qint64 ms(std::chrono::nanoseconds duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Sleeps and notes "name@<ms on the clock>" or "name cancelled".
QCoro::Task<void> sleepAndNote(ManualClock* clock, std::chrono::nanoseconds duration, QString name,
                               QStringList* notes, CancellationToken cancellation = {}) {
    try {
        co_await clock->sleep(duration, cancellation);
    } catch (const SleepCancelled&) {
        notes->append(name + QStringLiteral(" cancelled"));
        co_return;
    }
    notes->append(name + u'@' + QString::number(ms(clock->elapsed())));
}

// A poll loop: sleeps interval, notes the time, count times.
QCoro::Task<void> poll(ManualClock* clock, std::chrono::nanoseconds interval, int count, QStringList* notes) {
    for (int i = 0; i < count; ++i) {
        co_await clock->sleep(interval);
        notes->append(QString::number(ms(clock->elapsed())));
    }
}

} // namespace

class TestManualClock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void timeMovesOnlyWhenAdvanced() {
        const QDateTime start(QDate(2025, 3, 1), QTime(23, 59, 59), Qt::UTC);
        auto clock = std::make_unique<ManualClock>(start);
        const WallClock now = clock->clock();
        const MonotonicClock uptime = clock->monotonicClock();
        QCOMPARE(now(), start);
        QCOMPARE(uptime(), std::chrono::nanoseconds::zero());
        QTest::qWait(20);
        QCOMPARE(clock->now(), start);
        clock->advance(1500ms);
        QCOMPARE(now(), start.addMSecs(1500));
        QCOMPARE(clock->elapsed(), std::chrono::nanoseconds(1500ms));
        QCOMPARE(uptime(), std::chrono::nanoseconds(1500ms));
        clock.reset();
        QVERIFY(!now().isValid());
        QCOMPARE(uptime(), std::chrono::nanoseconds(1500ms));
        QCOMPARE(ManualClock().now(), ManualClock::defaultStart());
    }

    void sleepsEndInDeadlineOrderAtTheirDeadline() {
        ManualClock clock;
        QStringList notes;
        sleepAndNote(&clock, 3s, QStringLiteral("c"), &notes);
        sleepAndNote(&clock, 1s, QStringLiteral("a"), &notes);
        sleepAndNote(&clock, 2s, QStringLiteral("b"), &notes);
        sleepAndNote(&clock, 1s, QStringLiteral("a2"), &notes);
        QCOMPARE(clock.pendingSleeps(), 4);
        QCOMPARE(clock.nextDeadline(), std::optional<std::chrono::nanoseconds>(1s));
        clock.advance(999ms);
        QCOMPARE(notes, QStringList());
        QCOMPARE(clock.nextDeadline(), std::optional<std::chrono::nanoseconds>(1ms));
        clock.advance(1ms);
        QCOMPARE(notes, (QStringList{"a@1000", "a2@1000"}));
        clock.advance(10s);
        QCOMPARE(notes, (QStringList{"a@1000", "a2@1000", "b@2000", "c@3000"}));
        QCOMPARE(clock.elapsed(), std::chrono::nanoseconds(11s));
        QCOMPARE(clock.pendingSleeps(), 0);
        QCOMPARE(clock.requestedSleeps(), (QList<std::chrono::nanoseconds>{3s, 1s, 2s, 1s}));
    }

    // Sleeps started by a woken coroutine are run within the same advance.
    void oneAdvanceRunsAPollLoop() {
        ManualClock clock;
        QStringList notes;
        poll(&clock, 3s, 5, &notes);
        clock.advance(10s);
        QCOMPARE(notes, (QStringList{"3000", "6000", "9000"}));
        QCOMPARE(clock.nextDeadline(), std::optional<std::chrono::nanoseconds>(2s));
        QCOMPARE(clock.advanceToNextDeadline(), std::optional<std::chrono::nanoseconds>(2s));
        QCOMPARE(notes.last(), QStringLiteral("12000"));
        clock.advance(1h);
        QCOMPARE(notes.size(), 5);
        QCOMPARE(clock.advanceToNextDeadline(), std::nullopt);
    }

    void cancellation_data() {
        QTest::addColumn<bool>("cancelFirst");
        QTest::newRow("cancelled while sleeping") << false;
        QTest::newRow("token already cancelled") << true;
    }
    void cancellation() {
        QFETCH(bool, cancelFirst);
        ManualClock clock;
        QStringList notes;
        CancellationToken token;
        if (cancelFirst)
            token.cancel();
        sleepAndNote(&clock, 1min, QStringLiteral("s"), &notes, token);
        token.cancel();
        QCOMPARE(clock.pendingSleeps(), 0);
        // Ended from the event loop, not from inside cancel(), and without an advance.
        QCOMPARE(notes, QStringList());
        QTRY_COMPARE(notes, QStringList{"s cancelled"});
        clock.advance(2min);
        QCOMPARE(notes, QStringList{"s cancelled"});
    }

    void zeroSleepEndsOnTheNextTurn() {
        ManualClock clock;
        QStringList notes;
        sleepAndNote(&clock, 0ns, QStringLiteral("z"), &notes);
        sleepAndNote(&clock, -5s, QStringLiteral("n"), &notes);
        QCOMPARE(notes, QStringList());
        QTRY_COMPARE(notes, (QStringList{"z@0", "n@0"}));
        QCOMPARE(clock.pendingSleeps(), 0);
    }

    // Sleeps pending when the clock goes end with SleepCancelled, and so does
    // every later sleep of its sleeper.
    void destroyedClockCancelsItsSleeps() {
        auto clock = std::make_unique<ManualClock>();
        const Sleeper sleeper = clock->sleeper();
        QStringList notes;
        const auto sleepAndNote = [](Sleeper sleeper, QString name, QStringList* notes) -> QCoro::Task<void> {
            try {
                co_await sleeper(1s, CancellationToken());
                notes->append(name + QStringLiteral(" woke"));
            } catch (const SleepCancelled&) {
                notes->append(name + QStringLiteral(" cancelled"));
            }
        };
        sleepAndNote(sleeper, QStringLiteral("pending"), &notes);
        clock.reset();
        QTRY_COMPARE(notes, QStringList{"pending cancelled"});
        sleepAndNote(sleeper, QStringLiteral("later"), &notes);
        QTRY_COMPARE(notes, (QStringList{"pending cancelled", "later cancelled"}));
    }
};

MURLANE_TEST_GUILESS_MAIN(TestManualClock)
#include "tst_ManualClock.moc"
