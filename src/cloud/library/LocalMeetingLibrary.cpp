/*
 * Builds the list of meetings from the meeting files and from older recordings that have none yet,
 * and settles saves that were cut short. Both load() and readInBackground() go through collect(),
 * which reads the store first, then writes a file for each recording found that the store does not
 * know. load() hides managed meetings itself; the background read leaves that to its caller and
 * returns abridged records. Such a record must pass through whole() before it is written back, or
 * its file would lose the transcript and notes.
 */
#include "cloud/library/LocalMeetingLibrary.h"

#include "cloud/CloudLogging.h"
#include "cloud/StorageSettings.h"
#include "cloud/library/LegacyRecordingImporter.h"
#include "cloud/library/MeetingLibrary.h"
#include "core/AppPaths.h"
#include "core/FreedMemory.h"
#include "core/UserDefaults.h"
#include "model/FileSystemError.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace murlane {

namespace {

const QString recordingsDirectoryKey = QStringLiteral("RecordingsDirectory");
const QString removedCacheKey = QStringLiteral("RemovedLegacyRemoteMediaCacheV2");

const QString safeInCloudMessage = QStringLiteral(
    "The recording is safe in cloud storage. Retry to finish transcription, retention, and meeting details.");

} // namespace

// The store's folder is taken from m_folders, not from the parameter, which has been moved from by
// then; this relies on m_folders being declared before m_store. An empty clock falls back to the
// system clock. The settings are kept as a pointer, so they must outlive this object.
LocalMeetingLibrary::LocalMeetingLibrary(StorageSettings& settings, Folders folders, WallClock clock)
    : m_settings(&settings)
    , m_folders(std::move(folders))
    , m_clock(clock ? std::move(clock) : systemClock())
    , m_store(QDir(m_folders.support).filePath(QStringLiteral("Meetings"))) {}

UserDefaults& LocalMeetingLibrary::defaults() const {
    return m_settings->defaults();
}

QString LocalMeetingLibrary::recordingsDirectory() const {
    if (const std::optional<QString> stored = defaults().stringValue(recordingsDirectoryKey))
        return *stored;
    return QDir(m_folders.movies).filePath(QStringLiteral("Murlane"));
}

RecordingPathPolicy LocalMeetingLibrary::recordingPathPolicy() const {
    // Recordings live in the recordings folder only. The program's own
    // folders hold the meeting files, the upload journal, the instance lock
    // and the settings: a record naming one of those must not get it read out
    // or deleted, even when the user's recordings folder encloses them.
    return RecordingPathPolicy({recordingsDirectory()}, {m_folders.support, m_folders.caches,
                                                         AppPaths::configFolder(), defaults().filePath()});
}

QList<MeetingRecord> LocalMeetingLibrary::load() const {
    return withoutSignedOutMeetings(collect(m_store, m_settings->mode(), recordingsDirectory(), m_clock(),
                                            LocalMeetingsStore::Transcripts::kept));
}

QFuture<QList<MeetingRecord>> LocalMeetingLibrary::readInBackground() const {
    // What the worker needs is copied into locals here, on the calling thread, and the lambda
    // captures those copies. Naming a member inside it would capture this as well, and the worker
    // could then touch a library that no longer exists.
    const LocalMeetingsStore store = m_store;
    const StorageMode mode = m_settings->mode();
    const QString root = recordingsDirectory();
    const QDateTime time = m_clock();
    // Ten thousand records are read into the pool threads' arenas and, on a
    // refresh that finds nothing new, freed again: with glibc's sliding
    // thresholds the arenas would keep megabytes of that for good.
    useFixedAllocationThresholds();
    // Sorted there too: moving thousands of records about is work the GUI
    // thread is spared, and a sorted list stays as it is there.
    return QtConcurrent::run([=] {
        return MeetingLibrary::inLibraryOrder(
            collect(store, mode, root, time, LocalMeetingsStore::Transcripts::leftInFiles));
    });
}

MeetingRecord LocalMeetingLibrary::whole(MeetingRecord record) const {
    if (!record.transcriptInFile && !record.notesInFile)
        return record;
    // A null id has no path and an unreadable file gives no record; both end in the throw below,
    // before the caller can get a record that lacks its texts.
    const std::optional<QString> path = m_store.filePath(record.id);
    const std::optional<MeetingRecord> stored = path ? readFile(*path) : std::nullopt;
    if (!stored)
        throw FileSystemError(QStringLiteral("The meeting file %1 could not be read, so the meeting was "
                                             "left as it is to keep its transcript and notes.")
                                  .arg(path.value_or(record.id.toString(QUuid::WithoutBraces))));
    return MeetingLibrary::restored(std::move(record), *stored);
}

