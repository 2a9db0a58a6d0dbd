/*
 * Runs one HTTP/1.1 exchange at a time over a socket, driven by the socket's signals and two
 * timers. start() builds the request head and either reuses the open socket or connects a new one;
 * writeMore() then feeds the body as the queue drains, while onReadyRead() collects bytes and
 * parseReply() works through headers and body. Each exchange ends in complete() or fail(), which
 * set the phase before emitting finished(), so late signals find nothing left to end. m_phase
 * decides what a signal may do, and m_serverCloses whether the socket can serve again.
 */
#include "core/HttpUploadConnection.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>

namespace murlane {

namespace {

// The socket is topped up to this much queued data, in slices of this size:
// large enough that the kernel never runs dry between two events, small
// enough that a part is never copied whole into the socket's own buffer.
constexpr qint64 queuedLimit = 1 << 20;
// Half the limit, so two slices fill an empty queue.
constexpr qint64 sliceSize = 512 * 1024;
// Through TLS, whatever is queued between two flushes is encrypted into one
// buffer and copied twice more on its way to the socket. From a mebibyte up
// those buffers are fresh mappings (the streaming session tells the allocator
// so), whose page faults cost far more than the encryption; smaller steps keep
// them in memory that is reused.
constexpr qint64 tlsQueuedLimit = 512 * 1024;
// Also half of its limit; body data enters the TLS socket in pieces no larger than this.
constexpr qint64 tlsSliceSize = 256 * 1024;
// Limits on what a reply may send besides its body.
constexpr qsizetype maxHeaderBytes = 64 * 1024;
// Covers the size line with its extensions, not the chunk's data.
constexpr qsizetype maxChunkLineBytes = 4096;
// Counted over all trailer lines of a reply together, line ends included.
constexpr qsizetype maxTrailerBytes = 64 * 1024;

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that isHexDigit() accepted; anything else gives a meaningless number. 'F'
// gives 'F' - 'A' + 10 = 15.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Reduces socket errors to the few kinds callers tell apart. A close by the peer and a network
// error both count as a lost connection, and whatever is not listed becomes other.
TransportFailure failureOf(QAbstractSocket::SocketError error) {
    using E = QAbstractSocket::SocketError;
    switch (error) {
    case E::ConnectionRefusedError:
        return TransportFailure::connectionRefused;
    case E::HostNotFoundError:
        return TransportFailure::hostNotFound;
    case E::RemoteHostClosedError:
        return TransportFailure::connectionLost;
    case E::SocketTimeoutError:
        return TransportFailure::timedOut;
    case E::NetworkError:
        return TransportFailure::connectionLost;
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError:
        return TransportFailure::tlsFailure;
    default:
        return TransportFailure::other;
    }
}

// Gives the Qt network error that goes with a failure kind, so that errors raised here carry the
// same sort of code as those from Qt's network manager. A kind without a counterpart becomes
// UnknownNetworkError.
QNetworkReply::NetworkError networkErrorOf(TransportFailure failure) {
    switch (failure) {
    case TransportFailure::connectionRefused:
        return QNetworkReply::ConnectionRefusedError;
    case TransportFailure::hostNotFound:
        return QNetworkReply::HostNotFoundError;
    case TransportFailure::connectionLost:
        return QNetworkReply::RemoteHostClosedError;
    case TransportFailure::timedOut:
        return QNetworkReply::TimeoutError;
    case TransportFailure::tlsFailure:
        return QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// The slash is added only when the application has a version set, so the name never ends in a bare
// slash.
QByteArray userAgent() {
    const QByteArray version = QCoreApplication::applicationVersion().toLatin1();
    return version.isEmpty() ? QByteArrayLiteral("Murlane") : "Murlane/" + version;
}

// Any scheme other than https gets 80.
int defaultPort(const QString& scheme) {
    return scheme == QLatin1String("https") ? 443 : 80;
}

} // namespace

// No socket is made here; start() creates one when there is none to reuse. Both timers are
// single-shot: the idle timer is restarted on progress, while the deadline timer is started once
// per exchange and left to run.
HttpUploadConnection::HttpUploadConnection(const QUrl& url, std::optional<QSslConfiguration> ssl,
                                           QObject* parent)
    : QObject(parent)
    , m_origin(originOf(url))
    , m_host(url.host())
    , m_port(quint16(url.port(defaultPort(url.scheme()))))
    , m_tls(url.scheme() == QLatin1String("https"))
    , m_ssl(std::move(ssl)) {
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, &HttpUploadConnection::onIdleTimeout);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(TransportError::deadlineExceeded(m_deadlineDuration)); });
}

