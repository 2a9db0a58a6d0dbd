#pragma once

#include "core/HttpClient.h"

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>

namespace murlane {

// Thrown by a sleeper whose token was cancelled before the wait ended.
class SleepCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "The wait was cancelled."; }
};

// How code that waits (debounces, polls, back-off) does its waiting, so tests
// can hand in a manual clock's sleeper instead of real time.
//
// The contract every sleeper keeps:
// - The task completes normally once the duration has passed, never earlier.
// - When the token is cancelled before that (or already was), the task ends
//   early by throwing SleepCancelled.
// - Either way it resumes the waiting coroutine from the event loop of the GUI
//   thread, never from inside sleep() or cancel() themselves, so no caller is
//   re-entered.
// - Every sleep ends one way or the other once its token is cancelled, so a
//   coroutine waiting on it is never left suspended for good.
// Sleepers are for coroutines of the GUI thread, where the program's
// long-lived objects live.
using Sleeper = std::function<QCoro::Task<void>(std::chrono::nanoseconds, CancellationToken)>;

// The real sleeper: a precise single-shot timer.
QCoro::Task<void> sleepFor(std::chrono::nanoseconds duration, CancellationToken cancellation);

// sleepFor as a Sleeper, the default wherever one is injected.
Sleeper realSleeper();

namespace detail {

// One suspended sleep, shared by the awaiter and whoever ends it.
struct SuspendedSleep {
    std::coroutine_handle<> waiting;
    bool ended = false;
    bool cancelled = false;
    // Timer and cancellation callbacks are bound to this object, so they die with it.
    std::unique_ptr<QObject> context;
};

// Resumes the sleep's coroutine from the GUI thread's event loop, once.
void endSleepLater(const std::shared_ptr<SuspendedSleep>& sleep, bool cancelled);

} // namespace detail

} // namespace murlane
