/*
 * Answers webhook deliveries with scripted replies and offers two separate ways to take a form
 * body apart. The route set up in the constructor runs the hook first, then picks a reply by
 * m_served, which setReplies() sets back to zero with each new script. The static functions share
 * no state: boundary() gives what parseMultipart() needs to split a body, while
 * parseWithWerkzeug() hands the header and body to a Python process for a second reading.
 */
#include "WebhookTestReceiver.h"

#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>

namespace murlane {

WebhookTestReceiver::WebhookTestReceiver() {
    m_server.route("*", QStringLiteral("/hooks/murlane"), [this](const RecordedRequest& request) {
        if (m_onRequest)
            m_onRequest(request);
        // With two replies the indexes run 0, 1, 1, and so on. The list must hold at least one
        // reply, as an empty one would give index -1.
        const int index = std::min<int>(m_served++, int(m_replies.size()) - 1);
        return m_replies.at(index);
    });
}

QUrl WebhookTestReceiver::url() const {
    QUrl url = m_server.baseUrl();
    url.setPath(QStringLiteral("/hooks/murlane"));
    return url;
}

void WebhookTestReceiver::setReplies(QList<TestReply> replies) {
    m_replies = std::move(replies);
    m_served = 0;
}

QJsonObject WebhookTestReceiver::jsonBody(const RecordedRequest& request) {
    // A body that is not JSON, or whose top level is not an object, gives an empty object, just as
    // "{}" does.
    return QJsonDocument::fromJson(request.body).object();
}

std::optional<QByteArray> WebhookTestReceiver::boundary(const RecordedRequest& request) {
    const QByteArray type = request.header("Content-Type");
    const QByteArray prefix = "multipart/form-data; boundary=";
    if (!type.startsWith(prefix) || type.size() == prefix.size())
        return std::nullopt;
    return type.mid(prefix.size());
}

std::optional<QList<MultipartPart>> WebhookTestReceiver::parseMultipart(const QByteArray& body,
                                                                        const QByteArray& boundary) {
    static const QRegularExpression disposition(
        QStringLiteral("^Content-Disposition: form-data; name=\"([^\"]*)\"; filename=\"([^\"]*)\"$"));
    // Boundary "abc" gives the delimiter "--abc" and the closing line "--abc--" with its CR LF.
    const QByteArray delimiter = "--" + boundary;
    const QByteArray closing = delimiter + "--\r\n";

    QList<MultipartPart> parts;
    qsizetype at = 0;
    // Moves `at` past the CR LF it found; without one, `at` stays where it was.
    const auto readLine = [&](QByteArray& line) {
        const qsizetype end = body.indexOf("\r\n", at);
        if (end < 0)
            return false;
        line = body.mid(at, end - at);
        at = end + 2;
        return true;
    };

    for (;;) {
        // Comparing the whole rest of the body refuses anything after the closing line. A body of
        // the closing line alone gives an empty list, not none.
        if (body.mid(at) == closing)
            return parts;
        QByteArray line;
        if (!readLine(line) || line != delimiter)
            return std::nullopt;
        MultipartPart part;
        if (!readLine(line))
            return std::nullopt;
        const auto match = disposition.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            return std::nullopt;
        part.name = match.captured(1);
        part.fileName = match.captured(2);
        if (!readLine(line) || !line.startsWith("Content-Type: "))
            return std::nullopt;
        part.contentType = line.mid(14);
        if (!readLine(line) || !line.isEmpty())
            return std::nullopt;
        // The content runs to the CR LF that comes right before the next delimiter line.
        const qsizetype next = body.indexOf("\r\n" + delimiter, at);
        if (next < 0)
            return std::nullopt;
        part.content = body.mid(at, next - at);
        // Skips only the CR LF, so the next round starts on the delimiter itself.
        at = next + 2;
        parts.append(part);
    }
}

std::optional<QJsonObject> WebhookTestReceiver::parseWithWerkzeug(const RecordedRequest& request) {
    QProcess parser;
    parser.start(QStringLiteral("python3"),
                 {QStringLiteral(MURLANE_TEST_SUPPORT_DIR "/webhook/parse_form.py"),
                  QString::fromLatin1(request.header("Content-Type"))});
    if (!parser.waitForStarted(-1))
        return std::nullopt;
    parser.write(request.body);
    // Ends the parser's standard input, so that a read to the end of it can return.
    parser.closeWriteChannel();
    if (!parser.waitForFinished(-1) || parser.exitStatus() != QProcess::NormalExit ||
        parser.exitCode() != 0) {
        qWarning("the form parser failed: %s", parser.readAllStandardError().constData());
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(parser.readAllStandardOutput());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace murlane
