/*
 * Sorts failures into retryable and final ones and computes the pause between attempts for
 * withRetry(). That loop hands the caught exception to isRetryableUploadError(), then passes the
 * remaining budget and the attempt number to retryWait(), which takes baseDelay(), applies the
 * jitter and sleeps. An exception_ptr cannot be inspected directly, so both classifiers rethrow it
 * and let the catch clauses tell its type.
 */
#include "cloud/streaming/UploadRetryPolicy.h"

#include "cloud/r2/R2ServiceError.h"
#include "model/MurlaneError.h"

#include <algorithm>
#include <cmath>

namespace murlane {

namespace {

bool isRetryableStatus(int status) {
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

} // namespace

bool isTransportError(std::exception_ptr error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const TransportError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isRetryableUploadError(std::exception_ptr error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& transport) {
        switch (transport.failure()) {
        case TransportFailure::hostNotFound:
        case TransportFailure::connectionRefused:
        case TransportFailure::connectionLost:
        case TransportFailure::timedOut:
        case TransportFailure::notConnected:
            return true;
        case TransportFailure::cancelled:
        case TransportFailure::tlsFailure:
        case TransportFailure::other:
            return false;
        }
        return false;
    } catch (const MurlaneError& murlane) {
        return murlane.kind() == MurlaneError::Kind::requestFailed && isRetryableStatus(murlane.status());
    } catch (const R2ServiceError& r2) {
        // An error document inside a 2xx reply has a status that isRetryableStatus() turns down,
        // so it needs its own test.
        return isRetryableStatus(r2.status()) || r2.isInSuccessfulReply();
    } catch (...) {
        return false;
    }
}

std::chrono::milliseconds RetryProfile::baseDelay(int attempt) const {
    // Attempt 1 gives 0.5 s, attempt 4 gives 4 s; an attempt below 1 counts as 1.
    const double seconds = 0.5 * std::pow(2.0, std::max(0, attempt - 1));
    // Bounded before the cast, because converting a double too large for qint64 is undefined
    // behaviour.
    const auto uncapped = std::chrono::milliseconds(qint64(std::min(seconds, 1.0e6) * 1000.0));
    return std::min(uncapped, cap);
}

namespace detail {

void throwIfCancelled(const CancellationToken&) {
    throw TransportError::cancelled();
}

std::chrono::milliseconds uptime(const RetryTiming& timing) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(timing.uptime());
}

QCoro::Task<void> retryWait(RetryProfile profile, RetryTiming timing, CancellationToken cancellation,
                            std::chrono::milliseconds remaining, int attempt) {
    // The jitter comes after the cap and may exceed it: 8 s times 1.25 waits 10 s.
    const double factor = timing.jitter(profile.jitterLow, profile.jitterHigh);
    const auto delay =
        std::chrono::milliseconds(qint64(std::llround(double(profile.baseDelay(attempt).count()) * factor)));
    // With 3 s of budget left, an 8 s delay shrinks to 3 s.
    const std::chrono::milliseconds wait = std::min(delay, remaining);
    if (wait.count() <= 0)
        co_return;
    bool cancelled = false;
    try {
        co_await timing.sleeper(wait, cancellation);
    } catch (const SleepCancelled&) {
        cancelled = true;
    }
    // One cancellation error for the callers, whether a request or a wait was cut short.
    if (cancelled || cancellation.isCancelled())
        throw TransportError::cancelled();
}

} // namespace detail

} // namespace murlane
