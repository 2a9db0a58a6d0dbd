/*
 * Walks a folder tree for recording_*.mp4 files and turns each into a finished meeting record. The
 * path supplies most of it: the folder name gives the start time, the folder above it the client
 * title, and the file's stem the names of the audio and transcript beside it. A missing or
 * unusable part leads to a fallback or an empty field; the recording is still imported. The id is
 * hashed from the video's path, so importing an unmoved file again yields the same id.
 */
#include "cloud/library/LegacyRecordingImporter.h"

#include "core/RegularFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>
#include <QTimeZone>

namespace murlane {

namespace {

// Start-time folders are named in local time by the older versions.
std::optional<QDateTime> startTimeFromFolderName(const QString& name) {
    // The C locale keeps the parsing independent of the user's regional settings.
    static const QLocale posix(QLocale::C);
    const QDateTime parsed = posix.toDateTime(name, QStringLiteral("yyyy-MM-dd_HHmmss"));
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

std::optional<QString> transcriptAt(const QString& path) {
    // A FIFO in a transcript's place would hang the import; only a regular file is read.
    const RegularFile::Contents contents = RegularFile::read(path);
    if (contents.status != RegularFile::Status::read)
        return std::nullopt;
    const QString text = QString::fromUtf8(contents.bytes).trimmed();
    // A blank transcript counts as none, so the record's cloud transcript preference stays off as
    // well.
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace

QList<MeetingRecord> LegacyRecordingImporter::importRecordings(const QString& root, const QDateTime& now) {
    QList<MeetingRecord> records;
    const QFileInfo rootInfo(root);
    if (root.isEmpty() || !rootInfo.isDir())
        return records;
    // Cleaned like clientFolder below, because the two are compared as text: "/data/rec/" must
    // become "/data/rec" to equal it.
    const QString standardRoot = QDir::cleanPath(rootInfo.absoluteFilePath());

    // Hidden entries are left out, and symbolic links are not followed, so the
    // import never leaves the root.
    QDirIterator iterator(standardRoot, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        iterator.next();
        const QFileInfo info = iterator.fileInfo();
        if (!info.isFile() || info.isSymLink())
            continue;
        // The extension matches in any letter case, the prefix only in lower case:
        // "recording_1.MP4" is taken, "Recording_1.mp4" is not.
        if (info.suffix().toLower() != QLatin1StringView("mp4") ||
            !info.fileName().startsWith(QLatin1StringView("recording_")))
            continue;

        const QString path = info.filePath();
        // Only the last suffix is cut, so "recording_1.2.mp4" looks for "recording_1.2.m4a" and
        // "recording_1.2_transcript.txt".
        const QString stem = info.completeBaseName();
        const QDir folder = info.dir();
        const QString folderPath = QDir::cleanPath(folder.absolutePath());
        const QString audioPath = folder.filePath(stem + QStringLiteral(".m4a"));
        const QString transcriptPath = folder.filePath(stem + QStringLiteral("_transcript.txt"));

        const QFileInfo folderInfo(folderPath);
        const QString clientFolder = QDir::cleanPath(folderInfo.absolutePath());
        std::optional<QString> callTitle;
        // For <root>/<date>/recording_1.mp4 the folder above is the root itself, whose name is no
        // client, so the title stays unset.
        if (clientFolder != standardRoot) {
            const QString title = clientTitle(QFileInfo(clientFolder).fileName());
            if (!title.isEmpty())
                callTitle = title;
        }

        QDateTime startedAt;
        if (const auto fromName = startTimeFromFolderName(folderInfo.fileName())) {
            startedAt = *fromName;
        } else {
            const QDateTime modified = info.lastModified();
            startedAt = modified.isValid() ? modified : now;
        }
        // Meeting files keep whole seconds; the record in memory should equal its file.
        startedAt = QDateTime::fromSecsSinceEpoch(startedAt.toSecsSinceEpoch(), Qt::UTC);

        const bool hasAudio = QFileInfo(audioPath).isFile();
        const std::optional<QString> transcript = transcriptAt(transcriptPath);

        MeetingRecord record;
        // Hashing the cleaned absolute path makes the id depend on location: a moved or renamed
        // recording gets a new one.
        record.id = stableUUID(QDir::cleanPath(info.absoluteFilePath()));
        record.startedAt = startedAt;
        // The video's length is not read, so the meeting ends where it starts and lasts 0 seconds.
        record.endedAt = startedAt;
        record.createdAt = startedAt;
        record.updatedAt = startedAt;
        record.durationSeconds = 0;
        record.callTitle = callTitle;
        record.transcript = transcript;
        record.insights.title = callTitle.value_or(QStringLiteral("Local recording"));
        record.insights.summary.clear();
        record.insights.aiNotes.clear();
        record.insights.participants.clear();
        record.insights.actionItems.clear();
        record.insights.decisions.clear();
        record.hasScreenRecording = false;
        record.hasAudioRecording = false;
        record.screenFileExtension = QStringLiteral("mp4");
        // The path and extension are set only for an audio file that exists, in step with
        // keepAudioRecording below.
        if (hasAudio) {
            record.audioFileExtension = QStringLiteral("m4a");
            record.localAudioPath = audioPath;
        }
        record.localScreenPath = path;
        record.storageMode = StorageMode::ownR2;
        record.preferences.keepScreenRecording = true;
        record.preferences.keepAudioRecording = hasAudio;
        record.preferences.storeTranscriptInCloud = transcript.has_value();
        record.preferences.sendToWebhook = false;
        record.saveStatus = MeetingSaveStatus::saved;
        record.saveStage = MeetingSaveStage::complete;
        records.append(record);
    }
    return records;
}

QUuid LegacyRecordingImporter::stableUUID(const QString& text) {
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    // SHA-256 yields 32 bytes, while fromRfc4122() returns a null id unless it gets exactly 16.
    return QUuid::fromRfc4122(digest.left(16));
}

// Must build the same name as transcriptPath in importRecordings(), or callers would look for a
// different file than the import read.
QString LegacyRecordingImporter::legacyTranscriptPath(const QString& recordingPath) {
    const QFileInfo info(recordingPath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("_transcript.txt"));
}

QString LegacyRecordingImporter::clientTitle(const QString& clientName) {
    QString title = clientName;
    title.replace(QLatin1Char('-'), QLatin1Char(' '));
    // Set again by every space, so the next character is raised and the rest of its word lowered:
    // "ACME-corp" becomes "Acme Corp". A leading digit uses up the start, so "3com" stays "3com".
    bool startOfWord = true;
    for (QChar& character : title) {
        if (character.isSpace()) {
            startOfWord = true;
            continue;
        }
        character = startOfWord ? character.toUpper() : character.toLower();
        startOfWord = false;
    }
    return title;
}

} // namespace murlane
