/*
 * Starts a sleep as a coroutine nobody awaits and learns how it ended from an Ending variable that
 * the test owns. The tests first check that the sleep is still running, then let QTRY_COMPARE turn
 * the event loop until the expected ending is noted.
 */
#include "SuiteMain.h"
#include "core/Sleeper.h"

#include <QElapsedTimer>
#include <QTest>

using namespace murlane;
using namespace std::chrono_literals;

namespace {

enum class Ending { running, woke, cancelled };

// Sleeper and token come by value so that they live in the coroutine's frame after the caller's
// temporaries are gone; `ending` must outlive the sleep.
QCoro::Task<void> sleepAndNote(Sleeper sleeper, std::chrono::nanoseconds duration,
                               CancellationToken cancellation, Ending* ending) {
    try {
        co_await sleeper(duration, cancellation);
        *ending = Ending::woke;
    } catch (const SleepCancelled&) {
        *ending = Ending::cancelled;
    }
}

} // namespace

// The real sleeper: only lower bounds on time are checked, never how fast.
class TestSleeper : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wakesNoEarlierThanAsked() {
        Ending ending = Ending::running;
        QElapsedTimer timer;
        timer.start();
        sleepAndNote(realSleeper(), 30ms, {}, &ending);
        QCOMPARE(ending, Ending::running);
        QTRY_COMPARE(ending, Ending::woke);
        QVERIFY(timer.elapsed() >= 30);
    }

    void zeroWakesOnTheNextTurn() {
        Ending ending = Ending::running;
        sleepAndNote(realSleeper(), 0ns, {}, &ending);
        QCOMPARE(ending, Ending::running);
        QTRY_COMPARE(ending, Ending::woke);
    }

    void cancellation_data() {
        QTest::addColumn<bool>("cancelFirst");
        QTest::newRow("cancelled while sleeping") << false;
        QTest::newRow("token already cancelled") << true;
    }
    void cancellation() {
        QFETCH(bool, cancelFirst);
        CancellationToken token;
        if (cancelFirst)
            token.cancel();
        Ending ending = Ending::running;
        sleepAndNote(realSleeper(), 1h, token, &ending);
        token.cancel();
        // Even a token cancelled beforehand ends the sleep only from the event loop, not inside
        // the call.
        QCOMPARE(ending, Ending::running);
        QTRY_COMPARE(ending, Ending::cancelled);
    }

    // Waits longer than a timer can count are taken in steps; a cancel reaches
    // them like any other.
    void veryLongSleepCanBeCancelled() {
        CancellationToken token;
        Ending ending = Ending::running;
        // 60 days are 5,184,000,000 ms, more than the 2,147,483,647 that a 32-bit millisecond
        // timer can hold.
        sleepAndNote(realSleeper(), std::chrono::hours(24 * 60), token, &ending);
        QTest::qWait(10);
        QCOMPARE(ending, Ending::running);
        token.cancel();
        QTRY_COMPARE(ending, Ending::cancelled);
    }
};

MURLANE_TEST_GUILESS_MAIN(TestSleeper)
#include "tst_Sleeper.moc"
