#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

namespace murlane {

// A finished reply as the reply check and the clients read it. A transport
// failure never produces one (it is thrown as TransportError instead), but a
// reply that carried no HTTP status does: isHttp is then false.
struct HttpResponse {
    bool isHttp = false;
    int statusCode = 0;
    QUrl url;
    // Header names as the server sent them; look-ups ignore case.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    bool hasHeader(const QByteArray& name) const {
        for (const auto& entry : headers) {
            if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
};

} // namespace murlane