QList<MeetingRecord> LocalMeetingLibrary::collect(const LocalMeetingsStore& store, StorageMode mode,
                                                  const QString& recordingsRoot, const QDateTime& now,
                                                  LocalMeetingsStore::Transcripts transcripts) {
    QList<MeetingRecord> meetings = store.readAll(mode, transcripts);

    // A recording counts as known when either its screen path or its id is in the store. A meeting
    // file that names /r/a.mov therefore keeps that recording from being imported again even if
    // the importer gives it another id.
    QSet<QString> screenPaths;
    QSet<QUuid> ids;
    for (const MeetingRecord& record : std::as_const(meetings)) {
        if (record.localScreenPath)
            screenPaths.insert(*record.localScreenPath);
        ids.insert(record.id);
    }

    QList<MeetingRecord> imported;
    for (const MeetingRecord& legacy : LegacyRecordingImporter::importRecordings(recordingsRoot, now)) {
        if ((legacy.localScreenPath && screenPaths.contains(*legacy.localScreenPath)) ||
            ids.contains(legacy.id))
            continue;
        // Added at once, so a second recording with the same id in this pass is skipped.
        ids.insert(legacy.id);
        meetings.append(legacy);
        imported.append(legacy);
    }
    for (const MeetingRecord& record : std::as_const(imported)) {
        try {
            // The write comes before the abridging: the file has to hold the transcript and notes
            // before the listed entry drops them. If it throws, the entry stays whole, as no file
            // was written to restore it from.
            store.write(record);
            if (transcripts == LocalMeetingsStore::Transcripts::leftInFiles) {
                // The search cannot miss: each imported record was also appended to meetings,
                // under an id no other entry there had.
                MeetingRecord& listed =
                    *std::find_if(meetings.begin(), meetings.end(),
                                  [&](const MeetingRecord& entry) { return entry.id == record.id; });
                listed = MeetingLibrary::abridged(std::move(listed));
            }
        } catch (const FileSystemError& error) {
            // It stays in the list without a file and is imported again next time.
            qCWarning(lcCloud).noquote()
                << "An imported recording's meeting file was not written:" << error.message();
        }
    }
    return meetings;
}

QList<MeetingRecord> LocalMeetingLibrary::withoutSignedOutMeetings(QList<MeetingRecord> meetings) const {
    // Meetings of the managed cloud stay hidden (their files stay) until an
    // account is signed in again.
    if (m_settings->managedSessionToken().isEmpty()) {
        meetings.removeIf(
            [](const MeetingRecord& record) { return record.storageMode == StorageMode::managed; });
    }
    // Dropping entries keeps the others in order, so a list from readInBackground() is found
    // sorted and is not moved about again.
    MeetingLibrary::sortIntoLibraryOrder(meetings);
    return meetings;
}

std::optional<MeetingRecord> LocalMeetingLibrary::readFile(const QString& path) const {
    return LocalMeetingsStore::readFile(path, m_settings->mode());
}

void LocalMeetingLibrary::removeRecording(const QString& path) const {
    recordingPathPolicy().removeFile(path);
}

void LocalMeetingLibrary::removeMediaCache() const {
    QDir(QDir(m_folders.caches).filePath(QStringLiteral("Media"))).removeRecursively();
}

void LocalMeetingLibrary::removeLegacyMediaCacheIfNeeded() const {
    if (defaults().boolValue(removedCacheKey).value_or(false))
        return;
    removeMediaCache();
    // Set after the removal, so a stop between the two leads to another attempt at the next call.
    defaults().setBool(removedCacheKey, true);
}

MeetingRecord LocalMeetingLibrary::settledInterruptedSave(MeetingRecord record) const {
    // Comes first because a throw here leaves before a recording has been deleted, and because the
    // settled record has to carry its texts if it is written back.
    record = whole(std::move(record));
    const bool inCloud = record.hasScreenRecording || record.hasAudioRecording;
    if (record.saveStage == MeetingSaveStage::cleaningUp && !inCloud) {
        std::optional<QString> transcriptPath;
        if (record.localScreenPath) {
            // The transcript's path is derived from the screen path, so it is taken before that
            // path may be reset below.
            transcriptPath = LegacyRecordingImporter::legacyTranscriptPath(*record.localScreenPath);
            if (!record.preferences.keepScreenRecording) {
                removeRecording(*record.localScreenPath);
                record.localScreenPath.reset();
            }
        }
        if (!record.preferences.keepAudioRecording && record.localAudioPath) {
            removeRecording(*record.localAudioPath);
            record.localAudioPath.reset();
        }
        if (!record.preferences.storeTranscriptInCloud) {
            record.transcript.reset();
            if (transcriptPath)
                removeRecording(*transcriptPath);
        }
        record.saveStatus = MeetingSaveStatus::saved;
        record.saveStage = MeetingSaveStage::complete;
        record.errorMessage.reset();
    } else if (record.saveStage == MeetingSaveStage::deliveringWebhook) {
        // This branch is tested before the cloud one, so a meeting with recordings in the cloud
        // also counts as saved here; only its delivery is marked as failed.
        record.saveStatus = MeetingSaveStatus::saved;
        record.saveStage = MeetingSaveStage::complete;
        record.errorMessage.reset();
        record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        record.webhookErrorMessage = QStringLiteral(
            "Delivery was interrupted. Retry to confirm the external webhook received this meeting.");
    } else if (inCloud) {
        // Any other stage lands here once a recording is in the cloud, cleaningUp included. Like
        // the failures below, it leaves saveStage at the step that was interrupted.
        record.saveStatus = MeetingSaveStatus::failed;
        record.errorMessage = safeInCloudMessage;
    } else if (record.localScreenPath && recordingPathPolicy().allowsExistingFile(*record.localScreenPath)) {
        // The text promises local files, so it is used only if the policy accepts the path and the
        // file is there.
        record.saveStatus = MeetingSaveStatus::failed;
        record.errorMessage = QStringLiteral(
            "Saving was interrupted. Retry to finish this meeting from its local recovery files.");
    } else {
        record.saveStatus = MeetingSaveStatus::failed;
        // Whether any of it was kept is for the recovery of its upload to
        // find, and the library tells from what it finds.
        record.errorMessage =
            QStringLiteral("Murlane stopped running before this call's recording was saved.");
    }
    record.updatedAt = m_clock();
    return record;
}

} // namespace murlane
