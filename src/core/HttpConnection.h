#pragma once

#include "core/HttpReplyParser.h"
#include "core/HttpRequest.h"
#include "core/HttpResponse.h"
#include "core/TransportError.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QIODevice>
#include <QNetworkProxy>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace murlane {

// One HTTP/1.1 connection, plain or TLS, direct or through a proxy: every
// request of the program goes out on one of these. The reply is read by
// HttpReplyParser, so a malformed, ambiguous or cut-off reply fails the
// exchange instead of passing for a shorter body. Request bodies are fed
// from the caller's thread in large slices as fast as the socket drains,
// from memory or from a device, so a multi-megabyte part leaves at the
// link's pace and a file is never held whole.
//
// Through an HTTP proxy a plain request goes to the proxy with the whole
// address as its target, and an https one through a CONNECT tunnel; a SOCKS
// proxy carries either. Until the way to the server is open, a failure is
// told as what failed: the proxy (named with where it was set), or the
// server as the proxy saw it; a proxy that opens no way within the request's
// proxyHandshakeTimeout ends the exchange.
//
// A connection serves one exchange at a time and stays open afterwards when
// the server allows it, so the next request to the same origin skips the
// connect (and TLS handshake).
class HttpConnection : public QObject {
    Q_OBJECT
public:
    // What one exchange sends after its head: bytes in memory or an open
    // device read in slices, `size` bytes in all.
    struct Body {
        QByteArray bytes;
        std::unique_ptr<QIODevice> device;
        qint64 size = 0;
    };

    // `proxy`: how to reach the origin of `url` (QNetworkProxy::NoProxy:
    // directly); `proxySetBy`: where it was set, for messages ("all_proxy").
    HttpConnection(const QUrl& url, const QNetworkProxy& proxy, const QString& proxySetBy,
                   std::optional<QSslConfiguration> ssl, QObject* parent = nullptr);
    ~HttpConnection() override;

    // "scheme://host:port", the key under which an idle connection waits.
    static QString originOf(const QUrl& url);

    // Connected, idle, not told by the server to close, not idle for long,
    // and not closed by the server meanwhile as far as the socket can tell.
    bool isReusable() const;
    // Whether the last exchange ran on a connection that an earlier one had opened.
    bool wasReused() const { return m_reused; }
    // Whether any byte of the last exchange's request went out to the socket.
    bool wroteAnything() const { return m_wroteAnything; }
    // Whether any byte of a reply arrived during the last exchange.
    bool receivedAnything() const { return m_receivedAnything; }

    // Starts one exchange; finished() follows exactly once. The request has
    // been checked (HttpClient::send): its headers go out as they are.
    void start(const HttpRequest& request, Body body);
    // Ends the exchange in progress with the given failure (a cancellation).
    void abortWith(const TransportError& error);

    const std::optional<TransportError>& error() const { return m_error; }
    HttpResponse takeResponse();

Q_SIGNALS:
    void finished();

private:
    enum class Phase { idle, connecting, sending, receiving, done };

    QByteArray requestHead(const HttpRequest& request) const;
    void startTimers(const HttpRequest& request);
    void openSocket();
    bool peerStillConnected() const;
    void onConnected();
    void writeMore();
    qint64 queuedBytes() const;
    qint64 writeSlice(qint64 limit);
    void onReadyRead();
    void onSocketError();
    void onDisconnected();
    void onIdleTimeout();
    void onSocketStateChanged();
    bool throughProxy() const;
    // "proxy 127.0.0.1:1080 (from all_proxy)"
    QString proxyText() const;
    // A failure while the way to the origin is being opened through a proxy.
    TransportError proxyFailure(QAbstractSocket::SocketError code) const;
    TransportError proxySilent(std::chrono::milliseconds waited) const;
    void restartIdleTimer();
    void handle(HttpReplyParser::Progress progress);
    // Takes a piece of the reply body into the response or hands it to the
    // caller's sink; false when the exchange ended meanwhile (the sink
    // refused, or cancelled).
    bool takeBody(QByteArrayView piece);
    void complete();
    void fail(const TransportError& error);

    QString m_host;
    quint16 m_port = 0;
    bool m_tls = false;
    std::optional<QSslConfiguration> m_ssl;
    // Where the socket connects and through what: the origin itself, or an
    // HTTP proxy spoken to in absolute form, or a tunnel Qt's socket opens.
    QString m_connectHost;
    quint16 m_connectPort = 0;
    QNetworkProxy m_socketProxy{QNetworkProxy::NoProxy};
    QNetworkProxy m_proxy{QNetworkProxy::NoProxy}; // as chosen, for messages
    QString m_proxySetBy;
    bool m_absoluteForm = false;
    QByteArray m_proxyAuthorization;

    QAbstractSocket* m_socket = nullptr;
    QTimer m_idle;
    std::chrono::milliseconds m_idleTimeout{0};
    QTimer m_deadline;
    std::chrono::milliseconds m_deadlineDuration{0};
    // From the first connection attempt to a proxy until the way through it is open.
    QTimer m_handshake;
    std::chrono::milliseconds m_handshakeTimeout{0};
    bool m_handshaking = false;
    bool m_wayOpen = false; // the proxy has connected us to the origin
    QElapsedTimer m_idleSince;

    Phase m_phase = Phase::idle;
    bool m_reused = false;
    bool m_wroteAnything = false;
    bool m_receivedAnything = false;
    bool m_serverCloses = false;
    QByteArray m_head;
    Body m_body;
    qint64 m_written = 0;
    QByteArray m_slice; // of a device body, on its way to the socket

    HttpReplyParser m_parser;
    HttpReplyParser::BodySink m_bodySink;
    std::function<bool(const HttpResponse&, QByteArrayView)> m_replySink;
    QByteArray m_responseBody;
    std::optional<TransportError> m_error;
};

} // namespace murlane
