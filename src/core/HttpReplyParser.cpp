#include "core/HttpReplyParser.h"

#include <QScopeGuard>

#include <limits>

namespace murlane {

namespace {

// Limits on what a reply may send besides its body.
constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qsizetype maxChunkLineBytes = 4096;
constexpr qsizetype maxTrailerBytes = 64 * 1024;
// Eighteen decimal digits stay below the range of qint64.
constexpr qsizetype maxLengthDigits = 18;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Whether a line feed in bytes[from, to) lacks the CR before it.
bool holdsBareLineFeed(const QByteArray& bytes, qsizetype from, qsizetype to) {
    for (qsizetype at = bytes.indexOf('\n', from); at >= 0 && at < to; at = bytes.indexOf('\n', at + 1)) {
        if (at == 0 || bytes.at(at - 1) != '\r')
            return true;
    }
    return false;
}

QString malformedChunks() {
    return QStringLiteral("The server sent a malformed chunked reply.");
}

// "HTTP/1.x 200" with an optional reason after a space: the status, or none
// when the line is anything else or the status lies outside 100 to 599.
std::optional<int> statusOf(QByteArrayView line) {
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ')
        return std::nullopt;
    if (line.size() > 12 && line[12] != ' ')
        return std::nullopt;
    int status = 0;
    for (const char c : line.sliced(9, 3)) {
        if (!isDigit(c))
            return std::nullopt;
        status = status * 10 + (c - '0');
    }
    if (status < 100 || status > 599)
        return std::nullopt;
    return status;
}

// A Content-Length value: digits only; none when it is anything else.
std::optional<qint64> lengthOf(QByteArrayView value) {
    if (value.isEmpty() || value.size() > maxLengthDigits)
        return std::nullopt;
    qint64 length = 0;
    for (const char c : value) {
        if (!isDigit(c))
            return std::nullopt;
        length = length * 10 + (c - '0');
    }
    return length;
}

// The size on a chunk's line ("1a2b", optionally followed by ";extension"),
// or -1 when the line is malformed. A size of more than fifteen significant
// hex digits reads as the largest number, which no reply may reach.
qint64 chunkSizeOf(QByteArrayView line) {
    qsizetype at = 0;
    qint64 size = 0;
    int significant = 0;
    for (; at < line.size() && isHexDigit(line[at]); ++at) {
        if (significant > 0 || line[at] != '0')
            ++significant;
        size = significant > 15 ? std::numeric_limits<qint64>::max() : size * 16 + hexValue(line[at]);
    }
    if (at == 0)
        return -1;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    if (at < line.size() && line[at] != ';')
        return -1;
    return size;
}

} // namespace

void HttpReplyParser::begin(const QUrl& url, bool headRequest, qint64 maxBodyBytes) {
    *this = HttpReplyParser();
    m_head.url = url;
    m_headRequest = headRequest;
    m_maxBodyBytes = std::max<qint64>(maxBodyBytes, 0);
}

HttpReplyParser::Progress HttpReplyParser::feed(QByteArrayView bytes, const BodySink& sink) {
    if (m_progress != Progress::needMore) {
        // Bytes past the reply's end answer no request: the connection
        // cannot be trusted with another one.
        m_closes = m_closes || !bytes.isEmpty();
        return m_progress;
    }
    m_incoming.append(bytes.data(), bytes.size());
    return m_progress = parse(sink, false);
}

HttpReplyParser::Progress HttpReplyParser::finish(const BodySink& sink) {
    m_closes = true;
    if (m_progress != Progress::needMore)
        return m_progress;
    return m_progress = parse(sink, true);
}

HttpReplyParser::Progress HttpReplyParser::parse(const BodySink& sink, bool atEnd) {
    if (!m_haveHead && !readHead()) {
        if (m_error)
            return Progress::failed;
        if (!atEnd)
            return Progress::needMore;
        fail(TransportError(TransportFailure::connectionLost,
                            QStringLiteral("The connection closed before the whole reply arrived.")));
        return Progress::failed;
    }
    return parseBody(sink, atEnd);
}

HttpReplyParser::Progress HttpReplyParser::parseBody(const BodySink& sink, bool atEnd) {
    Step step = Step::done;
    switch (m_bodyMode) {
    case BodyMode::none:
        // Whatever follows a reply without a body would be taken for the
        // reply to the next request.
        step = m_incoming.isEmpty()
                   ? Step::done
                   : failMalformed(QStringLiteral("The server sent a body with a reply that carries none."));
        break;
    case BodyMode::length:
        step = readLengthBody(sink);
        break;
    case BodyMode::untilClose:
        step = readUntilClose(sink, atEnd);
        break;
    case BodyMode::chunked:
        step = readChunks(sink);
        break;
    }
    switch (step) {
    case Step::done:
        return Progress::complete;
    case Step::failed:
        return Progress::failed;
    case Step::stopped:
        return Progress::stopped;
    case Step::next:
    case Step::needMore:
        break;
    }
    if (!atEnd)
        return Progress::needMore;
    fail(TransportError(TransportFailure::connectionLost,
                        QStringLiteral("The connection closed before the whole reply arrived.")));
    return Progress::failed;
}

bool HttpReplyParser::readHead() {
    while (!m_haveHead) {
        // Only the bytes that arrived since the last look are searched.
        const qsizetype end = m_incoming.indexOf("\r\n\r\n", std::max<qsizetype>(0, m_headScan - 3));
        // A head whose lines end in a bare LF never reaches the blank line
        // looked for: said at once, not as a reply cut off or gone silent.
        if (holdsBareLineFeed(m_incoming, m_headScan, end < 0 ? m_incoming.size() : end)) {
            failMalformed(QStringLiteral("The server ended the lines of its reply with LF alone, without "
                                         "CR; HTTP needs CR LF."));
            return false;
        }
        if (end < 0 || end > maxHeadBytes) {
            m_headScan = m_incoming.size();
            if (m_incoming.size() > maxHeadBytes)
                failMalformed(QStringLiteral("The server sent reply headers larger than 64 KiB."));
            return false;
        }
        const QList<QByteArray> lines = m_incoming.left(end).split('\n');
        m_incoming.remove(0, end + 4);
        m_headScan = 0;
        const QByteArray statusLine = lines.first().endsWith('\r') ? lines.first().chopped(1) : lines.first();
        if (!statusLine.startsWith("HTTP/")) {
            failMalformed(QStringLiteral("The server sent something other than an HTTP reply."));
            return false;
        }
        const std::optional<int> status = statusOf(statusLine);
        if (!status) {
            failMalformed(QStringLiteral("The server sent a reply with an invalid status line."));
            return false;
        }
        if (*status == 101) {
            failMalformed(
                QStringLiteral("The server switched to another protocol, which was not asked for."));
            return false;
        }
        // An interim reply (100 Continue, 103 Early Hints) comes before the real one.
        if (*status < 200)
            continue;
        m_head.isHttp = true;
        m_head.statusCode = *status;
        if (!readHeaderLines(lines, statusLine.startsWith("HTTP/1.0")) || !chooseBodyMode())
            return false;
        m_haveHead = true;
    }
    return true;
}

bool HttpReplyParser::readHeaderLines(const QList<QByteArray>& lines, bool http10) {
    bool closeAsked = false;
    bool keepAliveOffered = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // A name with white space around it, or a line folded onto the one
        // before, is read one way here and another way elsewhere.
        if (colon <= 0 || !isValidHeaderName(QByteArrayView(line).first(colon))) {
            failMalformed(QStringLiteral("The server sent a malformed reply header."));
            return false;
        }
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        m_head.headers.append({name, value});
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const std::optional<qint64> length = lengthOf(value);
            if (!length) {
                failMalformed(QStringLiteral("The server sent an invalid Content-Length."));
                return false;
            }
            if (m_contentLength && *m_contentLength != *length) {
                failMalformed(QStringLiteral("The server sent two different Content-Lengths."));
                return false;
            }
            m_contentLength = length;
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            ++m_transferCodings;
            m_chunked = value.compare("chunked", Qt::CaseInsensitive) == 0;
        } else if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            for (const QByteArray& token : value.split(',')) {
                const QByteArray option = token.trimmed().toLower();
                closeAsked = closeAsked || option == "close";
                keepAliveOffered = keepAliveOffered || option == "keep-alive";
            }
        }
    }
    // A close the server announced stands, whatever other Connection header
    // follows: the server is going to close, and a request sent meanwhile
    // would be lost. Only an HTTP/1.0 server must offer to keep the connection.
    m_closes = closeAsked || (http10 && !keepAliveOffered);
    return true;
}

