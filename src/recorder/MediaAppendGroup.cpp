#include "recorder/MediaAppendGroup.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace murlane {

void MediaAppendGroup::leave() {
    if (m_count.fetch_sub(1) != 1 || m_waiters.isEmpty())
        return;
    // Resumed on a later turn of the event loop: the waiter must not run
    // inside the append that happened to be the last one.
    const QList<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [waiters, keep = shared_from_this()] {
            for (std::coroutine_handle<> handle : waiters)
                handle.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<> MediaAppendGroup::waitUntilEmpty() {
    const std::shared_ptr<MediaAppendGroup> keep = shared_from_this();
    // A segment delivered between the resumption and this check enters the
    // group again; the wait goes on until the group is truly empty.
    while (count() > 0)
        co_await Waiter{this};
}

} // namespace murlane