HttpUploadConnection::~HttpUploadConnection() = default;

// The port is written out even when the URL omits it, so an https URL without a port and one that
// names 443 give the same key.
QString HttpUploadConnection::originOf(const QUrl& url) {
    return url.scheme() + QStringLiteral("://") + url.host() + QLatin1Char(':') +
           QString::number(url.port(defaultPort(url.scheme())));
}

// A failed exchange leaves the phase at done, not idle, so its connection is refused here even
// before the socket is looked at.
bool HttpUploadConnection::isReusable() const {
    return m_phase == Phase::idle && m_socket && m_socket->state() == QAbstractSocket::ConnectedState &&
           !m_serverCloses;
}

void HttpUploadConnection::start(const HttpRequest& request) {
    // Must come first: the answer depends on the phase and m_serverCloses as the previous exchange
    // left them.
    m_reused = isReusable();
    m_receivedAnything = false;
    m_error.reset();
    m_response = HttpResponse{};
    m_response.url = request.url;
    m_incoming.clear();
    m_headerScan = 0;
    m_haveHeaders = false;
    m_bodyMode = BodyMode::none;
    m_chunkState = ChunkState::size;
    m_remaining = 0;
    m_trailerBytes = 0;
    // A negative limit becomes 0, which accepts only replies without body bytes. The later
    // subtractions of m_bodyBytes from this limit rely on it not being negative.
    m_maxReplyBytes = std::max<qint64>(request.maxReplyBytes, 0);
    m_replySink = request.replySink;
    m_bodyBytes = 0;
    m_deadlineDuration = effectiveDeadline(request);
    m_written = 0;
    m_isHead = request.method.toUpper() == "HEAD";
    // QByteArray shares its data, so keeping the body here does not copy it; it is released once
    // the socket has taken the last byte.
    m_body = request.body;
    m_idleTimeout = request.idleTimeout;

    // What remains is the path and query, percent-encoded. The fragment is dropped because it is
    // meant for the client alone, and an empty target would leave the request line malformed.
    QByteArray target =
        request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty())
        target = "/";
    m_head = request.method.toUpper() + ' ' + target + " HTTP/1.1\r\n";
    bool hasHost = false;
    bool hasLength = false;
    bool hasAgent = false;
    // Headers the caller supplies take the place of the ones added below, so none of these three
    // is sent twice on account of this code.
    for (const auto& [name, value] : request.headers) {
        hasHost = hasHost || name.compare("Host", Qt::CaseInsensitive) == 0;
        hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
        hasAgent = hasAgent || name.compare("User-Agent", Qt::CaseInsensitive) == 0;
    }
    if (!hasHost) {
        QByteArray host = request.url.host(QUrl::FullyEncoded).toLatin1();
        // QUrl returns an IPv6 host without brackets, but the header needs them, or the colons of
        // the address could not be told from the one before the port. The port itself is named
        // only when it differs from the scheme's default.
        if (host.contains(':'))
            host = '[' + host + ']';
        if (m_port != defaultPort(request.url.scheme()))
            host += ':' + QByteArray::number(m_port);
        m_head += "Host: " + host + "\r\n";
    }
    for (const auto& [name, value] : request.headers)
        m_head += name + ": " + value + "\r\n";
    // Some servers and front ends refuse a request that names no agent.
    if (!hasAgent)
        m_head += "User-Agent: " + userAgent() + "\r\n";
    // A GET, HEAD or DELETE without a body carries no length, as a browser's
    // does; a server may take a length on those as a body to read.
    const QByteArray method = request.method.toUpper();
    const bool bodyExpected = method == "POST" || method == "PUT" || method == "PATCH";
    // A POST, PUT or PATCH with an empty body still announces "Content-Length: 0", so the server
    // knows there is nothing to wait for.
    if (!hasLength && (!m_body.isEmpty() || bodyExpected))
        m_head += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    // The empty line ends the headers; the body follows directly.
    m_head += "\r\n";

    // Started before connecting, so a connect that hangs is covered too. With a timeout of 0 the
    // timer stays inactive, and the isActive() checks elsewhere keep progress from starting it.
    if (m_idleTimeout.count() > 0)
        m_idle.start(m_idleTimeout);
    if (m_deadlineDuration.count() > 0)
        m_deadline.start(m_deadlineDuration);
    else
        m_deadline.stop();
    // An open socket emits no connected or encrypted signal again, so sending has to be started
    // from here.
    if (m_reused) {
        m_phase = Phase::sending;
        writeMore();
        return;
    }
    if (m_socket) {
        // Signals are cut before the abort, otherwise the old socket's disconnected signal would
        // reach the new exchange. Deletion is deferred because start() may be running inside one
        // of that socket's own signals.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    // Cleared only for a new socket; a reused one has already passed isReusable() with the flag
    // unset.
    m_serverCloses = false;
    m_phase = Phase::connecting;
    if (m_tls) {
        auto* socket = new QSslSocket(this);
        QSslConfiguration configuration = m_ssl.value_or(QSslConfiguration::defaultConfiguration());
        // This connection speaks HTTP/1.1 only; a server offered HTTP/2 would answer in frames.
        configuration.setAllowedNextProtocols({QByteArray(QSslConfiguration::NextProtocolHttp1_1)});
        socket->setSslConfiguration(configuration);
        // The plain connected signal is not used for TLS: it comes before the handshake, and the
        // request may go out only after encryption is established.
        connect(socket, &QSslSocket::encrypted, this, &HttpUploadConnection::onConnected);
        // bytesWritten tells when data was encrypted, this when it left: only
        // the latter makes room below the queued limit.
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &HttpUploadConnection::writeMore);
        m_socket = socket;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &HttpUploadConnection::onConnected);
    }
    connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpUploadConnection::writeMore);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpUploadConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &HttpUploadConnection::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpUploadConnection::onDisconnected);
    // Connecting starts only after the signals are wired, so that no early error or success goes
    // unnoticed.
    if (m_tls)
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(m_host, m_port);
    else
        m_socket->connectToHost(m_host, m_port);
}