bool HttpReplyParser::chooseBodyMode() {
    const int status = m_head.statusCode;
    if (m_headRequest || status == 204 || status == 304) {
        // A server that sends such a reply a body anyway, a little later,
        // would have it read as the reply to the next request on the
        // connection: none goes out on it.
        m_closes = true;
        m_bodyMode = BodyMode::none;
        return true;
    }
    if (m_transferCodings > 0) {
        // The client asks for no coding, so only plain chunks are expected.
        if (m_transferCodings > 1 || !m_chunked) {
            failMalformed(QStringLiteral("The server sent a reply in a transfer coding this client does not "
                                         "read."));
            return false;
        }
        // A length beside the chunks is a reply that two readers would cut apart differently.
        m_closes = m_closes || m_contentLength.has_value();
        m_bodyMode = BodyMode::chunked;
        return true;
    }
    if (m_contentLength) {
        if (*m_contentLength > m_maxBodyBytes) {
            fail(TransportError::replyTooLarge(m_maxBodyBytes));
            return false;
        }
        m_bodyMode = BodyMode::length;
        m_remaining = *m_contentLength;
        return true;
    }
    m_bodyMode = BodyMode::untilClose;
    m_closes = true;
    return true;
}

HttpReplyParser::Step HttpReplyParser::readLengthBody(const BodySink& sink) {
    const qint64 take = std::min<qint64>(m_remaining, m_incoming.size());
    if (!deliver(QByteArrayView(m_incoming).first(take), sink))
        return m_error ? Step::failed : Step::stopped;
    m_incoming.remove(0, take);
    m_remaining -= take;
    if (m_remaining > 0)
        return Step::needMore;
    m_closes = m_closes || !m_incoming.isEmpty();
    return Step::done;
}

