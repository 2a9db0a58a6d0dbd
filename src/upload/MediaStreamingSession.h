#pragma once

#include "cloud/streaming/MediaMultipartUpload.h"
#include "cloud/streaming/MediaStreamingMeetingDescriptor.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "cloud/streaming/MediaUploadedPart.h"
#include "cloud/streaming/RemoteMediaAccess.h"
#include "upload/FragmentedMp4Timeline.h"
#include "upload/MediaStreamingError.h"
#include "upload/MediaStreamingProgress.h"
#include "upload/MediaStreamingResult.h"
#include "upload/MediaStreamingUploadJournal.h"
#include "upload/MultipartByteAccumulator.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>

#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace murlane {

// Uploads a recording while it is being made: one multipart upload per media
// kind, fed with numbered chunks that may arrive out of order. The session puts
// each kind's chunks back in sequence within a window, holds no more than a
// fixed number of bytes, cuts parts of one size and sends them, strictly one at
// a time and in order, from a single worker. Every upload it begins is written
// to the upload journal first (its row before the backend is asked), and every
// part the backend acknowledges leaves its receipt there, so a crash leaves
// enough behind to settle the upload and keep what was already stored.
//
// It lives on the GUI thread and only its own coroutines touch its state, so
// nothing interleaves except at a co_await. Owned through a shared pointer: the
// worker and every suspended operation keep it alive until they return.
class MediaStreamingSession : public QObject, public std::enable_shared_from_this<MediaStreamingSession> {
    Q_OBJECT

public:
    // Called on the GUI thread, once per snapshot, in the order they were taken.
    using ProgressHandler = std::function<void(const MediaStreamingProgress&)>;

    // Kinds in the order of their names: audio before screen.
    struct KindOrder {
        bool operator()(MeetingMediaKind a, MeetingMediaKind b) const { return rawValue(a) < rawValue(b); }
    };

    struct PendingPart {
        MeetingMediaKind kind;
        MediaMultipartUpload upload;
        int partNumber = 0;
        QByteArray data;
        // The stream's last whole segment by the end of this part: its end
        // offset in the stream and its media time (-1 when not known).
        qint64 fragmentEnd = -1;
        double fragmentEndSeconds = -1;
    };

    // Where a whole segment of a stream ends, in bytes and in media time.
    struct SegmentEnd {
        qint64 offset = 0;
        double seconds = -1;
    };

    struct Track {
        Track(MediaMultipartUpload upload, qint64 partSize)
            : upload(std::move(upload))
            , accumulator(partSize) {}

        MediaMultipartUpload upload;
        MultipartByteAccumulator accumulator;
        FragmentedMp4Timeline timeline;
        // Bytes of the stream taken in order so far, and the segment ends not
        // yet passed on to a part (the latest always stays).
        qint64 orderedBytes = 0;
        QList<SegmentEnd> segmentEnds;
        qint64 nextSequence = 0;
        std::map<qint64, QByteArray> reordered;
        int nextPartNumber = 1;
        QList<MediaUploadedPart> uploadedParts;
        qint64 acceptedBytes = 0;
        qint64 uploadedBytes = 0;
        std::optional<QString> completedObjectKey;
        bool isAccepting = true;
        bool isComplete = false;
    };
    using TrackMap = std::map<MeetingMediaKind, Track, KindOrder>;

    // Registers the meeting, begins and journals one upload per distinct kind
    // and returns a streaming session; on failure everything begun is rolled back.
    static QCoro::Task<std::shared_ptr<MediaStreamingSession>>
    start(MediaStreamingMeetingDescriptor descriptor, QList<MeetingMediaKind> kinds,
          std::shared_ptr<MediaStreamingTransport> transport, qint64 maximumPendingBytes,
          qint64 reorderWindow, qint64 partSize, ProgressHandler progressHandler,
          MediaStreamingUploadJournal* journal);

    ~MediaStreamingSession() override;