void HttpUploadConnection::onConnected() {
    if (m_phase != Phase::connecting)
        return;
    // Turns off the delay TCP puts on small segments, so a short head or the tail of a body is not
    // held back waiting for an acknowledgement.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_phase = Phase::sending;
    if (m_idle.isActive())
        m_idle.start(m_idleTimeout);
    writeMore();
}

void HttpUploadConnection::writeMore() {
    // The write signals can arrive in any phase. While receiving they still matter, because the
    // last of the body may be draining from the socket; they then only restart the idle timer.
    if (m_phase != Phase::sending && m_phase != Phase::receiving)
        return;
    // Any progress of the upload keeps the exchange alive.
    if (m_idle.isActive())
        m_idle.start(m_idleTimeout);
    if (m_phase != Phase::sending)
        return;
    // The exchange empties m_head, so the head goes out once, ahead of the body, however often
    // this method is called.
    if (!m_head.isEmpty())
        m_socket->write(std::exchange(m_head, {}));
    // A TLS socket holds data in two places, plain bytes not yet encrypted and encrypted bytes not
    // yet sent. Counting only the first would let the second grow past the limit.
    auto queued = [this] {
        qint64 bytes = m_socket->bytesToWrite();
        if (m_tls)
            bytes += static_cast<QSslSocket*>(m_socket)->encryptedBytesToWrite();
        return bytes;
    };
    const qint64 limit = m_tls ? tlsQueuedLimit : queuedLimit;
    const qint64 step = m_tls ? tlsSliceSize : sliceSize;
    // The limit is checked before a slice is added, so the queue can pass it by less than one
    // slice. With nothing draining, a 600 KiB body over TLS stops after two slices of 256 KiB, and
    // the last 88 KiB wait for a later signal.
    while (m_written < m_body.size() && queued() < limit) {
        const qint64 slice = std::min<qint64>(step, m_body.size() - m_written);
        const qint64 accepted = m_socket->write(m_body.constData() + m_written, slice);
        // Nothing was taken, so m_written stays put and the same bytes are offered again on the
        // next call.
        if (accepted <= 0)
            return;
        m_written += accepted;
    }
    // The phase is checked again because slots connected to the socket run inside write() and may
    // have ended the exchange. Receiving means the socket has accepted the whole body, not that it
    // has all left.
    if (m_phase == Phase::sending && m_written >= m_body.size()) {
        m_body = QByteArray();
        m_phase = Phase::receiving;
    }
}

