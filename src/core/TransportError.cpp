/*
 * Builds the errors of failed requests, pairing a failure kind with a finished sentence for the
 * user. The factories for cancellation, stall, deadline and oversized reply choose both parts
 * themselves, with durationText wording the times; ofProxy takes both from its caller and adds a
 * flag.
 */
#include "core/TransportError.h"

#include <algorithm>

namespace murlane {

QString transportFailureName(TransportFailure failure) {
    switch (failure) {
    case TransportFailure::hostNotFound:
        return QStringLiteral("hostNotFound");
    case TransportFailure::connectionRefused:
        return QStringLiteral("connectionRefused");
    case TransportFailure::connectionLost:
        return QStringLiteral("connectionLost");
    case TransportFailure::timedOut:
        return QStringLiteral("timedOut");
    case TransportFailure::notConnected:
        return QStringLiteral("notConnected");
    case TransportFailure::tlsFailure:
        return QStringLiteral("tlsFailure");
    case TransportFailure::cancelled:
        return QStringLiteral("cancelled");
    case TransportFailure::other:
        return QStringLiteral("other");
    }
    // Reached only by a value outside the enum, such as one made by a cast; without a default
    // label the compiler can warn about a forgotten case.
    return QStringLiteral("other");
}

QString durationText(std::chrono::milliseconds duration) {
    const qlonglong ms = duration.count();
    if (ms < 1000)
        return QStringLiteral("%1 ms").arg(ms);
    // Rounds up to whole seconds: 1500 ms gives 2499 / 1000, so "2 s", while 60000 ms stays "60
    // s".
    return QStringLiteral("%1 s").arg((ms + 999) / 1000);
}

TransportError::TransportError(TransportFailure failure, QString message)
    : UserReadableError(std::move(message))
    , m_failure(failure) {}

TransportError TransportError::ofProxy(TransportFailure failure, QString message) {
    TransportError error(failure, std::move(message));
    // The constructor has no parameter for this flag, so an error built directly reports
    // isProxyFailure() as false.
    error.m_proxyFailure = true;
    return error;
}

TransportError TransportError::cancelled() {
    return {TransportFailure::cancelled, QStringLiteral("The request was cancelled.")};
}

TransportError TransportError::timedOut(std::chrono::milliseconds idleTimeout) {
    return {TransportFailure::timedOut,
            QStringLiteral("The connection stalled: nothing was sent or received for %1.")
                .arg(durationText(idleTimeout))};
}

// Shares its failure kind with timedOut(), so code that looks at failure() alone treats both
// alike; only the sentence differs.
TransportError TransportError::deadlineExceeded(std::chrono::milliseconds deadline) {
    return {TransportFailure::timedOut,
            QStringLiteral("The request took longer than %1 and was stopped.").arg(durationText(deadline))};
}

TransportError TransportError::replyTooLarge(qint64 maxReplyBytes) {
    // Units are whole and rounded down: 1.5 MiB reads "1 MiB". Below 1 KiB the division gives 0,
    // which is raised to "1 KiB".
    const QString limit = maxReplyBytes >= 1024 * 1024
                              ? QStringLiteral("%1 MiB").arg(maxReplyBytes / (1024 * 1024))
                              : QStringLiteral("%1 KiB").arg(std::max<qint64>(1, maxReplyBytes / 1024));
    return {TransportFailure::other,
            QStringLiteral("The server's reply was larger than the %1 this request accepts.").arg(limit)};
}

} // namespace murlane
