#pragma once

#include "cloud/streaming/RetryTiming.h"
#include "core/HttpClient.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>

namespace murlane {

// Whether a failed network operation of a storage backend is worth another
// attempt: cancellation never; MurlaneError requestFailed and R2ServiceError
// with status 408, 429 or 500...599, and an R2 error document that came in a
// 2xx reply; transport failures that a later attempt
// may not meet (host not found, connection refused or lost, time-out, not
// connected); nothing else.
bool isRetryableUploadError(std::exception_ptr error);

// Whether the request failed on its way (a TransportError of any kind): its
// answer, if there was one, never came back.
bool isTransportError(std::exception_ptr error);

// The two retry profiles of the storage backends.
struct RetryProfile {
    int maximumAttempts;
    std::chrono::milliseconds budget;
    std::chrono::milliseconds cap;
    double jitterLow;
    double jitterHigh;

    // Parts: 30 attempts within 120 s, waits capped at 8 s, jitter 0.75...1.25.
    static RetryProfile part() {
        return {30, std::chrono::seconds(120), std::chrono::seconds(8), 0.75, 1.25};
    }
    // Completion, abort, meeting discard, existence check: 6 attempts within 45 s, cap 5 s, jitter 0.8...1.2.
    static RetryProfile control() { return {6, std::chrono::seconds(45), std::chrono::seconds(5), 0.8, 1.2}; }

    // The wait after the given failed attempt, before jitter: 0.5 s doubled per attempt, capped.
    std::chrono::milliseconds baseDelay(int attempt) const;
};

namespace detail {
QCoro::Task<void> retryWait(RetryProfile profile, RetryTiming timing, CancellationToken cancellation,
                            std::chrono::milliseconds remaining, int attempt);
std::chrono::milliseconds uptime(const RetryTiming& timing);
[[noreturn]] void throwIfCancelled(const CancellationToken& cancellation);
} // namespace detail

// Runs attempt() until it succeeds, fails with an error that is not
// retryable, reaches the profile's attempt limit, or the budget (measured
// from the start on the clock's monotonic time) leaves no room for a wait.
// Between attempts it waits min(0.5 s x 2^(n-1), cap) x jitter, cut to what
// is left of the budget. Fails with the last attempt's error, or with the
// cancellation error (TransportError cancelled) when the token is cancelled
// before an attempt or during a wait.
template <typename T>
QCoro::Task<T> withRetry(RetryProfile profile, RetryTiming timing, CancellationToken cancellation,
                         std::function<QCoro::Task<T>()> attempt) {
    const std::chrono::milliseconds start = detail::uptime(timing);
    if (cancellation.isCancelled())
        detail::throwIfCancelled(cancellation);
    for (int number = 1;; ++number) {
        std::exception_ptr failure;
        try {
            co_return co_await attempt();
        } catch (...) {
            failure = std::current_exception();
        }
        if (number >= profile.maximumAttempts || !isRetryableUploadError(failure))
            std::rethrow_exception(failure);
        const std::chrono::milliseconds elapsed = detail::uptime(timing) - start;
        const std::chrono::milliseconds remaining =
            elapsed.count() < 0 ? profile.budget : profile.budget - elapsed;
        if (remaining.count() <= 0)
            std::rethrow_exception(failure);
        co_await detail::retryWait(profile, timing, cancellation, remaining, number);
        if (cancellation.isCancelled())
            detail::throwIfCancelled(cancellation);
    }
}

} // namespace murlane
