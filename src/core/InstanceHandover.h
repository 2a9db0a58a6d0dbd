#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QLocalServer;
class QLocalSocket;

namespace murlane {

// How a second launch of the program reaches the one that already runs: the
// browser starts the program with a callback URL of its scheme (or the user
// starts it again, a reopen), and that copy hands the URL over and exits.
//
// The running copy listens on a local socket in its private support folder.
// The socket is reachable by the same user only (QLocalServer's user access
// option on top of the folder's mode 0700), and every connection's peer is
// checked once more through the kernel's credentials (SO_PEERCRED): another
// user's process is dropped unheard. What arrives is one short line; anything
// longer, malformed or slow is dropped too. A URL handed over this way is
// still outside input: whoever consumes it checks it against what it waits for.
class InstanceHandover : public QObject {
    Q_OBJECT
public:
    // One handover line: "open <url>" or "reopen", in UTF-8, ending in a line break.
    static constexpr qsizetype maxMessageBytes = 16 * 1024;

    explicit InstanceHandover(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~InstanceHandover() override;

    // "instance.socket" in AppPaths::supportFolder().
    static QString defaultServerName();

    // Starts listening. A socket file left behind by a copy that crashed is
    // removed first, so call this only while holding the single-instance lock.
    bool listen();
    bool isListening() const;
    QString errorString() const { return m_error; }
    QString serverName() const { return m_serverName; }

    // The second launch's side: hands url over (none: a reopen) and waits up to
    // timeoutMs for the running copy to confirm it. Blocking; returns whether
    // the running copy took it.
    static bool handOver(const QString& serverName, const std::optional<QUrl>& url, int timeoutMs = 5000);

    // What a launch was started for: the first argument after the program's
    // name that is a URL of the given scheme (the desktop passes the callback
    // as "%u"), or none for a plain start or reopen. Other arguments are ignored.
    static std::optional<QUrl> urlArgument(const QStringList& arguments, const QString& scheme);

    // The handover line for url, or the reopen line.
    static QByteArray message(const std::optional<QUrl>& url);

Q_SIGNALS:
    void urlReceived(const QUrl& url);
    void reopenRequested();

private:
    void accept();
    void read(QLocalSocket* socket);

    QString m_serverName;
    QLocalServer* m_server = nullptr;
    QString m_error;
};

} // namespace murlane
