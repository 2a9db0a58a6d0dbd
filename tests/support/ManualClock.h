#pragma once

#include "core/Clock.h"
#include "core/Sleeper.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace murlane {

// Time that moves only when the test says so, for debounces, polls, time-outs
// and back-off without real waiting.
//
// - now() starts at the given instant (by default 2026-01-05 09:00:00 UTC) and
//   moves only in advance(); elapsed() is the same time as a monotonic count
//   since construction. clock(), monotonicClock() and sleeper() hand them to
//   the code under test.
// - sleep() / sleeper() keep the Sleeper contract (model/Sleeper.h): a sleep
//   ends normally once the clock has been advanced to or past its deadline,
//   never before; cancelling its token ends it with SleepCancelled on the next
//   turn of the event loop, with no advance needed. A sleep of zero (or less)
//   is due at once and ends on the next turn of the event loop.
// - advance(by) walks time forward deadline by deadline: for each sleep that
//   falls due, in deadline order (ties in the order they started), now() is
//   set to its deadline and the sleeping coroutine is resumed through the
//   event loop and run up to its next suspension before the next one is
//   looked at. A sleep started by a resumed coroutine that falls due within
//   the same advance is run in its turn, so advancing 10 s over a 3 s poll
//   wakes it at 3, 6 and 9 s. Afterwards now() is the old time plus by.
//   Work that the woken code sends elsewhere (network replies, other posted
//   events) is not waited for; wait for it in the test (QTRY_..., waitForTask).
// - pendingSleeps(), nextDeadline() and requestedSleeps() let a test wait until
//   the code under test has gone to sleep and check how long it asked for.
//
// A poll under test, for example:
//
//     ManualClock clock;
//     Poller poller(server.baseUrl(), clock.sleeper(), clock.clock());
//     auto task = poller.run();               // starts, asks once, goes to sleep
//     QTRY_COMPARE(clock.pendingSleeps(), 1);  // wait until it sleeps
//     clock.advance(3s);                       // the second request goes out now
//
// Use it on the GUI thread. Destroy it only after the code it drives is done
// with it; sleeps still pending then end with SleepCancelled on the next turn
// of the event loop.
class ManualClock : public QObject {
    Q_OBJECT
public:
    explicit ManualClock(QDateTime start = defaultStart(), QObject* parent = nullptr);
    ~ManualClock() override;

    static QDateTime defaultStart();

    QDateTime now() const;
    std::chrono::nanoseconds elapsed() const { return m_elapsed; }

    // now() as a function for code that takes a clock; it gives an invalid
    // QDateTime once the clock is gone.
    WallClock clock();
    // elapsed() as a function for code that measures time; it stays at the
    // last value once the clock is gone.
    MonotonicClock monotonicClock();
    // sleep() as a Sleeper; once the clock is gone its sleeps end with SleepCancelled.
    Sleeper sleeper();
    QCoro::Task<void> sleep(std::chrono::nanoseconds duration, CancellationToken cancellation = {});

    void advance(std::chrono::nanoseconds by);
    // Advances exactly to the earliest pending deadline and returns how far
    // that was; nullopt (and no change) when nothing sleeps.
    std::optional<std::chrono::nanoseconds> advanceToNextDeadline();

    // Sleeps started and not yet due or cancelled.
    int pendingSleeps() const { return int(m_pending.size()); }
    // Time left until the earliest pending sleep is due.
    std::optional<std::chrono::nanoseconds> nextDeadline() const;
    // Every duration asked of sleep(), in order.
    QList<std::chrono::nanoseconds> requestedSleeps() const { return m_requested; }

private:
    class Awaiter;
    struct Pending {
        std::chrono::nanoseconds deadline;
        quint64 order;
        std::shared_ptr<detail::SuspendedSleep> sleep;
    };

    void add(std::chrono::nanoseconds deadline, const std::shared_ptr<detail::SuspendedSleep>& sleep);
    void drop(const std::shared_ptr<detail::SuspendedSleep>& sleep);
    std::vector<Pending>::iterator earliest();

    QDateTime m_start;
    std::chrono::nanoseconds m_elapsed{0};
    std::vector<Pending> m_pending;
    quint64 m_nextOrder = 0;
    QList<std::chrono::nanoseconds> m_requested;
};

} // namespace murlane
