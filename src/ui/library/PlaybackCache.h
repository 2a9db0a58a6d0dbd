#pragma once

#include "core/CancellationToken.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>

namespace murlane {

class HttpClient;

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
// A finished copy is kept under its name and used again; an unfinished one is
// a ".part" file that is removed when the fetch fails or is cancelled. Only
// the newest few copies are kept, so the folder stays small.
class PlaybackCache {
public:
    static constexpr int keptCopies = 4;

    // How far a fetch has come: the bytes written to the copy's ".part" file
    // so far and the size the server announced (-1 when it named none).
    using Progress = std::function<void(const QString& partialPath, qint64 received, qint64 total)>;

    PlaybackCache(HttpClient& http, QString folder);

    const QString& folder() const { return m_folder; }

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
    void removeOldCopies(const QString& keep) const;

    HttpClient& m_http;
    QString m_folder;
};

} // namespace murlane
