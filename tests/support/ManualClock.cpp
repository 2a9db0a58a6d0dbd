/*
 * Turns coroutine sleeps into entries of a list that advance() works through. sleep() notes the
 * duration and awaits an Awaiter, which shares one SuspendedSleep with the list, so that either
 * the passing of time or a cancellation can end it. Both ways lead through
 * detail::endSleepLater(), whose flag tells await_resume() whether to throw. The functions handed
 * out hold a QPointer and so may outlive the clock.
 */
#include "ManualClock.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace murlane {

class ManualClock::Awaiter {
public:
    Awaiter(ManualClock* clock, std::chrono::nanoseconds duration, CancellationToken cancellation)
        : m_clock(clock)
        , m_duration(duration)
        , m_cancellation(std::move(cancellation)) {}

    bool await_ready() const noexcept { return false; }

    // The handle and the context object are set first, since ending the sleep and registering the
    // cancellation rely on them. A duration of zero or less never enters the list, so
    // pendingSleeps() does not count it.
    void await_suspend(std::coroutine_handle<> waiting) {
        m_sleep->waiting = waiting;
        m_sleep->context = std::make_unique<QObject>();
        if (m_duration <= std::chrono::nanoseconds::zero())
            detail::endSleepLater(m_sleep, false);
        else
            m_clock->add(m_clock->m_elapsed + m_duration, m_sleep);
        // The callback holds the sleep weakly so as not to prolong its life, and checks the clock
        // because the token may be cancelled after the clock is gone.
        std::weak_ptr<detail::SuspendedSleep> weak = m_sleep;
        QPointer<ManualClock> clock = m_clock;
        m_cancellation.onCancelled(m_sleep->context.get(), [weak, clock] {
            if (const auto sleep = weak.lock()) {
                // Leaves the list before it is ended, so that a later advance() cannot end it a
                // second time.
                if (clock)
                    clock->drop(sleep);
                detail::endSleepLater(sleep, true);
            }
        });
    }

    void await_resume() const {
        if (m_sleep->cancelled)
            throw SleepCancelled();
    }

private:
    ManualClock* m_clock;
    std::chrono::nanoseconds m_duration;
    CancellationToken m_cancellation;
    std::shared_ptr<detail::SuspendedSleep> m_sleep = std::make_shared<detail::SuspendedSleep>();
};

ManualClock::ManualClock(QDateTime start, QObject* parent)
    : QObject(parent)
    , m_start(std::move(start)) {}

ManualClock::~ManualClock() {
    for (const Pending& pending : std::exchange(m_pending, {}))
        detail::endSleepLater(pending.sleep, true);
}

QDateTime ManualClock::defaultStart() {
    return QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
}

QDateTime ManualClock::now() const {
    // Whole milliseconds only: after advance(1500us) this is 1 ms past the start while elapsed()
    // is 1500000 ns. The remainder is kept, so another 500us makes it 2 ms.
    return m_start.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(m_elapsed).count());
}

WallClock ManualClock::clock() {
    return [clock = QPointer<ManualClock>(this)] {
        return clock ? clock->now() : QDateTime();
    };
}

MonotonicClock ManualClock::monotonicClock() {
    // Shared by the copies of the returned function. It holds the value last read through them, so
    // an advance that nobody read before the clock went is not seen.
    auto last = std::make_shared<std::chrono::nanoseconds>(m_elapsed);
    return [clock = QPointer<ManualClock>(this), last] {
        if (clock)
            *last = clock->elapsed();
        return *last;
    };
}

Sleeper ManualClock::sleeper() {
    return [clock = QPointer<ManualClock>(this)](std::chrono::nanoseconds duration,
                                                 CancellationToken cancellation) -> QCoro::Task<void> {
        if (!clock) {
            // Cancelled before sleepFor() gets the token, so the sleep ends as cancelled instead
            // of waiting in real time.
            cancellation.cancel();
            return sleepFor(duration, std::move(cancellation));
        }
        return clock->sleep(duration, std::move(cancellation));
    };
}

QCoro::Task<void> ManualClock::sleep(std::chrono::nanoseconds duration, CancellationToken cancellation) {
    m_requested.append(duration);
    co_await Awaiter(this, duration, std::move(cancellation));
}

void ManualClock::add(std::chrono::nanoseconds deadline,
                      const std::shared_ptr<detail::SuspendedSleep>& sleep) {
    m_pending.push_back({deadline, m_nextOrder++, sleep});
}

void ManualClock::drop(const std::shared_ptr<detail::SuspendedSleep>& sleep) {
    std::erase_if(m_pending, [&](const Pending& pending) { return pending.sleep == sleep; });
}

// Gives end() for an empty list, which is what stops the loop in advance().
std::vector<ManualClock::Pending>::iterator ManualClock::earliest() {
    return std::min_element(m_pending.begin(), m_pending.end(), [](const Pending& a, const Pending& b) {
        return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
    });
}

std::optional<std::chrono::nanoseconds> ManualClock::nextDeadline() const {
    if (m_pending.empty())
        return std::nullopt;
    const auto it =
        std::min_element(m_pending.begin(), m_pending.end(),
                         [](const Pending& a, const Pending& b) { return a.deadline < b.deadline; });
    return it->deadline - m_elapsed;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    const auto target = m_elapsed + std::max(by, std::chrono::nanoseconds::zero());
    // Searched anew on each turn, because a woken coroutine may add or drop sleeps and so
    // invalidate the iterator. With sleeps due at 2 s and 5 s, advance(4s) from zero wakes the
    // first at 2 s, stops at the second and leaves it 1 s.
    for (auto it = earliest(); it != m_pending.end() && it->deadline <= target; it = earliest()) {
        const Pending due = *it;
        m_pending.erase(it);
        // Set before the wake-up, so that a sleep the coroutine starts next is counted from this
        // deadline and not from the old time.
        m_elapsed = std::max(m_elapsed, due.deadline);
        detail::endSleepLater(due.sleep, false);
        // Runs the woken coroutine up to its next suspension before time moves on.
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    }
    m_elapsed = target;
}

std::optional<std::chrono::nanoseconds> ManualClock::advanceToNextDeadline() {
    const auto left = nextDeadline();
    if (left)
        advance(*left);
    return left;
}

} // namespace murlane
