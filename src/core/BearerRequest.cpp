/*
 * Puts a bearer token into a request's Authorization header; bearerAuthorization() gives the same
 * value to code that builds its own request.
 */
#include "core/BearerRequest.h"

namespace murlane {

QByteArray bearerAuthorization(const QString& token) {
    return QByteArrayLiteral("Bearer ") + token.toUtf8();
}

HttpRequest bearerRequest(QByteArray method, QUrl url, const QString& token,
                          std::chrono::milliseconds idleTimeout) {
    // Fields not set below, the body among them, keep HttpRequest's defaults.
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.append({QByteArrayLiteral("Authorization"), bearerAuthorization(token)});
    request.idleTimeout = idleTimeout;
    return request;
}

} // namespace murlane
