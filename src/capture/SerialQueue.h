#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace murlane {

// A serial work queue: one named worker thread running jobs one at a time,
// in the order they were queued, plus repeating timers whose handlers run on
// the same thread between jobs.
//
// The capture engine gives each piece of shared state one queue that owns it
// ("screenrec.writer", "screenrec.segment.delivery", "audiomixer.processing",
// "audiomixer.callbacks", ...), so that state needs no lock.
//
// Lifetime: an object that owns a queue and queues jobs that capture `this`
// shuts the queue down first thing in its destructor; the jobs still pending
// are then dropped, which stands for "the object is gone, do nothing". A job
// that must happen either way (a completion handler) is queued with an
// `onDropped` alternative, which the worker runs in its place.
//
// Never destroy (or shut down) a queue from one of its own jobs and then keep
// touching what the job's owner destroyed: the worker cannot join itself, so
// it is detached and finishes the running job on its own.
class SerialQueue {
public:
    using Job = std::function<void()>;
    using TimerId = std::uint64_t;

    enum class Shutdown {
        drain, // run every job queued so far, then stop
        drop,  // run no further job; each dropped job's onDropped runs instead
    };

    explicit SerialQueue(const QString& label);
    ~SerialQueue(); // shutdown(Shutdown::drop)

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const;

    // Queues `job` and returns at once. After shutdown the job is dropped
    // (its onDropped, if any, runs on the calling thread).
    void async(Job job, Job onDropped = {});

    // Runs `job` on the queue and waits for it. Called from the queue's own
    // thread it runs the job inline instead of deadlocking. Returns false,
    // without running the job, when the queue was shut down (or is dropping
    // its jobs) before the job's turn came.
    bool sync(const Job& job);

    // True on the queue's own worker thread.
    bool isCurrent() const;

    // Jobs queued but not yet started.
    std::size_t pendingCount() const;

    // A repeating timer on this queue: `handler` first runs `firstDelay`
    // from now, then every `interval`, always between jobs. Deadlines are
    // absolute (steady clock), so a late tick does not shift the next ones;
    // ticks missed while a long job ran are coalesced into one.
    TimerId startTimer(std::chrono::nanoseconds firstDelay, std::chrono::nanoseconds interval, Job handler);
    // The handler does not start again after this returns; cancelling from
    // inside the handler is allowed. Unknown ids are ignored.
    void cancelTimer(TimerId id);

    // Stops the worker as described by `mode` and waits for it (unless called
    // from the worker itself). Idempotent; later async() calls drop their job.
    void shutdown(Shutdown mode);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace murlane