void HttpUploadConnection::onReadyRead() {
    if (m_phase == Phase::idle || m_phase == Phase::done) {
        // Nothing is owed on an idle connection: whatever arrives makes it unusable.
        m_socket->readAll();
        m_serverCloses = true;
        return;
    }
    // Reply bytes are taken while sending as well, since a server may answer, for instance with a
    // refusal, before it has read the whole body.
    const QByteArray arrived = m_socket->readAll();
    if (arrived.isEmpty())
        return;
    m_receivedAnything = true;
    m_incoming += arrived;
    if (m_idle.isActive())
        m_idle.start(m_idleTimeout);
    // False means either that more bytes are needed or that the exchange has already failed; in
    // both cases there is nothing further to do here.
    if (parseReply(false))
        complete();
}

void HttpUploadConnection::failMalformed(const QString& what) {
    fail(TransportError(TransportFailure::other, what, QNetworkReply::ProtocolFailure));
}

// Called for each arrival and resumes where it stopped, since headers, body mode and counters are
// kept in members. atEnd tells it the connection has closed, which matters only for a body without
// announced length.
bool HttpUploadConnection::parseReply(bool atEnd) {
    if (!m_haveHeaders && !parseHeaders())
        return false;
    switch (m_bodyMode) {
    case BodyMode::none:
        return true;
    case BodyMode::length: {
        const qint64 take = std::min<qint64>(m_remaining, m_incoming.size());
        // The data is removed only after takeBody() agrees. On false the exchange has ended and
        // fail() has already emptied m_incoming. A length of 0 takes nothing and completes the
        // reply at once.
        if (!takeBody(m_incoming.constData(), take))
            return false;
        m_incoming.remove(0, take);
        m_remaining -= take;
        if (m_remaining > 0)
            return false;
        // More than the reply announced: the connection cannot be trusted again.
        if (!m_incoming.isEmpty())
            m_serverCloses = true;
        return true;
    }
    case BodyMode::untilClose:
        // Checked before the bytes are taken, so the limit is never passed: with a limit of 100
        // and 90 received, 10 more bytes fit and 11 fail the request.
        if (m_incoming.size() > m_maxReplyBytes - m_bodyBytes) {
            fail(TransportError::replyTooLarge(m_maxReplyBytes));
            return false;
        }
        if (!takeBody(m_incoming.constData(), m_incoming.size()))
            return false;
        m_incoming.clear();
        // Only the close of the connection marks the end of such a body, so the reply is complete
        // only when onDisconnected() calls.
        return atEnd;
    case BodyMode::chunked:
        return parseChunks();
    }
    return false;
}

