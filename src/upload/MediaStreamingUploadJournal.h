#pragma once

#include "cloud/streaming/MediaMultipartUpload.h"
#include "cloud/streaming/MediaStreamingMediaResult.h"
#include "cloud/streaming/MediaStreamingMeetingDescriptor.h"
#include "upload/ActiveMediaUploadJournalEntry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <mutex>
#include <optional>

namespace murlane {

// The on-disk list of multipart uploads that streaming sessions began and have
// not settled, so that a later run can complete, abort or publish what a crash
// left open.
// The file is the only state: every operation reads it whole, changes the list
// and writes it back whole, under one lock, so the cycles of one process never
// interleave. Nothing here suspends; callers on any thread may use it.
// Only a disk that is full puts it behind: the row of an upload that begins
// then waits in memory, and until a write finds room again the list in
// memory is the journal that every operation reads and changes.
// The files beside it are never reached through a link: a symbolic link or
// a file with other names as well (a hard link may have put a file of the
// user's there) is never read as the program's, and never written.
class MediaStreamingUploadJournal {
public:
    MediaStreamingUploadJournal(QString filePath, QUuid launchID);

    MediaStreamingUploadJournal(const MediaStreamingUploadJournal&) = delete;
    MediaStreamingUploadJournal& operator=(const MediaStreamingUploadJournal&) = delete;

    // "active-media-uploads.json" in the support folder.
    static QString defaultFilePath();
    // One random id for the whole process, stamped on every row it records.
    static QUuid currentLaunchID();
    // The journal over defaultFilePath() with currentLaunchID().
    static MediaStreamingUploadJournal& shared();

    const QString& filePath() const { return m_filePath; }
    const QUuid& launchID() const { return m_launchID; }

    // Appends a row for an upload, unless one already matches it. An upload
    // with an empty id records the intent to begin it; the begun upload then
    // takes over that intent row (same backend, scope, meeting and kind).
    // True when the row is on disk. On a disk that is full it is kept in
    // memory instead and goes into the next write of the journal that
    // succeeds (holdsUnwrittenRows()); any other failure throws.
    bool record(const MediaMultipartUpload& upload, const MediaStreamingMeetingDescriptor& descriptor,
                const QDateTime& createdAt);
    // Whether rows of this meeting wait in memory for room on the disk: a
    // crash now would leave nothing on disk that names their uploads. Never
    // waits for a write; ask it from any thread.
    bool holdsUnwrittenRows(const QUuid& meetingID) const;
    // Writes what waits in memory (rows, receipts, kept part bytes), if
    // anything does. True once nothing waits; false, and all of it still
    // waiting, when the write failed again. Never throws.
    bool writeUnwritten();
    // Adds the receipt of an acknowledged part to the first matching row (a
    // receipt of the same number is replaced). False when no row matches, as
    // after a cancel that already settled the upload; nothing is written then.
    // A receipt that could not be written is kept in memory and goes into
    // every later write of the journal until one succeeds. Once written, a
    // receipt whose part's bytes are kept lets go of the upload's earlier
    // kept parts.
    bool recordPart(const MediaMultipartUpload& upload, const MediaUploadedPart& part);

    // Sets space aside for a recording that starts, in a file of its own
    // beside the journal (reserveFilePath()): room to write the journal anew
    // and `partBytes` for kept part bytes (keepPartBytes()). A write that
    // finds the disk full takes what it needs from it, so receipts still
    // reach the disk; it is set aside again as space returns, and goes with
    // the journal's last row. Without room for it, as much as there is.
    void setAsideRoom(qint64 partBytes);
    QString reserveFilePath() const;
    // The bytes of an acknowledged part, kept in partFolder() for a stream
    // whose copy on disk stopped (a full disk), so that a salvage can send
    // that part again cut at the last whole fragment it holds. Kept before
    // the part's receipt is recorded: the upload's earlier kept parts go
    // only once recordPart() has written it, so whenever the program dies,
    // the last receipt on disk has its part's bytes beside it. On a disk
    // that is full, with nothing left in the reserve, the bytes of each
    // upload's latest part wait in memory and reach the disk before the
    // journal's next write that succeeds.
    void keepPartBytes(const MediaMultipartUpload& upload, int partNumber, const QByteArray& bytes);
    // Fills the completion fields of the first matching row, with what a
    // salvage knew of the object (its media time, what it could not keep);
    // fails when there is none.
    void markCompleted(const MediaMultipartUpload& upload, const MediaStreamingMediaResult& result,
                       const QDateTime& at, std::optional<double> seconds = std::nullopt,
                       std::optional<SalvagePlan::Loss> loss = std::nullopt);
    // Where a salvage is to cut the object the upload completes into, and
    // the media time there (-1 when not known); fails when no row matches.
    void markCut(const MediaMultipartUpload& upload, qint64 end, double seconds);
    // The meeting's start on the rows this run recorded for it; nothing is
    // written when there is none.
    void setMeetingStart(const QUuid& meetingID, const QDateTime& startedAt);
    // Drops every row that matches one of the uploads; an empty list touches
    // nothing. A stream no row names any more loses its copy on disk too.
    void remove(const QList<MediaMultipartUpload>& uploads);
    // The rows that other runs of the program recorded, in file order.
    QList<ActiveMediaUploadJournalEntry> entriesFromPreviousLaunches();

