/*
 * Keeps meeting records as files in one folder, with no copy in memory, so each call works on the
 * disk afresh. Writing and removing share one step from id to path, which lets a removal find what
 * a save wrote. Reading starts from the folder listing instead, so a JSON file that decodes counts
 * whatever its name. Failed writes and removals throw, while a file that cannot be opened is left
 * out.
 */
#include "cloud/LocalMeetingsStore.h"

#include "cloud/MeetingFileCoder.h"
#include "core/AppPaths.h"
#include "model/FileSystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentMap>

namespace murlane {

LocalMeetingsStore::LocalMeetingsStore(QString directory)
    : m_directory(std::move(directory)) {}

std::optional<QString> LocalMeetingsStore::filePath(const QUuid& id) const {
    const std::optional<QString> name = MeetingFileCoder::meetingFileName(id);
    if (!name)
        return std::nullopt;
    return QDir(m_directory).filePath(*name);
}

void LocalMeetingsStore::write(const MeetingRecord& record) const {
    const std::optional<QString> path = filePath(record.id);
    if (!path)
        throw FileSystemError(QStringLiteral("A meeting without a valid id cannot be saved."));
    // Meeting files hold transcripts: a folder made here is for this user only.
    if (!AppPaths::ensurePrivateFolder(m_directory))
        throw FileSystemError(
            QStringLiteral("The meetings folder %1 could not be created.").arg(m_directory));
    const QByteArray bytes = MeetingFileCoder::encode(record);
    // QSaveFile fills a temporary file until commit() puts it in the old one's place, so a throw
    // before that keeps the earlier meeting file.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(
            QStringLiteral("The meeting file %1 could not be written: %2").arg(*path, file.errorString()));
    // A short write never reaches commit(), so a full disk cannot leave a cut-off file.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemError(
            QStringLiteral("The meeting file %1 could not be written: %2").arg(*path, file.errorString()));
}

QList<MeetingRecord> LocalMeetingsStore::readAll(StorageMode currentMode) const {
    const QDir folder(m_directory);
    const QStringList names = folder.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QStringList paths;
    paths.reserve(names.size());
    for (const QString& name : names)
        paths.append(folder.filePath(name));

    // Results come back in the order of the paths, so the name sorting survives the parallel
    // reads.
    const QList<std::optional<MeetingRecord>> decoded = QtConcurrent::blockingMapped(
        paths, [currentMode](const QString& path) { return readFile(path, currentMode); });

    QList<MeetingRecord> records;
    records.reserve(decoded.size());
    for (const std::optional<MeetingRecord>& record : decoded) {
        if (record)
            records.append(*record);
    }
    return records;
}

std::optional<MeetingRecord> LocalMeetingsStore::readFile(const QString& path, StorageMode currentMode) {
    // Only the text after the last dot counts: "a.JSON" is read, "a.json.bak" is not.
    if (QFileInfo(path).suffix().toLower() != QLatin1StringView("json"))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return MeetingFileCoder::decodeMeetingFile(file.readAll(), currentMode);
}

void LocalMeetingsStore::remove(const QUuid& id) const {
    const std::optional<QString> path = filePath(id);
    if (!path)
        throw FileSystemError(QStringLiteral("A meeting without a valid id has no meeting file."));
    QFile file(*path);
    // A missing file counts as success, so removing twice is harmless.
    if (!file.exists())
        return;
    if (!file.remove())
        throw FileSystemError(
            QStringLiteral("The meeting file %1 could not be removed: %2").arg(*path, file.errorString()));
}

} // namespace murlane
