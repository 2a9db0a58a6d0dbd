#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include "core/HttpHeaders.h"

namespace murlane {

// A finished reply as the reply check and the clients read it. A transport
// failure never produces one (it is thrown as TransportError instead), but a
// reply that carried no HTTP status does: isHttp is then false.
struct HttpResponse {
    bool isHttp = false;
    int statusCode = 0;
    QUrl url;
    // Header names as the server sent them; look-ups ignore case.
    HttpHeaders headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const { return headerValue(headers, name); }
    bool hasHeader(const QByteArray& name) const { return murlane::hasHeader(headers, name); }
};

} // namespace murlane
