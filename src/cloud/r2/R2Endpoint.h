#pragma once

#include <QString>

namespace murlane {

// Where the S3-compatible API of one account is reached. Production derives
// it from the account ID; tests replace it with a server on 127.0.0.1.
struct R2Endpoint {
    QString scheme = QStringLiteral("https");
    QString host;
    int port = -1; // -1: the scheme's default port

    // The host as signed and as the HTTP client sends it: with ":port" when a port is set.
    QString authority() const { return port > 0 ? host + QLatin1Char(':') + QString::number(port) : host; }
    QString origin() const { return scheme + QStringLiteral("://") + authority(); }

    bool operator==(const R2Endpoint&) const = default;
};

} // namespace murlane