bool HttpUploadConnection::parseHeaders() {
    // Repeats only to step over interim replies. The search backs up three bytes because the
    // four-byte terminator may be split between reads: after 100 bytes ending in "\r\n\r" it
    // resumes at 97.
    while (!m_haveHeaders) {
        // Only the bytes that arrived since the last look are searched.
        const qsizetype end = m_incoming.indexOf("\r\n\r\n", std::max<qsizetype>(0, m_headerScan - 3));
        if (end < 0) {
            m_headerScan = m_incoming.size();
            // Without this a server that never ends its headers could make m_incoming grow without
            // bound.
            if (m_incoming.size() > maxHeaderBytes)
                failMalformed(QStringLiteral("The server sent reply headers larger than 64 KiB."));
            return false;
        }
        // Catches an oversized block that arrived together with its terminator and so never met
        // the check above.
        if (end > maxHeaderBytes) {
            failMalformed(QStringLiteral("The server sent reply headers larger than 64 KiB."));
            return false;
        }
        // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes.
        const QList<QByteArray> lines = m_incoming.left(end).split('\n');
        const QByteArray statusLine = lines.first().trimmed();
        const QList<QByteArray> fields = statusLine.split(' ');
        bool ok = false;
        // "HTTP/1.1 200 OK" splits into three fields, the second giving 200. The reason phrase may
        // be missing.
        const int status = fields.size() >= 2 ? fields.at(1).toInt(&ok) : 0;
        if (!statusLine.startsWith("HTTP/") || !ok) {
            failMalformed(QStringLiteral("The server sent something other than an HTTP reply."));
            return false;
        }
        // Drops the block and its four-byte terminator; what is left is body, or the next header
        // block after an interim reply.
        m_incoming.remove(0, end + 4);
        m_headerScan = 0;
        // An interim reply (100 Continue) is followed by the real one.
        if (status >= 100 && status < 200)
            continue;
        m_haveHeaders = true;
        m_response.isHttp = true;
        m_response.statusCode = status;
        // HTTP/1.0 closes after a reply unless told otherwise and HTTP/1.1 stays open; a
        // Connection header below can override either.
        m_serverCloses = statusLine.startsWith("HTTP/1.0");
        qint64 bodyLength = -1;
        bool chunked = false;
        // Starts after the status line. Lines without a colon, or with nothing before it, are
        // skipped rather than failing the reply.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            m_response.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
                bool valid = false;
                bodyLength = value.toLongLong(&valid);
                if (!valid || bodyLength < 0) {
                    failMalformed(QStringLiteral("The server sent an invalid Content-Length."));
                    return false;
                }
            } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
                chunked = value.toLower().contains("chunked");
            } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
                const QByteArray token = value.toLower();
                if (token.contains("close"))
                    m_serverCloses = true;
                else if (token.contains("keep-alive"))
                    m_serverCloses = false;
            }
        }
        // These replies have no body even if their headers announce one, so waiting for it would
        // end in a timeout. The order of the cases matters further down too: chunked framing wins
        // over a Content-Length.
        if (m_isHead || status == 204 || status == 304) {
            m_bodyMode = BodyMode::none;
        } else if (chunked) {
            m_bodyMode = BodyMode::chunked;
            m_chunkState = ChunkState::size;
        } else if (bodyLength >= 0) {
            // Refused on the announcement alone, before memory is reserved or a body byte is
            // taken.
            if (bodyLength > m_maxReplyBytes) {
                fail(TransportError::replyTooLarge(m_maxReplyBytes));
                return false;
            }
            m_bodyMode = BodyMode::length;
            m_remaining = bodyLength;
            if (!m_replySink)
                m_response.body.reserve(bodyLength);
        } else {
            // With neither framing the body runs until the server closes, so the connection cannot
            // be used again.
            m_bodyMode = BodyMode::untilClose;
            m_serverCloses = true;
        }
    }
    return true;
}

