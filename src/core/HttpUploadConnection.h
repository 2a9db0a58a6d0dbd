#pragma once

#include "core/HttpClient.h"
#include "core/HttpResponse.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

class QTcpSocket;

namespace murlane {

// One HTTP/1.1 connection of the client's own. It reads the reply's framing
// itself, so a malformed or cut-off reply fails the exchange instead of
// passing for a shorter body, as it can through Qt's network manager. It
// also sends large in-memory request bodies straight from the caller's
// thread: Qt's manager hands an upload body to its own network thread
// sixteen kilobytes at a time, one round trip between the threads each,
// which caps a multi-megabyte part far below what the link carries; here the
// socket is fed in large slices as fast as it drains.
//
// A connection serves one exchange at a time and stays open afterwards when
// the server allows it, so the next request to the same origin skips the
// connect (and TLS handshake).
class HttpUploadConnection : public QObject {
    Q_OBJECT
public:
    HttpUploadConnection(const QUrl& url, std::optional<QSslConfiguration> ssl, QObject* parent = nullptr);
    ~HttpUploadConnection() override;

    // "scheme://host:port", the key under which an idle connection waits.
    static QString originOf(const QUrl& url);
    QString origin() const { return m_origin; }

    // Connected, idle and not told by the server to close.
    bool isReusable() const;
    // Whether the last exchange ran on a connection that an earlier one had opened.
    bool wasReused() const { return m_reused; }
    // Whether any byte of a reply arrived during the last exchange.
    bool receivedAnything() const { return m_receivedAnything; }

    // Starts one exchange; finished() follows exactly once.
    void start(const HttpRequest& request);
    // Ends the exchange in progress with the given failure (a cancellation).
    void abortWith(const TransportError& error);

    const std::optional<TransportError>& error() const { return m_error; }
    HttpResponse takeResponse() { return std::move(m_response); }

Q_SIGNALS:
    void finished();

private:
    enum class Phase { idle, connecting, sending, receiving, done };

    void onConnected();
    void writeMore();
    void onReadyRead();
    void onSocketError();
    void onDisconnected();
    void onIdleTimeout();
    // Parses what has arrived since the last call, each byte once; true once
    // a whole reply is in. A malformed or oversized reply fails the exchange.
    bool parseReply(bool atEnd);
    bool parseHeaders();
    bool parseChunks();
    void failMalformed(const QString& what);
    // Takes body bytes into the response or hands them to the caller's sink;
    // false when the exchange ended meanwhile (the sink refused or cancelled).
    bool takeBody(const char* data, qint64 size);
    void complete();
    void fail(const TransportError& error);

    QString m_origin;
    QString m_host;
    quint16 m_port = 0;
    bool m_tls = false;
    std::optional<QSslConfiguration> m_ssl;
    QTcpSocket* m_socket = nullptr;
    QTimer m_idle;
    std::chrono::milliseconds m_idleTimeout{0};

    Phase m_phase = Phase::idle;
    bool m_reused = false;
    bool m_receivedAnything = false;
    bool m_serverCloses = false;
    bool m_isHead = false;
    QByteArray m_head;
    QByteArray m_body;
    qint64 m_written = 0;

    enum class BodyMode { none, length, chunked, untilClose };
    enum class ChunkState { size, data, dataEnd, trailers };

    QTimer m_deadline;
    std::chrono::milliseconds m_deadlineDuration{0};
    qint64 m_maxReplyBytes = HttpRequest::defaultMaxReplyBytes;
    std::function<bool(const HttpResponse&, QByteArrayView)> m_replySink;
    qint64 m_bodyBytes = 0; // of the reply body so far, in the response or handed to the sink

    QByteArray m_incoming; // received, not yet parsed
    qsizetype m_headerScan = 0;
    bool m_haveHeaders = false;
    BodyMode m_bodyMode = BodyMode::none;
    ChunkState m_chunkState = ChunkState::size;
    qint64 m_remaining = 0; // of the body (length mode) or of the current chunk
    qsizetype m_trailerBytes = 0;
    HttpResponse m_response;
    std::optional<TransportError> m_error;
};

} // namespace murlane