    // Takes one chunk in. Never waits for the network: it only buffers, cuts and queues.
    MediaStreamingProgress append(const QByteArray& chunk, MeetingMediaKind kind, qint64 sequence);
    // Seals every stream, sends the last parts, completes the uploads and publishes the manifest.
    QCoro::Task<MediaStreamingResult> finish();
    // Stops the worker, aborts what is open and, when asked, deletes what was stored. Never fails.
    QCoro::Task<> cancel(bool deleteRemoteMedia);
    QCoro::Task<RemoteMediaAccess> mediaAccess(MeetingMediaKind kind, double ttl);
    QCoro::Task<> deleteMedia(MeetingMediaKind kind);
    QList<MeetingMediaKind> completedKinds() const;

    qint64 pendingBytes() const;
    MediaStreamingProgress progress() const;
    const MediaStreamingState& state() const { return m_state; }
    const MediaStreamingMeetingDescriptor& descriptor() const { return m_descriptor; }
    // The session opens before capture begins; the meeting starts when the
    // capture did. The manifest this session publishes and the journal rows a
    // salvage reads name that start from then on.
    void setMeetingStart(const QDateTime& startedAt);

    bool hasPendingWork(std::optional<MeetingMediaKind> kind = std::nullopt) const;
    QCoro::Task<> waitUntilDrained(std::optional<MeetingMediaKind> kind = std::nullopt);

    // Read-only views for callers that show or check the session's inner state.
    const TrackMap& tracks() const { return m_tracks; }
    const QList<PendingPart>& queue() const { return m_queue; }
    const std::optional<PendingPart>& inFlight() const { return m_inFlight; }
    bool hasWorker() const { return m_worker != nullptr; }

Q_SIGNALS:
    // Emitted when a cancel has ended, for a second cancel that waits on it.
    void cancelEnded();

private:
    struct WorkerTicket {
        bool cancelled = false;
    };

    struct DrainWaiter {
        MediaStreamingSession* session;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { session->m_drainWaiters.append(handle); }
        void await_resume() const noexcept {}
    };

    MediaStreamingSession(MediaStreamingMeetingDescriptor descriptor,
                          std::shared_ptr<MediaStreamingTransport> transport, qint64 maximumPendingBytes,
                          qint64 reorderWindow, ProgressHandler progressHandler,
                          MediaStreamingUploadJournal* journal);

    // A part cut from a track, with the track's last segment end within it.
    static PendingPart cutPart(MeetingMediaKind kind, Track& track, QByteArray data);
    void startWorkerIfNeeded();
    void prepareNextPart();
    QCoro::Task<> runWorker(std::shared_ptr<WorkerTicket> ticket);
    void stopWorker(const std::shared_ptr<WorkerTicket>& ticket);
    void fail(const MediaStreamingError& error);
    void postProgress();
    void resumeDrainWaiters();
    // A cancel has begun or ended: nothing new may be taken in or sent.
    bool isCancelled() const;
    void removeJournalRow(const MediaMultipartUpload& upload);

    MediaStreamingMeetingDescriptor m_descriptor;
    std::shared_ptr<MediaStreamingTransport> m_transport;
    qint64 m_maximumPendingBytes;
    qint64 m_reorderWindow;
    ProgressHandler m_progressHandler;
    MediaStreamingUploadJournal* m_journal;

    // Ordered by the kinds' names, so audio comes before screen wherever kinds are walked.
    TrackMap m_tracks;
    QList<PendingPart> m_queue;
    std::optional<PendingPart> m_inFlight;
    std::shared_ptr<WorkerTicket> m_worker;
    MediaStreamingState m_state = MediaStreamingState::preparing();
    std::optional<MediaStreamingError> m_terminalError;
    QList<std::coroutine_handle<>> m_drainWaiters;
    bool m_finalizationInProgress = false;
    // The journal write of the last acknowledged part's receipt, and the size
    // of that part: until the write has ended the part is left out of the
    // progress, so nothing the user was shown as uploaded is lost to a crash.
    std::optional<QFuture<void>> m_receiptWrite;
    qint64 m_receiptWriteBytes = 0;
    QFutureWatcher<void> m_receiptWatcher;
    bool m_cancelInProgress = false;
};

} // namespace murlane
