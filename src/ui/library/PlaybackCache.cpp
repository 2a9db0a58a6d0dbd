#include "ui/library/PlaybackCache.h"

#include "core/HttpClient.h"
#include "model/MurlaneError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <limits>
#include <memory>

namespace murlane {

PlaybackCache::PlaybackCache(HttpClient& http, QString folder)
    : m_http(http)
    , m_folder(std::move(folder)) {}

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
    if (!QDir().mkpath(m_folder))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Murlane could not create its playback folder %1.").arg(m_folder));
    const QString target = QDir(m_folder).filePath(name);
    if (QFileInfo(target).isFile() && QFileInfo(target).size() > 0) {
        removeOldCopies(target);
        co_return target;
    }
    if (cancellation.isCancelled())
        throw TransportError::cancelled();

    const QString partial = target + QStringLiteral(".part");
    auto file = std::make_unique<QFile>(partial);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Murlane could not write the recording copy to %1.").arg(m_folder));

    HttpRequest request;
    request.url = url;
    // Our own rules for a link to a stored recording: the certificate is
    // checked, redirects are not followed, and a stalled transfer ends after
    // the idle time-out. A long recording on a slow link may take as long as
    // it needs while bytes keep coming.
    request.idleTimeout = std::chrono::milliseconds(idleTimeoutMs);
    request.deadline = std::chrono::milliseconds(0);
    request.maxReplyBytes = std::numeric_limits<qint64>::max();
    request.cancellation = cancellation;
    bool writeFailed = false;
    qint64 received = 0;
    // Only a successful reply's body is the recording; an error page is not kept.
    request.replySink = [&file, &writeFailed, &received, &progress, &partial](const HttpResponse& head,
                                                                              QByteArrayView piece) {
        if (head.statusCode < 200 || head.statusCode > 299)
            return true;
        // Flushed at once, so whoever hears of the bytes finds them in the file.
        if (file->write(piece.data(), piece.size()) != piece.size() || !file->flush()) {
            writeFailed = true;
            return false;
        }
        received += piece.size();
        if (progress) {
            bool known = false;
            const qint64 total = head.header("Content-Length").trimmed().toLongLong(&known);
            progress(partial, received, known ? total : -1);
        }
        return true;
    };

    auto discard = [&file, &partial] {
        file->close();
        QFile::remove(partial);
    };
    HttpResponse response;
    try {
        response = co_await m_http.send(std::move(request));
    } catch (const TransportError&) {
        discard();
        if (cancellation.isCancelled())
            throw TransportError::cancelled();
        if (writeFailed)
            throw MurlaneError::invalidConfiguration(
                QStringLiteral("Murlane could not write the recording copy to %1.").arg(m_folder));
        throw;
    }
    const bool flushed = file->flush();
    file->close();
    if (cancellation.isCancelled()) {
        discard();
        throw TransportError::cancelled();
    }
    if (!flushed) {
        discard();
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Murlane could not write the recording copy to %1.").arg(m_folder));
    }
    if (response.statusCode < 200 || response.statusCode > 299) {
        discard();
        throw MurlaneError::requestFailed(response.statusCode,
                                          QStringLiteral("The recording could not be downloaded."));
    }
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
        discard();
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Murlane could not write the recording copy to %1.").arg(m_folder));
    }
    removeOldCopies(target);
    co_return target;
}

void PlaybackCache::removeCopies(const QUuid& meetingID) const {
    const QString prefix = meetingID.toString(QUuid::WithoutBraces).toLower() + QLatin1Char('-');
    const QDir folder(m_folder);
    for (const QString& name : folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(name));
}

void PlaybackCache::removeOldCopies(const QString& keep) const {
    const QFileInfoList copies = QDir(m_folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Time);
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
