#pragma once

#include "core/CancellationToken.h"
#include "core/HttpResponse.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QIODevice;

namespace murlane {

// One request for HttpClient::send.
struct HttpRequest {
    QByteArray method = "GET";
    QUrl url; // http or https
    // Sent as given, in order. A name that is not a token, or a value with a
    // line break, NUL or another control character, fails the request
    // before anything is sent.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // or:
    // Opened device factory for streamed bodies (files); takes precedence over
    // body. It is called when the request is sent (and again if the request
    // is sent once more); the client owns the device it returns and reads it
    // in pieces, so a file is never held in memory whole. A factory that
    // returns null, or a device that cannot be opened, fails the request (other).
    std::function<QIODevice*()> bodyDevice;
    qint64 bodySize = -1; // with bodyDevice; -1 = the device's size()
    // Restarts on upload/download progress. It runs from the moment the
    // request is sent, connecting included. 0 = none.
    std::chrono::milliseconds idleTimeout{60000};
    // How long a proxy may take to open the way to the server: the
    // connection to it and its SOCKS5 or CONNECT handshake. A proxy that
    // accepts and then says nothing fails the request after this long, with
    // a message naming it (TransportFailure::timedOut), instead of leaving it
    // to the idle timeout. 0 = none.
    std::chrono::milliseconds proxyHandshakeTimeout{10000};
    // The whole exchange, however steadily it progresses, ends with
    // TransportFailure::timedOut after this long: a server that trickles a
    // byte now and then cannot hold a request forever. Unset: ten minutes
    // plus a second for every 64 KiB of body, so a large upload on a slow
    // link still fits. 0 = none.
    std::optional<std::chrono::milliseconds> deadline;
    // The most reply-body bytes this request accepts; a larger reply fails
    // with TransportFailure::other as soon as it is known to be larger, and
    // is never held whole. Set it to what the endpoint can sensibly send:
    // small for a key check, large for the transcript of a long call.
    qint64 maxReplyBytes = defaultMaxReplyBytes;
    static constexpr qint64 defaultMaxReplyBytes = 32 * 1024 * 1024;
    // Where the reply body goes instead of HttpResponse::body, for bodies too
    // large to hold (a recording): handed each piece as it arrives, with the
    // reply's status and headers (body empty). maxReplyBytes still caps the
    // whole. Returning false ends the request with TransportFailure::other.
    // What the sink got counts only once send() returns a reply: a reply
    // whose framing turns out faulty or cut off still throws.
    std::function<bool(const HttpResponse& head, QByteArrayView piece)> replySink;
    // Follows up to maxRedirects redirects (301, 302, 303, 307, 308), never
    // from https to http, dropping the credentials when the origin changes.
    // Never for bearer- or SigV4-signed requests.
    bool followRedirects = false;
    static constexpr int maxRedirects = 5;
    CancellationToken cancellation;
};

// The overall deadline of a request: its own, or the default for its body
// (a streamed body of unknown size counts as streamedBodySize bytes).
std::chrono::milliseconds effectiveDeadline(const HttpRequest& request, qint64 streamedBodySize = -1);

} // namespace murlane