// Walks size line, data, line end and so on until the trailers end, moving "at" forward over what
// is done. When bytes run out it returns false with the state kept, and the next call continues
// from there.
bool HttpUploadConnection::parseChunks() {
    qsizetype at = 0;
    // Whatever the outcome, the parsed bytes are dropped once, at the end.
    const auto consumed = qScopeGuard([this, &at] { m_incoming.remove(0, at); });
    while (true) {
        switch (m_chunkState) {
        case ChunkState::size: {
            const qsizetype lineEnd = m_incoming.indexOf("\r\n", at);
            if (lineEnd < 0) {
                // The line has no end yet, so waiting on is allowed only while it is within the
                // limit.
                if (m_incoming.size() - at > maxChunkLineBytes) {
                    failMalformed(QStringLiteral("The server sent a malformed chunked reply."));
                    return false;
                }
                return false;
            }
            if (lineEnd - at > maxChunkLineBytes) {
                failMalformed(QStringLiteral("The server sent a malformed chunked reply."));
                return false;
            }
            // Hex digits, optionally followed by ";extensions", which are ignored.
            qsizetype end = at;
            while (end < lineEnd && m_incoming.at(end) == '0')
                ++end;
            // Leading zeros are skipped without counting as digits, so padding does not trip the
            // digit limit. This flag keeps a size of "0" apart from a line with no digits at all.
            const bool hadDigits = end > at;
            qint64 size = 0;
            qsizetype digits = 0;
            while (end < lineEnd && isHexDigit(m_incoming.at(end))) {
                // Fifteen significant digits stay far below the range of qint64.
                if (++digits > 15) {
                    fail(TransportError::replyTooLarge(m_maxReplyBytes));
                    return false;
                }
                // For "1a;x" this goes from 1 to 1 * 16 + 10 = 26 and stops at the semicolon.
                size = size * 16 + hexValue(m_incoming.at(end));
                ++end;
            }
            while (end < lineEnd && (m_incoming.at(end) == ' ' || m_incoming.at(end) == '\t'))
                ++end;
            // Refuses a line without digits, and one where something other than an extension
            // follows the size.
            if ((!hadDigits && digits == 0) || (end < lineEnd && m_incoming.at(end) != ';')) {
                failMalformed(QStringLiteral("The server sent a malformed chunked reply."));
                return false;
            }
            at = lineEnd + 2;
            // A size of zero marks the last chunk; it has no data, so the trailers come next.
            if (size == 0) {
                m_chunkState = ChunkState::trailers;
                break;
            }
            // Compared with what is left of the limit before any of the chunk is taken;
            // subtracting, rather than adding the two sizes, cannot overflow.
            if (size > m_maxReplyBytes - m_bodyBytes) {
                fail(TransportError::replyTooLarge(m_maxReplyBytes));
                return false;
            }
            m_remaining = size;
            m_chunkState = ChunkState::data;
            break;
        }
        case ChunkState::data: {
            // A chunk may span many reads: whatever has arrived is passed on at once and
            // m_remaining holds the rest.
            const qint64 take = std::min<qint64>(m_remaining, m_incoming.size() - at);
            if (!takeBody(m_incoming.constData() + at, take))
                return false;
            at += take;
            m_remaining -= take;
            if (m_remaining > 0)
                return false;
            m_chunkState = ChunkState::dataEnd;
            break;
        }
        case ChunkState::dataEnd:
            // The two bytes after the data may arrive separately, so both are awaited before they
            // are judged.
            if (m_incoming.size() - at < 2)
                return false;
            if (m_incoming.at(at) != '\r' || m_incoming.at(at + 1) != '\n') {
                failMalformed(QStringLiteral("The server sent a malformed chunked reply."));
                return false;
            }
            at += 2;
            m_chunkState = ChunkState::size;
            break;
        case ChunkState::trailers: {
            const qsizetype lineEnd = m_incoming.indexOf("\r\n", at);
            if (lineEnd < 0) {
                // The unfinished line is counted for this check only. Adding it to m_trailerBytes
                // would count it again once its end arrives.
                if (m_trailerBytes + (m_incoming.size() - at) > maxTrailerBytes) {
                    failMalformed(QStringLiteral("The server sent a malformed chunked reply."));
                    return false;
                }
                return false;
            }
            // An empty line ends the trailers and the reply. Bytes beyond it belong to no request,
            // so the connection is not kept. Trailer lines before it are skipped, not added to the
            // headers.
            if (lineEnd == at) {
                at += 2;
                if (at < m_incoming.size())
                    m_serverCloses = true;
                return true;
            }
            m_trailerBytes += lineEnd + 2 - at;
            if (m_trailerBytes > maxTrailerBytes) {
                failMalformed(QStringLiteral("The server sent a malformed chunked reply."));
                return false;
            }
            at = lineEnd + 2;
            break;
        }
        }
    }
}

