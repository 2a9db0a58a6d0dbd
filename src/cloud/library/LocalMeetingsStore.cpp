/*
 * Keeps each meeting as a JSON file in one folder and reads the folder back into records. Writing,
 * removing and listing rest on one naming rule: filePath() turns an id into a file name, and
 * idFromFileName() recognises names of that form. readAll() lists the folder, hands the matching
 * paths to worker threads that call readFile(), and gathers what decoded. Failures differ by
 * direction: write() and remove() throw, while a file that cannot be read merely gives no record,
 * so one damaged file does not cost the others.
 */
#include "cloud/library/LocalMeetingsStore.h"

#include "cloud/library/MeetingFileCoder.h"
#include "cloud/library/MeetingLibrary.h"
#include "core/AppPaths.h"
#include "core/RegularFile.h"
#include "core/UuidText.h"
#include "model/FileSystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentMap>

namespace murlane {

namespace {
Q_LOGGING_CATEGORY(lcMeetingsStore, "murlane.cloud.meetings")
} // namespace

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
    // A link in place of the meeting file would carry the write to wherever it
    // points; the file is replaced instead, and the link's target keeps its bytes.
    const QFileInfo existing(*path);
    // Read before the replacement, since the link is gone afterwards; empty means there was no
    // link. The warning waits until the replacement has succeeded, because its text says that it
    // has.
    const QString linkTarget = existing.isSymLink() ? existing.symLinkTarget() : QString();
    if (const std::optional<QString> failure = RegularFile::replace(*path, bytes))
        throw FileSystemError(
            QStringLiteral("The meeting file %1 could not be written: %2").arg(*path, *failure));
    if (!linkTarget.isEmpty())
        qCWarning(lcMeetingsStore).noquote()
            << QStringLiteral("The meeting file %1 was a link to %2; the link was replaced by the "
                              "meeting's own file and %2 was left as it was.")
                   .arg(*path, linkTarget);
}

QList<MeetingRecord> LocalMeetingsStore::readAll(StorageMode currentMode, Transcripts transcripts) const {
    const QDir folder(m_directory);
    // System entries too: a FIFO or socket among the meeting files is named
    // below rather than passed over in silence.
    const QStringList names = folder.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList paths;
    paths.reserve(names.size());
    for (const QString& name : names) {
        // Only a file named by its own meeting id is that meeting's file: a
        // copy ("<id> (copy).json") would list the meeting twice, and the next
        // save would write the copy's content over the real file.
        if (idFromFileName(name))
            paths.append(folder.filePath(name));
        else if (name.endsWith(QLatin1StringView(".json"), Qt::CaseInsensitive))
            qCInfo(lcMeetingsStore).noquote()
                << QStringLiteral("Ignored %1: a meeting file is named by its meeting id in lower case "
                                  "and \".json\".")
                       .arg(folder.filePath(name));
    }

    // blockingMapped returns only when the whole list is done and keeps the results in the order
    // of paths, so the name sort above decides the order of the records however the threads
    // finish. The lambda holds its own copies of the mode and the transcript choice, so the
    // workers share no state through it.
    const QList<std::optional<MeetingRecord>> decoded =
        QtConcurrent::blockingMapped(paths, [currentMode, transcripts](const QString& path) {
            std::optional<MeetingRecord> record = readFile(path, currentMode);
            // The name was checked before, but the content may still belong to another meeting,
            // for instance when one file was copied over another. Listing it would show that
            // meeting twice if its own file is there too.
            if (record && record->id != idFromFileName(QFileInfo(path).fileName())) {
                qCWarning(lcMeetingsStore).noquote()
                    << QStringLiteral("Skipped %1: it holds the meeting %2, not the one it is named after.")
                           .arg(path, lowerCaseUuidText(record->id));
                // The type is spelled out because a lambda's returns must all deduce to the same
                // one; a bare std::nullopt would not.
                return std::optional<MeetingRecord>();
            }
            if (record && transcripts == Transcripts::leftInFiles)
                return std::optional<MeetingRecord>(MeetingLibrary::abridged(std::move(*record)));
            return record;
        });

    QList<MeetingRecord> records;
    records.reserve(decoded.size());
    for (const std::optional<MeetingRecord>& record : decoded) {
        if (record)
            records.append(*record);
    }
    return records;
}

