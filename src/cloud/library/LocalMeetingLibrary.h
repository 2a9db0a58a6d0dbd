#pragma once

#include "cloud/library/LocalMeetingsStore.h"
#include "cloud/library/RecordingPathPolicy.h"
#include "core/Clock.h"
#include "model/MeetingRecord.h"
#include "model/StorageMode.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

class StorageSettings;
class UserDefaults;

// The meetings on this computer: the meeting files, the recordings of
// earlier versions imported into them, the recordings folder and what may be
// removed from it, and the settling of saves a quit interrupted. What the
// library window lists (this and the cloud's meetings) is the manager's.
class LocalMeetingLibrary {
public:
    struct Folders {
        QString support;
        QString caches;
        // The folder whose "Murlane" sub-folder is the default recordings folder.
        QString movies;
    };

    LocalMeetingLibrary(StorageSettings& settings, Folders folders, WallClock clock);

    const LocalMeetingsStore& store() const { return m_store; }
    QString meetingsDirectory() const { return m_store.directory(); }
    const QString& cachesFolder() const { return m_folders.caches; }
    QString recordingsDirectory() const;
    // The files a record's local paths may name: those of the recordings
    // folder as currently set, never the program's own folders and files.
    RecordingPathPolicy recordingPathPolicy() const;

    // Every meeting file and every recording of an earlier version not yet
    // imported (whose meeting file is written now), without the managed
    // cloud's meetings while no account is signed in, in library order.
    QList<MeetingRecord> load() const;
    // The file work of load() on a worker thread, so a refresh never blocks
    // the windows on a large meetings folder: every meeting file and imported
    // recording, in library order, read by a worker that uses nothing of this
    // object once started (the library may be gone when it ends). The caller
    // then applies withoutSignedOutMeetings() if it is still there. The
    // records are those of the library list: their transcripts and notes
    // stay in their files (MeetingLibrary::abridged).
    QFuture<QList<MeetingRecord>> readInBackground() const;
    // A record of the library list with the transcript and notes its file
    // holds, the rest as given; a whole record as it is. Throws
    // FileSystemError when the file cannot give them, so that nothing
    // writes the record back without them.
    MeetingRecord whole(MeetingRecord record) const;
    QList<MeetingRecord> withoutSignedOutMeetings(QList<MeetingRecord> meetings) const;
    std::optional<MeetingRecord> readFile(const QString& path) const;

    // Removes a recording file named by a record when the path policy allows it.
    void removeRecording(const QString& path) const;
    // The cache of played cloud media that earlier versions kept.
    void removeMediaCache() const;
    // Once per installation.
    void removeLegacyMediaCacheIfNeeded() const;

    // A record whose save was still processing when the program stopped, as
    // it is settled now: finished where only retention or the webhook was
    // left, else failed with a text that says what a retry can do.
    MeetingRecord settledInterruptedSave(MeetingRecord record) const;

private:
    static QList<MeetingRecord> collect(const LocalMeetingsStore& store, StorageMode mode,
                                        const QString& recordingsRoot, const QDateTime& now,
                                        LocalMeetingsStore::Transcripts transcripts);
    UserDefaults& defaults() const;

    StorageSettings* m_settings;
    Folders m_folders;
    WallClock m_clock;
    LocalMeetingsStore m_store;
};

} // namespace murlane
