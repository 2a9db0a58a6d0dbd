#pragma once

#include "core/HttpClient.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>

namespace murlane {

// "Bearer <token>", the Authorization value of every service that takes a
// bearer token (Murlane Cloud, OpenAI, the user's webhook).
QByteArray bearerAuthorization(const QString& token);

// A request that carries a bearer token, with the idle time-out of its endpoint.
HttpRequest bearerRequest(QByteArray method, QUrl url, const QString& token,
                          std::chrono::milliseconds idleTimeout);

} // namespace murlane
