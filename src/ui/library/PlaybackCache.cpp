#include "ui/library/PlaybackCache.h"

#include "core/HttpClient.h"
#include "model/MurlaneError.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <chrono>
#include <memory>

namespace murlane {

PlaybackCache::PlaybackCache(QNetworkAccessManager& network, QString folder)
    : m_network(network)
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

    QNetworkRequest request(url);
    // Our own rules for a link to a stored recording: the certificate is
    // checked (Qt's default), redirects are not followed, and a stalled
    // transfer ends after the idle time-out.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(idleTimeoutMs);
    QPointer<QNetworkReply> reply = m_network.get(request);
    bool writeFailed = false;
    qint64 received = 0;
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [&file, &writeFailed, &received, &progress, &partial, reply] {
                         const QByteArray bytes = reply->readAll();
                         if (writeFailed)
                             return;
                         // Flushed at once, so whoever hears of the bytes finds them in the file.
                         if (file->write(bytes) != bytes.size() || !file->flush()) {
                             writeFailed = true;
                             reply->abort();
                             return;
                         }
                         received += bytes.size();
                         const int status =
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         if (progress && status >= 200 && status <= 299) {
                             const QVariant total = reply->header(QNetworkRequest::ContentLengthHeader);
                             progress(partial, received, total.isValid() ? total.toLongLong() : -1);
                         }
                     });
    const QMetaObject::Connection cancelled = cancellation.onCancelled(reply, [reply] {
        if (reply)
            reply->abort();
    });
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    QObject::disconnect(cancelled);
    if (reply->bytesAvailable() > 0 && !writeFailed) {
        const QByteArray rest = reply->readAll();
        writeFailed = file->write(rest) != rest.size();
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    reply->deleteLater();
    const bool flushed = file->flush();
    file->close();

    auto discard = [&partial] {
        QFile::remove(partial);
    };
    if (cancellation.isCancelled()) {
        discard();
        throw TransportError::cancelled();
    }
    if (writeFailed || !flushed) {
        discard();
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Murlane could not write the recording copy to %1.").arg(m_folder));
    }
    if (status != 0 && (status < 200 || status > 299)) {
        discard();
        throw MurlaneError::requestFailed(status, QStringLiteral("The recording could not be downloaded."));
    }
    if (error != QNetworkReply::NoError) {
        discard();
        if (error == QNetworkReply::OperationCanceledError)
            throw TransportError::timedOut(std::chrono::milliseconds(idleTimeoutMs));
        throw TransportError(classifyNetworkError(error), errorText, error);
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
