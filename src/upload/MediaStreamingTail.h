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
// Writing happens off the GUI thread, one step at a time in the order asked
// for; the object only queues and hears back. A write that fails (a full
// disk) stops the copy for good with the reason in problem(); the recording
// goes on without it.
class MediaStreamingTail : public QObject {
    Q_OBJECT

public:
    // The largest part an upload takes (S3's limit): an index that names
    // larger parts is damaged.
    static constexpr qint64 largestPartSize = qint64(5) * 1024 * 1024 * 1024;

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
    // The disk took no more (rather than failing otherwise).
    bool diskIsFull() const { return m_diskFull; }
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
                    bool diskFull);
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
    QList<std::coroutine_handle<>> m_flushWaiters;
};

} // namespace murlane
