#pragma once

#include "cloud/CloudStorageContext.h"
#include "cloud/r2/MultipartLimits.h"
#include "cloud/r2/R2RequestSigner.h"
#include "cloud/streaming/MediaStreamingTransport.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace murlane {

class StorageSettings;

// Stores the finished recording files of one meeting in the active storage
// backend, one object per media kind, screen first: into the user's R2 bucket
// with one signed PUT of the whole file (in equal parts when the file is larger
// than one PUT may carry), into Murlane Cloud with one PUT up to 64 MiB and the
// managed multipart upload above that. Nothing is retried and nothing is
// journalled; the first failure is thrown. No file is ever held in memory
// whole, and every read and hash runs off the GUI thread.
class RecordingFileUploader {
public:
    struct Limits {
        // Largest file sent to Murlane Cloud in one PUT.
        qint64 managedSinglePutLimit = 67108864;
        // Size of a managed multipart part: the smallest part an upload takes.
        qint64 managedPartSize = MultipartLimits::smallestPartSize;
        // Largest object S3 (and so R2) accepts in one PUT.
        qint64 ownR2SinglePutLimit = MultipartLimits::largestSinglePutSize;
        // Smallest part of an own-R2 multipart file; grown so no file needs more than 10,000 parts.
        qint64 ownR2MinimumPartSize = 67108864;
    };

    // settings give the current context when a call names none; they may be
    // null when every call names its context.
    explicit RecordingFileUploader(TransportEnvironment environment,
                                   const StorageSettings* settings = nullptr);
    RecordingFileUploader(TransportEnvironment environment, const StorageSettings* settings, Limits limits);

    QCoro::Task<> uploadLocalMedia(QUuid meetingID, std::optional<QString> screenPath,
                                   std::optional<QString> audioPath,
                                   std::optional<CloudStorageContext> context = std::nullopt);
    QCoro::Task<> uploadOwnR2File(QString filePath, QString key, R2RequestSigner signer);
    QCoro::Task<> uploadManagedMediaFile(QString filePath, qint64 fileSize, QUuid meetingID, QString kind,
                                         QUrl baseURL, QString token);

    // Up to count bytes from offset; empty at the end of the file. Throws FileSystemError.
    static QByteArray readFileChunk(const QString& filePath, quint64 offset, qint64 count);
    // SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, read 1 MiB at a time.
    static QString sha256Hex(const QString& filePath);
    // The equal part size of an own-R2 multipart file of this size.
    qint64 ownR2PartSize(qint64 fileSize) const;

private:
    QCoro::Task<> uploadManagedFile(QString filePath, QUuid meetingID, QString kind, QUrl baseURL,
                                    QString token);
    QCoro::Task<> uploadOwnR2FileInParts(QString filePath, qint64 fileSize, QString key,
                                         R2RequestSigner signer);

    TransportEnvironment m_environment;
    const StorageSettings* m_settings;
    Limits m_limits;
};

} // namespace murlane
