#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include "core/HttpClient.h"
#include "core/HttpHeaders.h"

#include <chrono>

namespace murlane {

// An unsent, signed R2 request: the caller attaches the body (whose hash was
// signed), may change the time-out, and sends it. The Host field is not among
// the headers: the HTTP client sends the URL's authority, which was signed.
struct R2SignedRequest {
    QByteArray method;
    QUrl url;
    HttpHeaders headers;
    std::chrono::seconds timeout{60};

    QByteArray header(const QByteArray& name) const { return headerValue(headers, name); }
    bool hasHeader(const QByteArray& name) const { return murlane::hasHeader(headers, name); }
};

// The request as the HTTP client sends it, with body (whose hash was signed).
inline HttpRequest httpRequest(const R2SignedRequest& signedRequest, QByteArray body = {}) {
    HttpRequest request;
    request.method = signedRequest.method;
    request.url = signedRequest.url;
    request.headers = signedRequest.headers;
    request.idleTimeout = signedRequest.timeout;
    request.body = std::move(body);
    return request;
}

} // namespace murlane