HttpReplyParser::Step HttpReplyParser::readUntilClose(const BodySink& sink, bool atEnd) {
    if (!deliver(m_incoming, sink))
        return m_error ? Step::failed : Step::stopped;
    m_incoming.clear();
    return atEnd ? Step::done : Step::needMore;
}

HttpReplyParser::Step HttpReplyParser::readChunks(const BodySink& sink) {
    qsizetype at = 0;
    // Whatever the outcome, the parsed bytes are dropped once, at the end.
    const auto consumed = qScopeGuard([this, &at] { m_incoming.remove(0, at); });
    while (true) {
        Step step = Step::next;
        switch (m_chunkState) {
        case ChunkState::size:
            step = readChunkSize(at);
            break;
        case ChunkState::data:
            step = readChunkData(at, sink);
            break;
        case ChunkState::dataEnd:
            step = readChunkEnd(at);
            break;
        case ChunkState::trailers:
            step = readTrailer(at);
            break;
        }
        if (step != Step::next)
            return step;
    }
}

HttpReplyParser::Step HttpReplyParser::readChunkSize(qsizetype& at) {
    const qsizetype lineEnd = m_incoming.indexOf("\r\n", at);
    if ((lineEnd < 0 ? m_incoming.size() : lineEnd) - at > maxChunkLineBytes)
        return failMalformed(malformedChunks());
    if (lineEnd < 0)
        return Step::needMore;
    const qint64 size = chunkSizeOf(QByteArrayView(m_incoming).sliced(at, lineEnd - at));
    if (size < 0)
        return failMalformed(malformedChunks());
    at = lineEnd + 2;
    if (size == 0) {
        m_chunkState = ChunkState::trailers;
        return Step::next;
    }
    if (size > m_maxBodyBytes - m_bodyBytes)
        return fail(TransportError::replyTooLarge(m_maxBodyBytes));
    m_remaining = size;
    m_chunkState = ChunkState::data;
    return Step::next;
}

HttpReplyParser::Step HttpReplyParser::readChunkData(qsizetype& at, const BodySink& sink) {
    const qint64 take = std::min<qint64>(m_remaining, m_incoming.size() - at);
    if (!deliver(QByteArrayView(m_incoming).sliced(at, take), sink))
        return m_error ? Step::failed : Step::stopped;
    at += take;
    m_remaining -= take;
    if (m_remaining > 0)
        return Step::needMore;
    m_chunkState = ChunkState::dataEnd;
    return Step::next;
}

HttpReplyParser::Step HttpReplyParser::readChunkEnd(qsizetype& at) {
    if (m_incoming.size() - at < 2)
        return Step::needMore;
    if (m_incoming.at(at) != '\r' || m_incoming.at(at + 1) != '\n')
        return failMalformed(malformedChunks());
    at += 2;
    m_chunkState = ChunkState::size;
    return Step::next;
}

HttpReplyParser::Step HttpReplyParser::readTrailer(qsizetype& at) {
    const qsizetype lineEnd = m_incoming.indexOf("\r\n", at);
    const qsizetype lineBytes = (lineEnd < 0 ? m_incoming.size() - at : lineEnd + 2 - at);
    if (m_trailerBytes + lineBytes > maxTrailerBytes)
        return failMalformed(malformedChunks());
    if (lineEnd < 0)
        return Step::needMore;
    at = lineEnd + 2;
    if (lineBytes == 2) {
        m_closes = m_closes || at < m_incoming.size();
        return Step::done;
    }
    m_trailerBytes += lineBytes;
    return Step::next;
}

bool HttpReplyParser::deliver(QByteArrayView piece, const BodySink& sink) {
    if (piece.isEmpty())
        return true;
    if (piece.size() > m_maxBodyBytes - m_bodyBytes) {
        fail(TransportError::replyTooLarge(m_maxBodyBytes));
        return false;
    }
    m_bodyBytes += piece.size();
    return sink(piece);
}

HttpReplyParser::Step HttpReplyParser::fail(const TransportError& error) {
    m_error = error;
    m_closes = true;
    return Step::failed;
}

HttpReplyParser::Step HttpReplyParser::failMalformed(const QString& what) {
    return fail(TransportError(TransportFailure::other, what));
}

} // namespace murlane
