/*
 * Runs queued jobs and timer handlers on one worker thread, with a mutex and a condition variable
 * guarding the shared state. Callers change that state under the lock and wake the worker, whose
 * loop picks one piece of work, releases the lock to run it, then looks again. Shutdown sets flags
 * that the loop reads between jobs, so a running job is not interrupted. The worker holds its own
 * reference to the state, which therefore outlives the queue object when the thread is detached.
 */
#include "capture/SerialQueue.h"

#include "capture/CaptureLogging.h"
#include <QDebug>

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace murlane {

namespace {

using Clock = std::chrono::steady_clock;

// An exception that left the worker's thread function would end the process, so it is logged here
// and the loop goes on. Empty functions are accepted because onDropped is optional.
void runGuarded(const QString& label, const SerialQueue::Job& job) {
    if (!job)
        return;
    try {
        job();
    } catch (const std::exception& e) {
        qCWarning(lcCapture).noquote() << "Job on" << label << "threw:" << e.what();
    } catch (...) {
        qCWarning(lcCapture).noquote() << "Job on" << label << "threw an unknown exception";
    }
}

} // namespace

struct SerialQueue::State {
    struct Item {
        Job job;
        Job onDropped;
    };
    struct Timer {
        Clock::time_point deadline;
        Clock::duration interval;
        Job handler;
    };

    QString label;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> items;
    std::map<TimerId, Timer> timers;
    TimerId nextTimerId = 1;
    bool closed = false;   // no new jobs accepted
    bool dropping = false; // pending jobs are dropped instead of run
    std::thread worker;
    // Kept apart from `worker`, which shutdown() moves out: isCurrent() must still recognise the
    // thread while it finishes its last jobs.
    std::thread::id workerId;

    void run();
};

void SerialQueue::State::run() {
    // Linux refuses thread names over 15 bytes, so "screenrec.writer" (16) becomes
    // "screenrec.write".
    const QByteArray name = label.toUtf8().left(15);
    pthread_setname_np(pthread_self(), name.constData());

    std::unique_lock lock(mutex);
    for (;;) {
        // Tested before anything else on each pass, so a drop also cuts short a drain already
        // under way.
        if (dropping) {
            std::deque<Item> dropped;
            dropped.swap(items);
            timers.clear();
            // Callbacks run unlocked because they may call back into this queue, whose mutex is
            // not recursive.
            lock.unlock();
            for (const Item& item : dropped)
                runGuarded(label, item.onDropped);
            return;
        }

        const auto now = Clock::now();
        if (!closed) {
            auto due = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                if (it->second.deadline <= now &&
                    (due == timers.end() || it->second.deadline < due->second.deadline))
                    due = it;
            }
            // A due timer goes ahead of waiting jobs, the earliest deadline first, so a long
            // backlog does not hold it up.
            if (due != timers.end()) {
                Timer& timer = due->second;
                // With a 100 ms interval, a deadline of 0 and the time now 250, the deadline moves
                // to 300 and the handler runs once.
                while (timer.deadline <= now)
                    timer.deadline += timer.interval;
                // A copy, since the handler may cancel its own timer and so erase the entry.
                Job handler = timer.handler;
                lock.unlock();
                runGuarded(label, handler);
                lock.lock();
                continue;
            }
        }

        if (!items.empty()) {
            Item item = std::move(items.front());
            items.pop_front();
            lock.unlock();
            runGuarded(label, item.job);
            // Destroys the job's captures before locking again, as their destructors may use this
            // queue.
            item = {};
            lock.lock();
            continue;
        }

        if (closed)
            return;

        if (timers.empty()) {
            wake.wait(lock);
        } else {
            auto earliest = timers.begin()->second.deadline;
            for (const auto& [id, timer] : timers)
                earliest = std::min(earliest, timer.deadline);
            wake.wait_until(lock, earliest);
        }
    }
}

SerialQueue::SerialQueue(const QString& label)
    : m_state(std::make_shared<State>()) {
    m_state->label = label;
    // Holds the new worker at its first lock until `workerId` is set.
    std::lock_guard lock(m_state->mutex);
    m_state->worker = std::thread([state = m_state] { state->run(); });
    m_state->workerId = m_state->worker.get_id();
}

SerialQueue::~SerialQueue() {
    shutdown(Shutdown::drop);
}

const QString& SerialQueue::label() const {
    return m_state->label;
}

void SerialQueue::async(Job job, Job onDropped) {
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->closed) {
            m_state->items.push_back({std::move(job), std::move(onDropped)});
            m_state->wake.notify_one();
            return;
        }
    }
    runGuarded(m_state->label, onDropped);
}

bool SerialQueue::sync(const Job& job) {
    if (isCurrent()) {
        runGuarded(m_state->label, job);
        return true;
    }
    std::promise<bool> ran;
    auto result = ran.get_future();
    // Capturing locals by reference works because get() blocks until one of the two callbacks has
    // run.
    async(
        [&] {
            runGuarded(m_state->label, job);
            ran.set_value(true);
        },
        [&] { ran.set_value(false); });
    return result.get();
}

bool SerialQueue::isCurrent() const {
    std::lock_guard lock(m_state->mutex);
    return std::this_thread::get_id() == m_state->workerId;
}

std::size_t SerialQueue::pendingCount() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->items.size();
}

SerialQueue::TimerId SerialQueue::startTimer(std::chrono::nanoseconds firstDelay,
                                             std::chrono::nanoseconds interval, Job handler) {
    std::lock_guard lock(m_state->mutex);
    const TimerId id = m_state->nextTimerId++;
    if (m_state->closed)
        return id;
    // A zero or negative step would keep the worker's catch-up loop from ending.
    const auto step = std::max<Clock::duration>(std::chrono::duration_cast<Clock::duration>(interval),
                                                std::chrono::microseconds(1));
    m_state->timers[id] = State::Timer{Clock::now() + std::chrono::duration_cast<Clock::duration>(firstDelay),
                                       step, std::move(handler)};
    m_state->wake.notify_one();
    return id;
}

void SerialQueue::cancelTimer(TimerId id) {
    std::lock_guard lock(m_state->mutex);
    m_state->timers.erase(id);
    m_state->wake.notify_one();
}

void SerialQueue::shutdown(Shutdown mode) {
    std::thread worker;
    bool onWorker = false;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        if (mode == Shutdown::drop)
            m_state->dropping = true;
        m_state->wake.notify_one();
        onWorker = std::this_thread::get_id() == m_state->workerId;
        // Only one caller gets the thread to join or detach; later calls find it empty and return.
        worker = std::move(m_state->worker);
    }
    if (!worker.joinable())
        return;
    if (onWorker)
        worker.detach();
    else
        worker.join();
}

} // namespace murlane
