/*
 * Suspends a coroutine on a precise Qt timer and resumes it from the event loop of the application
 * object. sleepFor cuts a long wait into steps, and each step awaits one TimerSleep, which arms a
 * timer and a cancellation callback over one shared record. Whichever fires queues endSleepLater,
 * and the first queued call to run decides whether await_resume returns or throws.
 */
#include "core/Sleeper.h"

#include <QCoreApplication>
#include <QTimer>

#include <limits>

namespace murlane {

namespace detail {

void endSleepLater(const std::shared_ptr<SuspendedSleep>& sleep, bool cancelled) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [sleep, cancelled] {
            // Timer and cancellation can both queue a call before either runs; the second must not
            // resume the same handle again.
            if (sleep->ended)
                return;
            sleep->ended = true;
            sleep->cancelled = cancelled;
            // No timer or cancellation callback may fire after this.
            sleep->context.reset();
            // Comes last: the coroutine may run on and destroy the awaiter, and it reads the
            // cancelled flag set above.
            sleep->waiting.resume();
        },
        Qt::QueuedConnection);
}

} // namespace detail

namespace {

class TimerSleep {
public:
    TimerSleep(std::chrono::nanoseconds duration, CancellationToken cancellation)
        : m_duration(duration)
        , m_cancellation(std::move(cancellation)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiting) {
        m_sleep->waiting = waiting;
        m_sleep->context = std::make_unique<QObject>();
        // Rounded up: a sleep never ends before its time.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(m_duration);
        // Held weakly, so a pending callback does not keep the record of a destroyed coroutine
        // alive.
        std::weak_ptr<detail::SuspendedSleep> weak = m_sleep;
        QTimer::singleShot(ms, Qt::PreciseTimer, m_sleep->context.get(), [weak] {
            if (const auto sleep = weak.lock())
                detail::endSleepLater(sleep, false);
        });
        m_cancellation.onCancelled(m_sleep->context.get(), [weak] {
            if (const auto sleep = weak.lock())
                detail::endSleepLater(sleep, true);
        });
    }

    void await_resume() const {
        if (m_sleep->cancelled)
            throw SleepCancelled();
    }

private:
    std::chrono::nanoseconds m_duration;
    CancellationToken m_cancellation;
    std::shared_ptr<detail::SuspendedSleep> m_sleep = std::make_shared<detail::SuspendedSleep>();
};

} // namespace

QCoro::Task<void> sleepFor(std::chrono::nanoseconds duration, CancellationToken cancellation) {
    // A timer counts in int milliseconds; longer waits are taken in steps.
    constexpr std::chrono::nanoseconds longestStep =
        std::chrono::milliseconds(std::numeric_limits<int>::max());
    // A negative duration becomes zero, and the do-while still awaits once, so even a zero sleep
    // passes through the event loop.
    auto remaining = std::max(duration, std::chrono::nanoseconds::zero());
    do {
        // A step is at most 2147483647 ms, about 24.9 days, so a 30-day wait takes two: that one,
        // then about 5.1 days.
        const auto step = std::min(remaining, longestStep);
        co_await TimerSleep(step, cancellation);
        remaining -= step;
    } while (remaining > std::chrono::nanoseconds::zero());
}

Sleeper realSleeper() {
    return [](std::chrono::nanoseconds duration, CancellationToken cancellation) {
        return sleepFor(duration, std::move(cancellation));
    };
}

} // namespace murlane
