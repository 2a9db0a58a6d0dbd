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
#include "upload/MediaStreamingTail.h"
#include "upload/MediaStreamingUploadJournal.h"
#include "upload/MultipartByteAccumulator.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QTimer>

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
// Every segment also goes to a copy of its stream on disk beside the journal
// (MediaStreamingTail), flushed before any part that holds it is sent, and
// each part's bytes leave that copy once the part's receipt is journalled:
// together, the acknowledged parts and the copy always hold the recording up
// to its last whole segment on disk, whenever the program dies. When the
// backend cannot be reached (at the start, or when a part cannot be sent or
// the upload falls too far behind), a stream goes on in its copy alone, and
// the finish sends what the copy holds; a copy that cannot be written (a
// full disk) is told in the progress, and the recording goes on in memory.
// A disk that is full from the start does not stop it either: the journal
// keeps the rows in memory, the progress says what a crash would cost, and
// the session tries the journal again every second until they are on disk.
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
        // Where the part ends in the stream.
        qint64 end = 0;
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
        // The stream's copy on disk; none once its stream was completed.
        std::shared_ptr<MediaStreamingTail> tail;
        // The media time where the last segment taken in ends, and where the
        // last part whose receipt reached the journal ends in whole segments
        // (-1 when not known): what a crash would keep of the stream, with
        // its copy on disk.
        double orderedSeconds = -1;
        double journalledSeconds = -1;
        // The stream goes on in its copy alone (its upload was never opened,
        // or gave up): nothing of it is held in memory or sent before the finish.
        bool keptLocally = false;
    };
    using TrackMap = std::map<MeetingMediaKind, Track, KindOrder>;

    // What start does when the backend cannot be reached (a failure a later
    // attempt may not meet): fail and roll back, or begin with the streams
    // that could not be opened kept on disk, to be sent by the finish.
    enum class Unreachable { fail, keepLocally };

    // Registers the meeting, begins and journals one upload per distinct kind
    // and returns a streaming session; on failure everything begun is rolled back.
    static QCoro::Task<std::shared_ptr<MediaStreamingSession>>
    start(MediaStreamingMeetingDescriptor descriptor, QList<MeetingMediaKind> kinds,
          std::shared_ptr<MediaStreamingTransport> transport, qint64 maximumPendingBytes,
          qint64 reorderWindow, qint64 partSize, ProgressHandler progressHandler,
          MediaStreamingUploadJournal* journal, Unreachable unreachable = Unreachable::fail);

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
    // Whether a stream that was not completed is kept on disk, to be sent
    // at the next launch or a retry: then nothing may abort its upload.
    bool keepsUnsentMediaLocally() const;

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

    // The steps of start.
    struct Opened;
    static void checkLimits(const QList<MeetingMediaKind>& kinds, qint64 maximumPendingBytes,
                            qint64 reorderWindow, qint64 partSize);
    static QCoro::Task<Opened> openUploads(const MediaStreamingMeetingDescriptor& descriptor,
                                           const QList<MeetingMediaKind>& kinds,
                                           std::shared_ptr<MediaStreamingTransport> transport,
                                           MediaStreamingUploadJournal* journal, Unreachable unreachable);
    static QCoro::Task<> rollBack(const MediaStreamingMeetingDescriptor& descriptor, const Opened& opened,
                                  std::shared_ptr<MediaStreamingTransport> transport,
                                  MediaStreamingUploadJournal* journal, std::exception_ptr failure);
    void addTrack(MediaMultipartUpload upload, qint64 partSize, bool keptLocally);

    // The intake of one chunk that is due: to disk, and to memory for its part.
    void takeInOrder(MeetingMediaKind kind, Track& track, const QByteArray& bytes);
    // A part cut from a track, with the track's last segment end within it.
    static PendingPart cutPart(MeetingMediaKind kind, Track& track, QByteArray data);
    // Whether every stream has a copy on disk that is being written.
    bool canKeepLocally() const;
    // From now on every stream goes on in its copy alone; why, for the user.
    void keepStreamsLocally(const QString& reason);

    // The worker.
    void startWorkerIfNeeded();
    void prepareNextPart();
    // The part's bytes are on disk (or its stream has no copy to wait for).
    bool isOnDisk(const PendingPart& part) const;
    QCoro::Task<> runWorker(std::shared_ptr<WorkerTicket> ticket);
    // After a part's upload: its failure or acknowledgement, as the session takes it.
    QCoro::Task<bool> takeAcknowledgement(std::shared_ptr<WorkerTicket> ticket, PendingPart part,
                                          std::optional<MediaUploadedPart> acknowledged,
                                          std::exception_ptr failure);
    // The receipt goes to the journal off the GUI thread; then the part's
    // bytes leave the stream's copy.
    void noteReceipt(const PendingPart& part, const MediaUploadedPart& receipt);
    // What a crash would lose now, for the notice of a copy that stopped.
    QString crashLossText() const;
    // The journal holds this meeting's rows in memory only (a full disk).
    bool rowsOnlyInMemory() const;
    // Tries the journal's write again off the GUI thread, until the rows are on disk.
    void retryJournal();
    void stopWorker(const std::shared_ptr<WorkerTicket>& ticket);
    bool workerMustStop(const std::shared_ptr<WorkerTicket>& ticket) const;

    // The steps of finish.
    void sealStreams();
    QCoro::Task<> drainForFinish();
    QCoro::Task<> sendKeptStreams();
    QCoro::Task<QList<MediaStreamingMediaResult>> completeStreams();
    MediaStreamingMediaResult resultOf(MeetingMediaKind kind) const;
    void settleCompleted(MeetingMediaKind kind, const MediaStreamingMediaResult& result);
    void failFinish(std::exception_ptr failure);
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
    // The tries of the journal's write while its rows are in memory only.
    QTimer m_journalRetry;
    std::optional<QFuture<bool>> m_journalWrite;
    QFutureWatcher<bool> m_journalWriteWatcher;
    bool m_cancelInProgress = false;
    // Why the streams went on in their copies alone, once they did.
    std::optional<QString> m_uploadProblem;
    // The backend knows the meeting (start registered it).
    bool m_registered = false;
};

} // namespace murlane
