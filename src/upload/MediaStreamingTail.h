#pragma once

#include "model/MeetingMediaKind.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace murlane {

// The copy on disk of one stream of a recording, in the folder beside the
// upload journal, of everything the cloud has not acknowledged yet. Every
// segment is written there and flushed to disk before it counts as recorded,
// so a crash at any moment loses at most the segment being written; the
// next launch uploads what the copy holds beyond the acknowledged parts.
//
// The stream is kept in files of one upload part each ("<meeting>-<kind>-<n>.part"
// holds the bytes of part n), so a part the cloud acknowledged is let go of
// by removing its file, and the copy never holds more than the unsent end of
// the stream. A small index ("<meeting>-<kind>.ends") names, after the bytes
// are on disk, where each whole segment ends and its media time: what a
// salvage may keep. The first segment, the stream's initialization segment,
// is also kept on its own ("<meeting>-<kind>.init") for as long as the copy
// is, so its fragments can be timed once part file 1 is let go of. Every
// file is created readable by its owner only.
//
// Each part file has the space of a whole part set aside when it is opened
// (its size stays the bytes written), and two more are held ready as spares
// while the disk has room; a part file the cloud has is kept as a spare
// rather than removed. So a disk that fills up costs the copy nothing while
// the cloud takes its parts: it goes on in the space it holds, and where it
// has none at a part's start it holds the segments until a release gives it
// a file. Two spares, because a release comes only once the part after the
// one let go of is acknowledged, and that part is sent only once it is all
// on disk. No file of the copy is ever reached through a link.
//
// Writing happens off the GUI thread, one step at a time in the order asked
// for; the object only queues and hears back. A write that fails otherwise
// (an I/O error, a file that is a link), or a full disk where no release can
// come, stops the copy for good with the reason in problem(); the recording
// goes on without it.
class MediaStreamingTail : public QObject {
    Q_OBJECT

public:
    MediaStreamingTail(QString folder, QUuid meetingID, MeetingMediaKind kind, qint64 partSize,
                       QObject* parent = nullptr);
    // Does not wait: what is queued still reaches the disk.
    ~MediaStreamingTail() override;

    MeetingMediaKind kind() const { return m_kind; }
    qint64 partSize() const { return m_partSize; }

    // Queues one whole segment, the next of the stream, with the media time
    // at its end (-1 when not known). Nothing is queued once the copy stopped.
    void append(const QByteArray& segment, double endSeconds);
    // The parts numbered below `part` are in the cloud: their files go,
    // after everything queued before.
    void release(int belowPart);
    // The same, for a thread that may outlive this object: the function it
    // returns can be called from anywhere, at any time.
    std::function<void(int belowPart)> releaser() const;
    // The whole copy goes, files and index; nothing is written after it.
    void discard();
    // The cloud takes no more parts of this stream while it is recorded, so
    // none will be released: on a full disk the copy ends where the space it
    // holds ends, instead of waiting for a release.
    void expectNoReleases();

    // Where the stream's last whole segment on disk ends, and how many are there.
    qint64 savedBytes() const { return m_saved; }
    qint64 savedSegments() const { return m_savedSegments; }
    // The media time where that segment ends (-1 when not known).
    double savedSeconds() const { return m_savedSeconds; }
    // Where the last segment queued ends, and how many were queued.
    qint64 queuedBytes() const { return m_queued; }
    qint64 queuedSegments() const { return m_queuedSegments; }
    bool isWritable() const { return !m_problem; }
    // Why the copy stopped, in the user's words.
    const std::optional<QString>& problem() const { return m_problem; }
    // The disk has no room for more than the copy holds: of a copy that
    // stopped, that it stopped for lack of room (rather than failing otherwise).
    bool diskIsFull() const { return m_diskFull; }
    // The segments queued wait for a part the cloud has to free a file.
    bool isWaitingForRoom() const { return m_waitingForRoom; }
    // Returns once every segment queued so far is on disk, or the copy stopped.
    QCoro::Task<> flushed();

    // Removes the stored copy of one stream, its initialization segment's
    // copy too; a copy that is not there is fine. MediaStreamingTailReader
    // reads a copy.
    static void remove(const QString& folder, const QUuid& meetingID, MeetingMediaKind kind);

Q_SIGNALS:
    // savedBytes() moved on, or the copy stopped.
    void progressed();

private:
    struct Shared;
    struct FlushWaiter {
        MediaStreamingTail* tail;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { tail->m_flushWaiters.append(handle); }
        void await_resume() const noexcept {}
    };

    void takeReport(qint64 saved, qint64 segments, double seconds, std::optional<QString> problem,
                    bool diskFull, bool waitingForRoom);
    // Each waiter tests again, on a later turn of the event loop.
    void resumeFlushWaiters();

    QString m_folder;
    QUuid m_meetingID;
    MeetingMediaKind m_kind;
    qint64 m_partSize;
    std::shared_ptr<Shared> m_shared;
    qint64 m_queued = 0;
    qint64 m_queuedSegments = 0;
    qint64 m_saved = 0;
    qint64 m_savedSegments = 0;
    double m_savedSeconds = -1;
    std::optional<QString> m_problem;
    bool m_discarded = false;
    bool m_diskFull = false;
    bool m_waitingForRoom = false;
    QList<std::coroutine_handle<>> m_flushWaiters;
};

} // namespace murlane