std::optional<MeetingRecord> LocalMeetingsStore::readFile(const QString& path, StorageMode currentMode) {
    // Looser than idFromFileName(), which wants the whole name in lower case: a file given
    // directly may be called Old.JSON.
    if (QFileInfo(path).suffix().toLower() != QLatin1StringView("json"))
        return std::nullopt;
    const RegularFile::Contents contents = RegularFile::read(path, maxMeetingFileBytes);
    // Each status but read returns from the switch, so only bytes that were read reach the
    // decoder.
    switch (contents.status) {
    case RegularFile::Status::read:
        break;
    case RegularFile::Status::missing:
        // Removed since the folder was listed: nothing to tell.
        return std::nullopt;
    case RegularFile::Status::notRegular:
        qCWarning(lcMeetingsStore).noquote()
            << QStringLiteral("Skipped %1: it is %2, not a meeting file.").arg(path, contents.error);
        return std::nullopt;
    case RegularFile::Status::tooLarge:
        qCWarning(lcMeetingsStore).noquote()
            << QStringLiteral(
                   "Skipped %1: it is larger than the %2 MiB a meeting file may have; it was not read.")
                   .arg(path)
                   .arg(maxMeetingFileBytes / (1024 * 1024));
        return std::nullopt;
    case RegularFile::Status::failed:
        qCWarning(lcMeetingsStore).noquote()
            << QStringLiteral("Skipped %1: it could not be read: %2").arg(path, contents.error);
        return std::nullopt;
    }
    bool textReplaced = false;
    std::optional<MeetingRecord> record =
        MeetingFileCoder::decodeMeetingFile(contents.bytes, currentMode, &textReplaced);
    // The record is tested first because the flag can be set without one: bytes that parse after
    // the repair may still be neither a record nor a payload, and then only the first message is
    // true.
    if (!record)
        qCWarning(lcMeetingsStore).noquote()
            << QStringLiteral("Skipped %1: it holds no meeting this program can read.").arg(path);
    else if (textReplaced)
        qCWarning(lcMeetingsStore).noquote()
            << QStringLiteral("Read %1 with text that is not UTF-8: each undecodable byte sequence shows as "
                              "U+FFFD, and the file stays as it is until the meeting is saved again.")
                   .arg(path);
    return record;
}

std::optional<QUuid> LocalMeetingsStore::idFromFileName(const QString& name) {
    // Built once and kept, because readAll() asks for each name and its workers ask again; C++
    // lets only one thread initialise a local static.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.json$"));
    if (!pattern.match(name).hasMatch())
        return std::nullopt;
    // The pattern has fixed the first 36 characters as the id: 8 + 4 + 4 + 4 + 12 digits and 4
    // hyphens. A name made of zeros fits it too but gives the null id, which is turned away
    // because filePath() has no name for it.
    const QUuid id(QStringView(name).left(36));
    if (id.isNull())
        return std::nullopt;
    return id;
}

void LocalMeetingsStore::remove(const QUuid& id) const {
    const std::optional<QString> path = filePath(id);
    if (!path)
        throw FileSystemError(QStringLiteral("A meeting without a valid id has no meeting file."));
    QFile file(*path);
    // A missing file counts as removed, so a repeated call does nothing; a null id has already
    // thrown above.
    if (!file.exists())
        return;
    if (!file.remove())
        throw FileSystemError(
            QStringLiteral("The meeting file %1 could not be removed: %2").arg(*path, file.errorString()));
}

} // namespace murlane
