#include "ui/library/PlaybackCache.h"

#include "core/HttpClient.h"
#include "model/MurlaneError.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <chrono>
#include <limits>

namespace murlane {

namespace {

MurlaneError writeFailure(const QString& folder) {
    return MurlaneError::invalidConfiguration(
        QStringLiteral("Murlane could not write the recording copy to %1.").arg(folder));
}

} // namespace

PlaybackCache::PlaybackCache(HttpClient& http, QString folder)
    : m_state(std::make_shared<State>()) {
    m_state->http = &http;
    m_state->folder = std::move(folder);
}

PlaybackCache::~PlaybackCache() {
    for (const std::shared_ptr<detail::PlaybackDownload>& running : std::as_const(m_state->downloads))
        running->cancellation.cancel();
}

QCoro::Task<QString> PlaybackCache::localFile(QUrl url, QString name, CancellationToken cancellation,
                                              int idleTimeoutMs, Progress progress) {
    if (url.isLocalFile())
        co_return url.toLocalFile();
    if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        throw MurlaneError::invalidResponse(QStringLiteral("The recording link is not a web address."));
    // The name comes from the meeting's id and the recording's kind; nothing
    // from outside may steer the copy out of the folder.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        throw MurlaneError::invalidConfiguration(QStringLiteral("The recording copy has no valid name."));
    const QString& folder = m_state->folder;
    if (!QDir().mkpath(folder))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Murlane could not create its playback folder %1.").arg(folder));
    const QString target = QDir(folder).filePath(name);
    if (QFileInfo(target).isFile() && QFileInfo(target).size() > 0) {
        removeOldCopies(folder, target);
        co_return target;
    }
    if (cancellation.isCancelled())
        throw TransportError::cancelled();
    std::shared_ptr<detail::PlaybackDownload> shared = m_state->downloads.value(name);
    if (!shared)
        shared = startDownload(url, name, idleTimeoutMs);
    co_return co_await wait(m_state, std::move(shared), std::move(name), std::move(cancellation),
                            std::move(progress));
}

std::shared_ptr<detail::PlaybackDownload> PlaybackCache::startDownload(const QUrl& url, const QString& name,
                                                                       int idleTimeoutMs) {
    auto shared = std::make_shared<detail::PlaybackDownload>();
    m_state->downloads.insert(name, shared);
    // Runs on by itself; the fetches hear of its end through `finished`.
    download(m_state, shared, url, name, idleTimeoutMs);
    return shared;
}

QCoro::Task<> PlaybackCache::download(std::shared_ptr<State> state,
                                      std::shared_ptr<detail::PlaybackDownload> shared, QUrl url,
                                      QString name, int idleTimeoutMs) {
    try {
        shared->path = co_await fetch(state, shared.get(), std::move(url), name, idleTimeoutMs);
    } catch (...) {
        shared->failure = std::current_exception();
    }
    if (state->downloads.value(name) == shared)
        state->downloads.remove(name);
    shared->done = true;
    Q_EMIT shared->finished();
}

QCoro::Task<QString> PlaybackCache::wait(std::shared_ptr<State> state,
                                         std::shared_ptr<detail::PlaybackDownload> shared, QString name,
                                         CancellationToken cancellation, Progress progress) {
    if (!shared->done) {
        ++shared->waiting;
        QMetaObject::Connection heard;
        if (progress)
            heard =
                QObject::connect(shared.get(), &detail::PlaybackDownload::progressed, shared.get(), progress);
        {
            detail::ReplyWaiter waiter;
            QObject::connect(shared.get(), &detail::PlaybackDownload::finished, &waiter,
                             &detail::ReplyWaiter::wakeSoon);
            cancellation.onCancelled(&waiter, [&waiter] { waiter.wakeSoon(); });
            co_await qCoro(&waiter, &detail::ReplyWaiter::woken);
        }
        QObject::disconnect(heard);
        --shared->waiting;
        if (!shared->done) {
            // This fetch was cancelled. The download stops once nobody waits
            // for it; a fetch asked for from now on starts its own.
            if (shared->waiting == 0) {
                shared->cancellation.cancel();
                if (state->downloads.value(name) == shared)
                    state->downloads.remove(name);
            }
            throw TransportError::cancelled();
        }
    }
    if (cancellation.isCancelled())
        throw TransportError::cancelled();
    if (shared->failure)
        std::rethrow_exception(shared->failure);
    // A copy: QCoro moves from any other lvalue it is handed, and the other
    // fetches of this download read the same path.
    co_return QString(shared->path);
}

QCoro::Task<QString> PlaybackCache::fetch(std::shared_ptr<State> state, detail::PlaybackDownload* shared,
                                          QUrl url, QString name, int idleTimeoutMs) {
    const QString folder = state->folder;
    const QString target = QDir(folder).filePath(name);
    // A name of its own for every download, which removes only this file.
    QTemporaryFile file(target + QStringLiteral(".XXXXXX.part"));
    if (!file.open())
        throw writeFailure(folder);

    HttpRequest request;
    request.url = url;
    // Our own rules for a link to a stored recording: the certificate is
    // checked, redirects are not followed, and a stalled transfer ends after
    // the idle time-out. A long recording on a slow link may take as long as
    // it needs while bytes keep coming.
    request.idleTimeout = std::chrono::milliseconds(idleTimeoutMs);
    request.deadline = std::chrono::milliseconds(0);
    request.maxReplyBytes = std::numeric_limits<qint64>::max();
    request.cancellation = shared->cancellation;
    bool writeFailed = false;
    qint64 received = 0;
    // Only a successful reply's body is the recording; an error page is not kept.
    request.replySink = [&file, &writeFailed, &received, shared](const HttpResponse& head,
                                                                 QByteArrayView piece) {
        if (head.statusCode < 200 || head.statusCode > 299)
            return true;
        // Flushed at once, so whoever hears of the bytes finds them in the file.
        if (file.write(piece.data(), piece.size()) != piece.size() || !file.flush()) {
            writeFailed = true;
            return false;
        }
        received += piece.size();
        bool known = false;
        const qint64 total = head.header("Content-Length").trimmed().toLongLong(&known);
        Q_EMIT shared->progressed(file.fileName(), received, known ? total : -1);
        return true;
    };

    const QPointer<HttpClient> http = state->http;
    if (!http)
        throw TransportError::cancelled();
    HttpResponse response;
    try {
        response = co_await http->send(std::move(request));
    } catch (const TransportError&) {
        if (shared->cancellation.isCancelled())
            throw TransportError::cancelled();
        if (writeFailed)
            throw writeFailure(folder);
        throw;
    }
    if (shared->cancellation.isCancelled())
        throw TransportError::cancelled();
    if (!file.flush())
        throw writeFailure(folder);
    if (response.statusCode < 200 || response.statusCode > 299)
        throw MurlaneError::requestFailed(response.statusCode,
                                          QStringLiteral("The recording could not be downloaded."));
    QFile::remove(target);
    if (!file.rename(target))
        throw writeFailure(folder);
    file.setAutoRemove(false);
    removeOldCopies(folder, target);
    co_return target;
}

void PlaybackCache::removeCopies(const QUuid& meetingID) const {
    const QString prefix = meetingID.toString(QUuid::WithoutBraces).toLower() + QLatin1Char('-');
    const QDir folder(m_state->folder);
    for (const QString& name : folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
}

void PlaybackCache::removeOldCopies(const QString& folder, const QString& keep) {
    const QFileInfoList copies = QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time);
    int kept = 0;
    for (const QFileInfo& copy : copies) {
        if (copy.absoluteFilePath() == QFileInfo(keep).absoluteFilePath() ||
            copy.suffix() == QLatin1String("part"))
            continue;
        if (++kept >= keptCopies)
            QFile::remove(copy.absoluteFilePath());
    }
}

} // namespace murlane
