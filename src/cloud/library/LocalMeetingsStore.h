#pragma once

#include "model/MeetingRecord.h"
#include "model/StorageMode.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace murlane {

// The meeting files on this computer: one JSON file per meeting, named by its
// lower-case id, in one folder. Files are written atomically and only read
// here; what the list of meetings is made of is the manager's business.
class LocalMeetingsStore {
public:
    explicit LocalMeetingsStore(QString directory);

    const QString& directory() const { return m_directory; }
    // The meeting file of an id; none for the null UUID.
    std::optional<QString> filePath(const QUuid& id) const;

    // Creates the folder when needed and replaces the meeting's file whole
    // or not at all (mode 0600). A symbolic link in the file's place is
    // replaced, never written through. Throws FileSystemError.
    void write(const MeetingRecord& record) const;

    // What readAll() keeps of each transcript: all of it, or nothing but the
    // record's sketch for the library list (MeetingLibrary::abridged), which
    // the workers make as each file is decoded, so ten thousand transcripts
    // are never held at once.
    enum class Transcripts { kept, leftInFiles };

    // Every meeting file of the folder (not recursive, hidden files left
    // out), in listing order: a regular file named by its meeting's id in
    // lower case and ".json" that holds that meeting. Anything else is
    // skipped, stays as it is, and is named in the log. The files are read
    // and decoded on worker threads.
    QList<MeetingRecord> readAll(StorageMode currentMode, Transcripts transcripts = Transcripts::kept) const;

    // One file: none unless its extension is "json" in any letter case, it
    // is a regular file (a FIFO is never opened) of at most
    // maxMeetingFileBytes, and it holds a record or a payload. Undecodable
    // text in it reads as U+FFFD. A file that is skipped, or kept with its
    // text repaired, is named in the log.
    static std::optional<MeetingRecord> readFile(const QString& path, StorageMode currentMode);

    // The largest meeting file that is read. A day-long call's transcript and
    // notes come to a few megabytes; a larger file is no meeting of this
    // program's, and reading it whole (several times its size while it is
    // decoded) would cost the library its memory.
    static constexpr qint64 maxMeetingFileBytes = 8 * 1024 * 1024;

    // The meeting id a file name stands for: the id in lower case and
    // ".json", nothing else.
    static std::optional<QUuid> idFromFileName(const QString& name);

    // Removes the meeting's file when there is one. Throws FileSystemError
    // when it exists and cannot be removed.
    void remove(const QUuid& id) const;

private:
    QString m_directory;
};

} // namespace murlane