bool HttpUploadConnection::takeBody(const char* data, qint64 size) {
    if (size <= 0)
        return true;
    // Counted whether the bytes are stored or handed to the sink, so the size limit holds for
    // both.
    m_bodyBytes += size;
    if (!m_replySink) {
        m_response.body.append(data, size);
        return true;
    }
    if (!m_replySink(m_response, QByteArrayView(data, size))) {
        fail(TransportError(TransportFailure::other, QStringLiteral("The reply body could not be stored.")));
        return false;
    }
    // The sink may have cancelled the exchange.
    return m_phase != Phase::done;
}

// The phase becomes idle before the socket is closed and finished() is emitted: a disconnected
// signal then ends nothing twice, and a slot that calls start() at once can find the connection
// reusable.
void HttpUploadConnection::complete() {
    m_idle.stop();
    m_deadline.stop();
    // The sink may point into the caller's frame, which ends with the exchange.
    m_replySink = nullptr;
    m_incoming.clear();
    // A reply that came before the whole body went out leaves the request half
    // sent: the connection cannot carry another one.
    if (m_phase == Phase::sending) {
        m_serverCloses = true;
        m_body = QByteArray();
    }
    m_phase = Phase::idle;
    if (m_serverCloses && m_socket)
        m_socket->disconnectFromHost();
    Q_EMIT finished();
}

void HttpUploadConnection::fail(const TransportError& error) {
    // The first outcome stands. Later failures of the same exchange are ignored, which keeps
    // finished() from being emitted twice.
    if (m_phase == Phase::idle || m_phase == Phase::done)
        return;
    m_idle.stop();
    m_deadline.stop();
    m_error = error;
    m_phase = Phase::done;
    m_body = QByteArray();
    m_incoming.clear();
    m_serverCloses = true;
    if (m_socket) {
        // Cut off before the abort, so the disconnected signal it raises does not come back into
        // this object.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    Q_EMIT finished();
}

// Emits finished() before it returns, and does nothing when no exchange is running.
void HttpUploadConnection::abortWith(const TransportError& error) {
    fail(error);
}

void HttpUploadConnection::onSocketError() {
    if (m_phase == Phase::idle || m_phase == Phase::done) {
        m_serverCloses = true;
        return;
    }
    const QAbstractSocket::SocketError code = m_socket->error();
    // Once the request is out, a close by the server may be the regular end of the reply, so
    // onDisconnected() decides from what has arrived.
    if (code == QAbstractSocket::RemoteHostClosedError && m_phase == Phase::receiving) {
        onDisconnected();
        return;
    }
    const TransportFailure failure = failureOf(code);
    fail(TransportError(failure, m_socket->errorString(), networkErrorOf(failure)));
}

void HttpUploadConnection::onDisconnected() {
    if (m_phase == Phase::idle || m_phase == Phase::done) {
        m_serverCloses = true;
        return;
    }
    // The rest of the reply may still sit in the socket's buffer.
    const QByteArray rest = m_socket->readAll();
    if (!rest.isEmpty()) {
        m_receivedAnything = true;
        m_incoming += rest;
    }
    m_serverCloses = true;
    if (m_phase == Phase::receiving && parseReply(true)) {
        complete();
        return;
    }
    // If parseReply() has already failed the exchange with a more exact error, this call has no
    // effect and that error is kept.
    fail(TransportError(TransportFailure::connectionLost,
                        QStringLiteral("The connection closed before the whole reply arrived."),
                        QNetworkReply::RemoteHostClosedError));
}

// Reached only when neither sent nor received data restarted the timer for the whole idle period.
void HttpUploadConnection::onIdleTimeout() {
    fail(TransportError::timedOut(m_idleTimeout));
}

} // namespace murlane
