#pragma once

#include "core/UserReadableError.h"

#include <QString>

#include <chrono>

namespace murlane {

// Why a request produced no HTTP reply. The retry policy of the uploaders
// reads this: hostNotFound, connectionRefused, connectionLost, timedOut and
// notConnected are worth another attempt; tlsFailure, cancelled and other
// are not.
enum class TransportFailure {
    hostNotFound,
    connectionRefused,
    connectionLost,
    timedOut,
    notConnected,
    tlsFailure,
    cancelled,
    other
};

// The case name, for logs and test output ("connectionLost").
QString transportFailureName(TransportFailure failure);

// A span of time as a message gives it: "60 s", or "250 ms" below a second.
QString durationText(std::chrono::milliseconds duration);

// Thrown by HttpClient::send on any transport failure.
class TransportError : public UserReadableError {
public:
    TransportError(TransportFailure failure, QString message);

    // A failure of the proxy on the way rather than of the server asked: its
    // message names the proxy and where it was set, and whoever rewords a
    // failure of its server for the user leaves this one as it is.
    static TransportError ofProxy(TransportFailure failure, QString message);

    TransportFailure failure() const { return m_failure; }
    const QString& message() const { return userText(); }
    bool isProxyFailure() const { return m_proxyFailure; }

    static TransportError cancelled();
    // Nothing went either way for idleTimeout (TransportFailure::timedOut).
    static TransportError timedOut(std::chrono::milliseconds idleTimeout);
    // The request ran past its overall deadline (TransportFailure::timedOut).
    static TransportError deadlineExceeded(std::chrono::milliseconds deadline);
    // The reply body outgrew what the request accepts (TransportFailure::other).
    static TransportError replyTooLarge(qint64 maxReplyBytes);

private:
    TransportFailure m_failure;
    bool m_proxyFailure = false;
};

} // namespace murlane
