#pragma once

#include "core/HttpResponse.h"
#include "core/TransportError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUrl>

#include <functional>
#include <optional>

namespace murlane {

// Reads one HTTP/1.1 reply from the bytes of a connection as they arrive, in
// pieces of any size, each byte looked at once. It holds the server to the
// protocol: whatever is malformed, ambiguous or cut off fails the reply and
// is never handed on as a body. A status line that is not "HTTP/1.x" with a
// status from 100 to 599, a line of the head that ends in LF without CR, a
// header line that is not "name: value", two different Content-Lengths, a
// transfer coding other than chunked, a malformed chunk, or a body after a
// reply that carries none (to a HEAD, a 204 or a 304) all end it with an
// error. A "close" among the Connection options is final.
//
// Interim replies (100 Continue, 103 Early Hints) are read past; the reply
// that follows is the one returned.
class HttpReplyParser {
public:
    enum class Progress {
        needMore, // the reply is not complete yet
        complete, // the reply is in; head() and allowsReuse() tell the rest
        failed,   // error() says why
        stopped,  // the body sink refused a piece
    };
    // Takes each piece of the body as it is read; returning false stops the
    // parse for good.
    using BodySink = std::function<bool(QByteArrayView piece)>;

    // Ready for the reply to one request. The reply to a HEAD request carries
    // no body, whatever length it announces. A body larger than maxBodyBytes
    // fails as soon as it is known to be larger.
    void begin(const QUrl& url, bool headRequest, qint64 maxBodyBytes);
    // Parses what arrived.
    Progress feed(QByteArrayView bytes, const BodySink& sink);
    // The connection closed: a body that runs until the close ends here, any
    // other reply that is not complete was cut off.
    Progress finish(const BodySink& sink);

    bool hasHead() const { return m_haveHead; }
    // The status, headers and the request's URL; the body went to the sink.
    const HttpResponse& head() const { return m_head; }
    // Whether the connection may carry another request after this reply: the
    // server did not ask to close, sent nothing past the reply's end, and the
    // reply's length did not depend on the close.
    bool allowsReuse() const { return !m_closes; }
    const std::optional<TransportError>& error() const { return m_error; }

private:
    enum class BodyMode { none, length, chunked, untilClose };
    enum class ChunkState { size, data, dataEnd, trailers };
    enum class Step { next, needMore, done, failed, stopped };

    Progress parse(const BodySink& sink, bool atEnd);
    Progress parseBody(const BodySink& sink, bool atEnd);
    bool readHead();
    bool readHeaderLines(const QList<QByteArray>& lines, bool http10);
    bool chooseBodyMode();
    Step readLengthBody(const BodySink& sink);
    Step readUntilClose(const BodySink& sink, bool atEnd);
    Step readChunks(const BodySink& sink);
    Step readChunkSize(qsizetype& at);
    Step readChunkData(qsizetype& at, const BodySink& sink);
    Step readChunkEnd(qsizetype& at);
    Step readTrailer(qsizetype& at);
    bool deliver(QByteArrayView piece, const BodySink& sink);
    Step fail(const TransportError& error);
    Step failMalformed(const QString& what);

    HttpResponse m_head;
    bool m_headRequest = false;
    qint64 m_maxBodyBytes = 0;
    Progress m_progress = Progress::needMore;
    std::optional<TransportError> m_error;

    QByteArray m_incoming; // received, not yet parsed
    qsizetype m_headScan = 0;
    bool m_haveHead = false;
    bool m_closes = false;
    BodyMode m_bodyMode = BodyMode::none;
    std::optional<qint64> m_contentLength;
    int m_transferCodings = 0;
    bool m_chunked = false;
    ChunkState m_chunkState = ChunkState::size;
    qint64 m_remaining = 0; // of the body (length mode) or of the current chunk
    qint64 m_bodyBytes = 0;
    qsizetype m_trailerBytes = 0;
};

} // namespace murlane