    // All rows (those in memory while the disk is behind); no file is an
    // empty journal.
    QList<ActiveMediaUploadJournalEntry> load();
    // Replaces the file with these rows; an empty list removes it.
    void persist(const QList<ActiveMediaUploadJournalEntry>& entries);

    // "active-media-tails" beside the journal: the copies on disk of the
    // streams being recorded (see MediaStreamingTail), each kept while a row
    // names its meeting and kind.
    QString tailFolder() const;

    // The bytes of acknowledged parts kept in "active-media-parts" beside
    // the journal (by earlier versions, or by keepPartBytes()), so that a
    // salvage can send again the part in which the last whole fragment ends,
    // cut there. Nothing when none were kept.
    std::optional<QByteArray> keptPartBytes(const MediaMultipartUpload& upload, int partNumber) const;
    // The part numbers whose bytes are kept for the upload, and each file's size.
    QHash<int, qint64> keptPartSizes(const MediaMultipartUpload& upload) const;
    QString partFolder() const;

    // Removes the temporary files that a write cut short by a crash left
    // beside the journal ("active-media-uploads.json.XXXXXX"), and kept part
    // bytes and stream copies that no row names any more.
    void removeStaleTemporaryFiles();
    // What the journal has to tell the user, once: a file of a format this
    // program does not know was set aside. Empty when there is nothing.
    QString takeNotice();

    // The meetings whose rows one task of this process is working on
    // (sending a copy on disk); others leave them alone until they are
    // unclaimed. Kept in memory only; a task may hold on to the set past
    // the journal's end.
    class Claims {
    public:
        // False when another task holds the meeting.
        bool claim(const QUuid& meetingID);
        void unclaim(const QUuid& meetingID);
        bool isClaimed(const QUuid& meetingID);

    private:
        std::mutex m_mutex;
        QSet<QUuid> m_claimed;
    };
    const std::shared_ptr<Claims>& claims() const { return m_claims; }
    bool claim(const QUuid& meetingID) { return m_claims->claim(meetingID); }
    void unclaim(const QUuid& meetingID) { m_claims->unclaim(meetingID); }
    bool isClaimed(const QUuid& meetingID) { return m_claims->isClaimed(meetingID); }

private:
    // The bytes of a kept part that found no room on the disk.
    struct UnwrittenPart {
        MediaMultipartUpload upload;
        int partNumber = 0;
        QByteArray bytes;
    };

    QList<ActiveMediaUploadJournalEntry> loadLocked();
    // A journal of another version would block every recording: it is moved
    // aside under a name of its own, never deleted, and a new one begins.
    void setAsideLocked(qint64 version);
    // Writes the rows, with the receipts and part bytes still in memory,
    // taking room from the reserve when the disk is full. While the disk is
    // behind, a write that fails leaves the rows it meant in memory.
    void persistLocked(QList<ActiveMediaUploadJournalEntry> entries);
    void keepRowsInMemoryLocked(const QList<ActiveMediaUploadJournalEntry>& entries);
    // Writes the part bytes waiting in memory that find room; the rest wait on.
    void writeUnwrittenPartsLocked();
    void writePartFileLocked(const MediaMultipartUpload& upload, int partNumber, const QByteArray& bytes);
    void applyUnwrittenLocked(QList<ActiveMediaUploadJournalEntry>& entries) const;
    // Runs a write; while it finds the disk full, gives back space from the
    // reserve (`room` bytes at a time) and tries again.
    template <typename Write> void withRoomLocked(qint64 room, const Write& write);
    bool giveBackReserveLocked(qint64 bytes) const;
    void topUpReserveLocked() const;
    // The start of the names of an upload's kept part files.
    static QString partFilePrefix(const MediaMultipartUpload& upload);
    void forgetPartBytesLocked(const QString& prefix, std::optional<int> below) const;
    void removeUnnamedPartBytesLocked(const QList<ActiveMediaUploadJournalEntry>& rows) const;
    void removeUnnamedTailsLocked(const QList<ActiveMediaUploadJournalEntry>& rows) const;

    QString m_filePath;
    QUuid m_launchID;
    QString m_notice;
    qint64 m_reserveSize = 0;
    QList<QPair<MediaMultipartUpload, MediaUploadedPart>> m_unwritten;
    // While the disk is behind: the rows as they are meant to be.
    std::optional<QList<ActiveMediaUploadJournalEntry>> m_unwrittenRows;
    QList<UnwrittenPart> m_unwrittenParts;
    // The meetings with rows that no write has put on disk yet; guarded by a
    // lock of its own, never held over a write.
    mutable std::mutex m_unwrittenMeetingsMutex;
    QSet<QUuid> m_unwrittenMeetings;
    // The last write failure the log told of, so that a disk that stays
    // full is not told of at every try.
    QString m_failureLogged;
    std::shared_ptr<Claims> m_claims = std::make_shared<Claims>();
    std::mutex m_mutex;
};

} // namespace murlane
