#pragma once

#include "core/CancellationToken.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>

namespace murlane {

class HttpClient;

namespace detail {
// One download of one recording copy, shared by every fetch that waits for it.
class PlaybackDownload : public QObject {
    Q_OBJECT
public:
    CancellationToken cancellation; // of the download itself
    int waiting = 0;                // fetches still waiting for it
    bool done = false;
    QString path; // the finished copy
    std::exception_ptr failure;

Q_SIGNALS:
    void progressed(const QString& partialPath, qint64 received, qint64 total);
    void finished();
};
} // namespace detail

// Local copies of recordings for the player. The player is only ever handed a
// file on this computer: the media framework's own network code either
// misreads our fragmented recordings (no duration, no seeking) or does not
// check TLS certificates at all. So a stored recording's time-limited link
// is fetched here, through the program's HTTP client with its certificate
// checks and without redirects, and streamed to the caches folder; the player
// then plays that file, with the right duration and seeking. The client reads
// the reply's framing itself, so a reply cut off or malformed on the way never
// passes for a whole recording.
//
// One recording is downloaded once at a time: a fetch asked for while the
// same copy is being downloaded waits for that download instead of starting
// another. The download stops only when every fetch waiting for it has been
// cancelled; a fetch asked for after that starts a download of its own.
//
// A finished copy is kept under its name and used again; an unfinished one is
// a ".part" file of its own download, removed by that download alone when it
// fails or is cancelled. Only the newest few copies are kept, so the folder
// stays small.
class PlaybackCache {
public:
    static constexpr int keptCopies = 4;

    // How far a fetch has come: the bytes written to the copy's ".part" file
    // so far and the size the server announced (-1 when it named none).
    using Progress = std::function<void(const QString& partialPath, qint64 received, qint64 total)>;

    PlaybackCache(HttpClient& http, QString folder);
    // Downloads still running are cancelled.
    ~PlaybackCache();

    const QString& folder() const { return m_state->folder; }

    // The path of a local file to play for `url`: the file itself for a file
    // URL, else the copy named `name` (fetched first when it is not there).
    // Throws MurlaneError with a text for the user, or TransportError when
    // cancelled. The idle time-out restarts whenever bytes arrive; `progress`
    // hears of every piece written while a fetch runs.
    QCoro::Task<QString> localFile(QUrl url, QString name, CancellationToken cancellation = {},
                                   int idleTimeoutMs = 60000, Progress progress = {});

    // Removes every copy of one meeting's recordings, finished or not: a
    // deleted meeting leaves nothing of it behind in the folder. Copies are
    // named "<lower-case id>-<kind>.<extension>".
    void removeCopies(const QUuid& meetingID) const;

private:
    // What the downloads share with the cache; they may outlive it.
    struct State {
        QPointer<HttpClient> http;
        QString folder;
        QHash<QString, std::shared_ptr<detail::PlaybackDownload>> downloads; // by copy name, while running
    };

    std::shared_ptr<detail::PlaybackDownload> startDownload(const QUrl& url, const QString& name,
                                                            int idleTimeoutMs);
    static QCoro::Task<> download(std::shared_ptr<State> state,
                                  std::shared_ptr<detail::PlaybackDownload> shared, QUrl url, QString name,
                                  int idleTimeoutMs);
    static QCoro::Task<QString> fetch(std::shared_ptr<State> state, detail::PlaybackDownload* shared,
                                      QUrl url, QString name, int idleTimeoutMs);
    static QCoro::Task<QString> wait(std::shared_ptr<State> state,
                                     std::shared_ptr<detail::PlaybackDownload> shared, QString name,
                                     CancellationToken cancellation, Progress progress);
    static void removeOldCopies(const QString& folder, const QString& keep);

    std::shared_ptr<State> m_state;
};

} // namespace murlane
