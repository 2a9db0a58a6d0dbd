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
    // or not at all. Throws FileSystemError.
    void write(const MeetingRecord& record) const;

    // Every readable meeting file of the folder (not recursive, hidden files
    // left out), in listing order. Files that do not read are skipped and
    // stay as they are. The files are read and decoded on worker threads.
    QList<MeetingRecord> readAll(StorageMode currentMode) const;

    // One file: none unless its extension is "json" in any letter case and it
    // holds a record or a payload.
    static std::optional<MeetingRecord> readFile(const QString& path, StorageMode currentMode);

    // Removes the meeting's file when there is one. Throws FileSystemError
    // when it exists and cannot be removed.
    void remove(const QUuid& id) const;

private:
    QString m_directory;
};

} // namespace murlane
