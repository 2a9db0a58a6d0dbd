/*
 * Passes one line of text between two copies of the program over a local socket. listen() sets up
 * the running copy's server, accept() takes in connections whose peer has this user's id, and
 * read() answers a complete, well-formed line with "ok" and turns it into a signal. handOver() is
 * the other end: it builds its line with message(), sends it and blocks until the answer, a closed
 * connection or a timeout. The receiving side is driven by Qt's signals, so it needs a running
 * event loop.
 */
#include "core/InstanceHandover.h"

#include "core/AppPaths.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace murlane {

namespace {

constexpr int connectionTimeoutMs = 5000;
const QByteArray openPrefix = QByteArrayLiteral("open ");
const QByteArray reopenLine = QByteArrayLiteral("reopen");
const QByteArray acknowledgement = QByteArrayLiteral("ok\n");

bool peerIsThisUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return size == sizeof credentials && credentials.uid == getuid();
}

} // namespace

InstanceHandover::InstanceHandover(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName)) {}

InstanceHandover::~InstanceHandover() = default;

QString InstanceHandover::defaultServerName() {
    return QDir(AppPaths::supportFolder()).filePath(QStringLiteral("instance.socket"));
}

bool InstanceHandover::listen() {
    if (isListening())
        return true;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        // The error text is copied out before the server that holds it is deleted. With m_server
        // null again, a later listen() can start afresh.
        m_error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_error.clear();
    connect(m_server, &QLocalServer::newConnection, this, &InstanceHandover::accept);
    return true;
}

bool InstanceHandover::isListening() const {
    return m_server && m_server->isListening();
}

QByteArray InstanceHandover::message(const std::optional<QUrl>& url) {
    if (!url)
        return reopenLine + '\n';
    return openPrefix + url->toEncoded() + '\n';
}

std::optional<QUrl> InstanceHandover::urlArgument(const QStringList& arguments, const QString& scheme) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments.at(i), QUrl::StrictMode);
        if (url.isValid() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0)
            return url;
    }
    return std::nullopt;
}

void InstanceHandover::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that never finishes its line does not hold the connection for ever.
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, &QLocalSocket::abort);
        timer->start(connectionTimeoutMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // Bytes that came in before readyRead was connected may raise no further signal, so what
        // is already there is read at once.
        read(socket);
    }
}

void InstanceHandover::read(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxMessageBytes)
            socket->abort();
        return;
    }
    // One byte over the limit is requested: a line that is too long then shows up as 16385 bytes,
    // instead of being cut to a length that passes.
    const QByteArray line = socket->readLine(maxMessageBytes + 1);
    if (line.size() > maxMessageBytes || !line.endsWith('\n')) {
        socket->abort();
        return;
    }
    const QByteArray text = line.chopped(1);
    // A connection carries one message; bytes after the first line must not start a second read().
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    if (text == reopenLine) {
        socket->write(acknowledgement);
        // Unlike abort(), this lets the queued acknowledgement go out before the connection
        // closes. The socket is not touched after the signal, since a slot may run an event loop
        // that deletes it.
        socket->disconnectFromServer();
        Q_EMIT reopenRequested();
        return;
    }
    if (text.startsWith(openPrefix)) {
        const QUrl url = QUrl::fromEncoded(text.mid(openPrefix.size()), QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()) {
            socket->write(acknowledgement);
            socket->disconnectFromServer();
            Q_EMIT urlReceived(url);
            return;
        }
    }
    socket->abort();
}

bool InstanceHandover::handOver(const QString& serverName, const std::optional<QUrl>& url, int timeoutMs) {
    const QByteArray line = message(url);
    if (line.size() > maxMessageBytes)
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(line);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The answer may come in pieces, so this waits for a whole line. Each wait gets the full
    // timeoutMs, not a share of it. A peer that aborts ends the wait with false, which is how a
    // refused line is reported.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine(64) == acknowledgement;
}

} // namespace murlane
