#pragma once

#include <QCoroTask>
#include <QList>

#include <atomic>
#include <coroutine>
#include <memory>

namespace murlane {

// Counts the segment appends of one recording that have not finished, so the
// save can wait until every segment the capture engine delivered has reached
// the upload session. enter() is called on the capture engine's delivery
// thread the moment a segment arrives, before the hop to the GUI thread, so a
// wait that begins after a delivery always includes it; leave() and the wait
// belong to the GUI thread. There is no time limit: every enter is matched by
// exactly one leave, whatever becomes of the segment.
class MediaAppendGroup : public std::enable_shared_from_this<MediaAppendGroup> {
public:
    void enter() { m_count.fetch_add(1); }
    void leave();
    int count() const { return m_count.load(); }
    // Returns once no append is in flight; at once when none is.
    QCoro::Task<> waitUntilEmpty();

private:
    struct Waiter {
        MediaAppendGroup* group;
        bool await_ready() const noexcept { return group->count() == 0; }
        void await_suspend(std::coroutine_handle<> handle) { group->m_waiters.append(handle); }
        void await_resume() const noexcept {}
    };

    std::atomic<int> m_count{0};
    QList<std::coroutine_handle<>> m_waiters;
};

} // namespace murlane
