#include "upload/MediaStreamingSession.h"

#include "cloud/streaming/UploadRetryPolicy.h"
#include "core/FreedMemory.h"
#include "core/HttpClient.h"
#include "core/UserReadableError.h"
#include "upload/MediaStreamingTailReader.h"
#include "upload/StoredStreamUpload.h"
#include "upload/UploadLogging.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QDateTime>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cmath>

namespace murlane {

namespace {

const QString cancelledText = QStringLiteral("This cloud upload was cancelled.");

// Aborts an upload a failed start leaves open, then forgets its journal
// row; a row whose abort failed stays, so the recovery can try again.
QCoro::Task<> abortOpenedUpload(std::shared_ptr<MediaStreamingTransport> transport,
                                MediaStreamingUploadJournal* journal, MediaMultipartUpload upload,
                                MediaMultipartUpload row, const char* abortFailed) {
    try {
        co_await transport->abortUpload(upload);
    } catch (...) {
        qCWarning(lcUpload).noquote() << abortFailed << userReadableText(std::current_exception());
        co_return;
    }
    try {
        journal->remove({row});
    } catch (...) {
        qCWarning(lcUpload).noquote() << "The journal row of an aborted upload was not removed:"
                                      << userReadableText(std::current_exception());
    }
}

// Whether a failed begin may have opened the upload all the same (its
// answer was lost on the way): then its intent row must stay.
bool mayHaveOpened(std::exception_ptr failure) {
    return isTransportError(failure);
}

QString withoutFinalStop(QString text) {
    while (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

// What start opened: uploads begun and journalled, streams kept on disk
// (their planned uploads, journalled as intents), and what ended it.
struct MediaStreamingSession::Opened {
    QList<MediaMultipartUpload> begun;
    QList<MediaMultipartUpload> keptLocally;
    bool registered = false;
    // A row found the disk full and waits in the journal's memory.
    bool rowsInMemory = false;
    // Why streams are kept on disk, for the user.
    std::optional<QString> unreachable;
    std::exception_ptr failure;
};

MediaStreamingSession::MediaStreamingSession(MediaStreamingMeetingDescriptor descriptor,
                                             std::shared_ptr<MediaStreamingTransport> transport,
                                             qint64 maximumPendingBytes, qint64 reorderWindow,
                                             ProgressHandler progressHandler,
                                             MediaStreamingUploadJournal* journal)
    : m_descriptor(std::move(descriptor))
    , m_transport(std::move(transport))
    , m_maximumPendingBytes(maximumPendingBytes)
    , m_reorderWindow(reorderWindow)
    , m_progressHandler(std::move(progressHandler))
    , m_journal(journal) {
    // A receipt on disk lets its part count as uploaded.
    connect(&m_receiptWatcher, &QFutureWatcher<void>::finished, this, [this] { postProgress(); });
    m_journalRetry.setInterval(std::chrono::seconds(1));
    connect(&m_journalRetry, &QTimer::timeout, this, [this] { retryJournal(); });
    // The rows on disk end the warning at once.
    connect(&m_journalWriteWatcher, &QFutureWatcher<bool>::finished, this, [this] {
        if (!rowsOnlyInMemory()) {
            m_journalRetry.stop();
            postProgress();
        }
    });
}

MediaStreamingSession::~MediaStreamingSession() {
    // A receipt still being written reads the journal, which the session's
    // owner may let go of once the session is gone: the write ends first.
    // It is one small file write, and it also puts the receipt on disk.
    if (m_receiptWrite)
        m_receiptWrite->waitForFinished();
    if (m_journalWrite)
        m_journalWrite->waitForFinished();
}

// Start

void MediaStreamingSession::checkLimits(const QList<MeetingMediaKind>& kinds, qint64 maximumPendingBytes,
                                        qint64 reorderWindow, qint64 partSize) {
    if (kinds.isEmpty())
        throw MediaStreamingError::noMediaSelected();
    if (maximumPendingBytes < partSize) {
        throw MediaStreamingError::invalidState(
            QStringLiteral("The upload safety limit must hold at least one multipart part."));
    }
    if (reorderWindow <= 0)
        throw MediaStreamingError::invalidState(
            QStringLiteral("The upload reorder window must be greater than zero."));
    // Cutting needs at least one byte per part; anything less is a caller's mistake.
    if (partSize < 1)
        throw MediaStreamingError::invalidState(
            QStringLiteral("The upload part size must be at least one byte."));
}

QCoro::Task<MediaStreamingSession::Opened>
MediaStreamingSession::openUploads(const MediaStreamingMeetingDescriptor& descriptor,
                                   const QList<MeetingMediaKind>& kinds,
                                   std::shared_ptr<MediaStreamingTransport> transport,
                                   MediaStreamingUploadJournal* journal, Unreachable unreachable) {
    Opened opened;
    const bool mayKeepLocally = unreachable == Unreachable::keepLocally;
    try {
        co_await transport->registerMeeting(descriptor);
        opened.registered = true;
    } catch (...) {
        opened.failure = std::current_exception();
    }
    if (opened.failure && !(mayKeepLocally && isRetryableUploadError(opened.failure)))
        co_return opened;
    if (opened.failure)
        opened.unreachable = userReadableText(std::exchange(opened.failure, nullptr));

    for (MeetingMediaKind kind : kinds) {
        const QString contentType = MediaStreamingError::contentType(kind);
        // The row comes first: an upload that the backend opens while this
        // process dies must still be named somewhere, or nothing ever settles it.
        // Of a stream kept on disk, it is the row its copy belongs to.
        const MediaMultipartUpload planned =
            transport->plannedUpload(descriptor.meetingID, kind, contentType);
        try {
            if (!journal->record(planned, descriptor, QDateTime::currentDateTimeUtc()))
                opened.rowsInMemory = true;
        } catch (...) {
            opened.failure = std::current_exception();
            break;
        }
        // Once the backend could not be reached, it is not asked again.
        if (opened.unreachable) {
            opened.keptLocally.append(planned);
            continue;
        }
        std::optional<MediaMultipartUpload> upload;
        try {
            upload = co_await transport->beginUpload(descriptor.meetingID, kind, contentType);
        } catch (...) {
            opened.failure = std::current_exception();
        }
        if (opened.failure && mayKeepLocally && isRetryableUploadError(opened.failure)) {
            opened.unreachable = userReadableText(std::exchange(opened.failure, nullptr));
            opened.keptLocally.append(planned);
            continue;
        }
        if (opened.failure) {
            // Without a reply the backend may have opened the upload all the same:
            // the intent row stays for the recovery, which looks for it. An answer
            // that refused the begin leaves nothing behind.
            if (!mayHaveOpened(opened.failure)) {
                try {
                    journal->remove({planned});
                } catch (...) {
                    qCWarning(lcUpload).noquote() << "The intent row of a refused upload was not removed:"
                                                  << userReadableText(std::current_exception());
                }
            }
            break;
        }
        try {
            if (!journal->record(*upload, descriptor, QDateTime::currentDateTimeUtc()))
                opened.rowsInMemory = true;
        } catch (...) {
            opened.failure = std::current_exception();
        }
        if (opened.failure) {
            // Whether the intent row still names the open upload does not
            // matter: the recovery lists the object's open uploads for it.
            co_await abortOpenedUpload(transport, journal, *upload, planned,
                                       "An upload the journal could not record was not aborted:");
            break;
        }
        opened.begun.append(*upload);
    }
    co_return opened;
}

QCoro::Task<> MediaStreamingSession::rollBack(const MediaStreamingMeetingDescriptor& descriptor,
                                              const Opened& opened,
                                              std::shared_ptr<MediaStreamingTransport> transport,
                                              MediaStreamingUploadJournal* journal,
                                              std::exception_ptr failure) {
    for (const MediaMultipartUpload& upload : opened.begun)
        co_await abortOpenedUpload(transport, journal, upload, upload,
                                   "An upload of a failed start was not aborted:");
    try {
        journal->remove(opened.keptLocally);
    } catch (...) {
        qCWarning(lcUpload).noquote() << "The rows of a failed start's streams were not removed:"
                                      << userReadableText(std::current_exception());
    }
    try {
        co_await transport->discardMeeting(descriptor.meetingID);
    } catch (...) {
        qCWarning(lcUpload).noquote() << "A meeting whose start failed was not discarded:"
                                      << userReadableText(std::current_exception());
    }
    throw streamingError(failure);
}

QCoro::Task<std::shared_ptr<MediaStreamingSession>>
MediaStreamingSession::start(MediaStreamingMeetingDescriptor descriptor, QList<MeetingMediaKind> kinds,
                             std::shared_ptr<MediaStreamingTransport> transport, qint64 maximumPendingBytes,
                             qint64 reorderWindow, qint64 partSize, ProgressHandler progressHandler,
                             MediaStreamingUploadJournal* journal, Unreachable unreachable) {
    QList<MeetingMediaKind> distinctKinds;
    for (MeetingMediaKind kind : kinds) {
        if (!distinctKinds.contains(kind))
            distinctKinds.append(kind);
    }
    checkLimits(distinctKinds, maximumPendingBytes, reorderWindow, partSize);
    // A session allocates and frees a part-sized buffer for every part it
    // cuts. With glibc's sliding threshold those buffers soon come from the
    // heap instead of their own mappings, and the freed ones stay resident,
    // so the process holds far more than the pending limit; with fixed
    // thresholds every buffer of a mebibyte or more goes back to the system
    // as soon as it is freed.
    useFixedAllocationThresholds();

    // Should the disk fill up, the receipts and the last part of each stream
    // still have room there (one kept part per stream, and the next one while it is written).
    journal->setAsideRoom(qint64(distinctKinds.size() + 1) * partSize);
    const Opened opened = co_await openUploads(descriptor, distinctKinds, transport, journal, unreachable);
    if (opened.failure)
        co_await rollBack(descriptor, opened, transport, journal, opened.failure);

    std::shared_ptr<MediaStreamingSession> session(
        new MediaStreamingSession(std::move(descriptor), std::move(transport), maximumPendingBytes,
                                  reorderWindow, std::move(progressHandler), journal));
    session->m_registered = opened.registered;
    for (const MediaMultipartUpload& upload : opened.begun)
        session->addTrack(upload, partSize, false);
    for (const MediaMultipartUpload& upload : opened.keptLocally)
        session->addTrack(upload, partSize, true);
    if (opened.rowsInMemory) {
        qCWarning(lcUpload) << "The disk is full: the recording starts with its journal rows in memory";
        session->m_journalRetry.start();
    }
    if (opened.unreachable) {
        session->m_uploadProblem = opened.unreachable;
        qCWarning(lcUpload).noquote()
            << "Cloud storage could not be reached; the recording is kept on disk:" << *opened.unreachable;
    }
    session->m_state = MediaStreamingState::streaming();
    session->postProgress();
    co_return session;
}

void MediaStreamingSession::addTrack(MediaMultipartUpload upload, qint64 partSize, bool keptLocally) {
    const MeetingMediaKind kind = upload.kind;
    Track track(std::move(upload), partSize);
    track.keptLocally = keptLocally;
    track.tail =
        std::make_shared<MediaStreamingTail>(m_journal->tailFolder(), m_descriptor.meetingID, kind, partSize);
    if (keptLocally)
        track.tail->expectNoReleases();
    // The copy's progress may let a part go, or tell of a disk that is full.
    connect(track.tail.get(), &MediaStreamingTail::progressed, this, [this, kind] {
        const auto found = m_tracks.find(kind);
        if (found != m_tracks.end() && found->second.keptLocally && found->second.tail &&
            !found->second.tail->isWritable() && !m_terminalError && !isCancelled()) {
            // With neither the cloud nor the disk, nothing can keep the rest of the call.
            fail(MediaStreamingError::invalidState(
                *found->second.tail->problem() +
                QStringLiteral(" Cloud storage cannot be reached either, so the recording cannot go on.")));
            return;
        }
        resumeDrainWaiters();
        postProgress();
    });
    m_tracks.emplace(kind, std::move(track));
}

// Intake

MediaStreamingProgress MediaStreamingSession::append(const QByteArray& chunk, MeetingMediaKind kind,
                                                     qint64 sequence) {
    if (m_terminalError)
        throw *m_terminalError;
    if (m_state.is(MediaStreamingState::Phase::aborted) || m_cancelInProgress)
        throw MediaStreamingError::invalidState(cancelledText);
    if (!m_state.is(MediaStreamingState::Phase::streaming)) {
        throw MediaStreamingError::invalidState(
            QStringLiteral("This cloud upload is no longer accepting recording data."));
    }
    const auto found = m_tracks.find(kind);
    if (found == m_tracks.end())
        throw MediaStreamingError::mediaWasNotSelected(kind);
    Track& track = found->second;
    if (!track.isAccepting) {
        throw MediaStreamingError::invalidState(QStringLiteral("The %1 stream has already finished.")
                                                    .arg(MediaStreamingError::lowerCaseLabel(kind)));
    }
    if (sequence < track.nextSequence || track.reordered.contains(sequence))
        throw MediaStreamingError::duplicateSequence(kind, sequence);
    if (sequence - track.nextSequence >= m_reorderWindow)
        throw MediaStreamingError::sequenceTooFarAhead(kind, track.nextSequence, sequence, m_reorderWindow);
    const qint64 pending = pendingBytes();
    if (m_maximumPendingBytes - pending < chunk.size()) {
        // An upload that cannot keep up need not end the call while the disk
        // can hold the rest; without a copy there, memory must stay bounded.
        if (canKeepLocally()) {
            keepStreamsLocally(QStringLiteral("The upload could not keep up with the recording."));
        } else {
            const MediaStreamingError error =
                MediaStreamingError::backpressure(m_maximumPendingBytes, pending, chunk.size());
            fail(error);
            throw error;
        }
    }

    track.reordered.emplace(sequence, chunk);
    track.acceptedBytes += chunk.size();
    for (auto due = track.reordered.find(track.nextSequence); due != track.reordered.end();
         due = track.reordered.find(track.nextSequence)) {
        const QByteArray bytes = std::move(due->second);
        track.reordered.erase(due);
        if (!bytes.isEmpty())
            takeInOrder(kind, track, bytes);
        ++track.nextSequence;
    }
    startWorkerIfNeeded();
    prepareNextPart();
    postProgress();
    return progress();
}

void MediaStreamingSession::takeInOrder(MeetingMediaKind kind, Track& track, const QByteArray& bytes) {
    track.orderedBytes += bytes.size();
    const double seconds = track.timeline.read(bytes).value_or(-1);
    if (seconds >= 0)
        track.orderedSeconds = seconds;
    if (track.tail)
        track.tail->append(bytes, seconds);
    if (track.keptLocally)
        return;
    track.accumulator.append(bytes);
    track.segmentEnds.append(SegmentEnd{track.orderedBytes, seconds});
    for (QByteArray& part : track.accumulator.takeFullParts())
        m_queue.append(cutPart(kind, track, std::move(part)));
}

MediaStreamingSession::PendingPart MediaStreamingSession::cutPart(MeetingMediaKind kind, Track& track,
                                                                  QByteArray data) {
    PendingPart part{kind, track.upload, track.nextPartNumber++, std::move(data)};
    // Parts are cut in order, so this one ends where the parts so far end.
    const qint64 end = qint64(part.partNumber - 1) * track.accumulator.partSize() + part.data.size();
    part.end = end;
    qsizetype last = -1;
    for (qsizetype i = 0; i < track.segmentEnds.size() && track.segmentEnds.at(i).offset <= end; ++i)
        last = i;
    if (last >= 0) {
        part.fragmentEnd = track.segmentEnds.at(last).offset;
        part.fragmentEndSeconds = track.segmentEnds.at(last).seconds;
        // A later part that holds no segment end of its own names this one.
        track.segmentEnds.remove(0, last);
    } else {
        // Not one segment is whole yet.
        part.fragmentEnd = 0;
        part.fragmentEndSeconds = 0;
    }
    return part;
}

bool MediaStreamingSession::canKeepLocally() const {
    bool any = false;
    for (const auto& [kind, track] : m_tracks) {
        if (track.isComplete || track.completedObjectKey)
            continue;
        if (!track.tail || !track.tail->isWritable())
            return false;
        any = true;
    }
    return any;
}

void MediaStreamingSession::keepStreamsLocally(const QString& reason) {
    if (!m_uploadProblem) {
        m_uploadProblem = reason;
        qCWarning(lcUpload).noquote() << "The recording goes on in its copy on disk:" << reason;
    }
    for (auto& [kind, track] : m_tracks) {
        if (track.isComplete || track.completedObjectKey || track.keptLocally)
            continue;
        // Every byte of it is in the copy on disk already, or on its way there.
        track.keptLocally = true;
        // No part of it goes to the cloud before the finish, so none leaves the copy.
        if (track.tail)
            track.tail->expectNoReleases();
        track.accumulator.takeRemainder();
        track.accumulator.releaseSpares();
        track.segmentEnds.clear();
    }
    // A part being sent finishes on its own; nothing else goes before the finish.
    m_queue.clear();
    resumeDrainWaiters();
    postProgress();
}

bool MediaStreamingSession::keepsUnsentMediaLocally() const {
    for (const auto& [kind, track] : m_tracks) {
        if (track.isComplete || track.completedObjectKey || !track.tail)
            continue;
        // What a copy still being written holds once its queue is on disk;
        // of a copy that stopped, only what reached the disk.
        const MediaStreamingTail& tail = *track.tail;
        const bool writable = tail.isWritable();
        const qint64 bytes = writable ? tail.queuedBytes() : tail.savedBytes();
        const qint64 segments = writable ? tail.queuedSegments() : tail.savedSegments();
        // A copy of nothing but the initialization segment holds nothing to
        // play, and one the cloud has all of holds nothing to send.
        if (segments >= 2 && bytes > track.uploadedBytes)
            return true;
    }
    return false;
}

qint64 MediaStreamingSession::pendingBytes() const {
    qint64 total = 0;
    for (const auto& [kind, track] : m_tracks) {
        total += track.accumulator.buffered().size();
        for (const auto& [sequence, bytes] : track.reordered)
            total += bytes.size();
    }
    for (const PendingPart& part : m_queue)
        total += part.data.size();
    if (m_inFlight)
        total += m_inFlight->data.size();
    return total;
}

MediaStreamingProgress MediaStreamingSession::progress() const {
    MediaStreamingProgress snapshot;
    snapshot.pendingBytes = pendingBytes();
    // Before anything else: nothing on disk names this call's uploads yet.
    if (rowsOnlyInMemory()) {
        snapshot.noticeHeadline = QStringLiteral("Disk full: the call goes on in memory");
        snapshot.notice =
            QStringLiteral("The disk of this computer is full, so Murlane cannot note this call's "
                           "upload on it. ") +
            crashLossText();
    }
    for (const auto& [kind, track] : m_tracks) {
        snapshot.uploadedBytes += track.uploadedBytes;
        snapshot.acceptedBytes += track.acceptedBytes;
        snapshot.uploadedParts += track.uploadedParts.size();
        if (track.tail)
            snapshot.savedBytes += track.tail->savedBytes();
        if (track.tail && track.tail->problem() && !snapshot.notice) {
            snapshot.noticeHeadline = track.tail->diskIsFull()
                                          ? QStringLiteral("Disk full: the call goes on in memory")
                                          : QStringLiteral("No copy on disk: the call goes on in memory");
            snapshot.notice = *track.tail->problem() + QLatin1Char(' ') + crashLossText();
        }
    }
    // Of the copies that go on in the space they hold on a full disk, one
    // that waits for room tells most.
    const MediaStreamingTail* full = nullptr;
    for (const auto& [kind, track] : m_tracks) {
        const MediaStreamingTail* tail = track.tail.get();
        if (tail && tail->isWritable() && tail->diskIsFull() &&
            (!full || (tail->isWaitingForRoom() && !full->isWaitingForRoom())))
            full = tail;
    }
    if (full && !snapshot.notice) {
        snapshot.noticeHeadline = QStringLiteral("Disk full: the copy goes on in space it holds");
        snapshot.notice =
            (full->isWaitingForRoom()
                 ? QStringLiteral("The disk of this computer is full; the copy of this call waits for the "
                                  "cloud to take a part, and goes on in the space that frees.")
                 : QStringLiteral("The disk of this computer is full; Murlane keeps the copy of this call "
                                  "in the space it set aside for it.")) +
            QLatin1Char(' ') + crashLossText();
    }
    if (m_receiptWrite && !m_receiptWrite->isFinished()) {
        snapshot.uploadedBytes -= m_receiptWriteBytes;
        snapshot.uploadedParts -= 1;
    }
    if (m_uploadProblem && !snapshot.notice) {
        snapshot.noticeHeadline = QStringLiteral("Upload paused: kept on this computer");
        snapshot.notice = QStringLiteral("Cloud upload paused (%1). The call goes on and is kept on this "
                                         "computer until it can be sent.")
                              .arg(withoutFinalStop(*m_uploadProblem));
    }
    snapshot.keepsLocalCopy = canKeepLocally();
    snapshot.maximumPendingBytes = m_maximumPendingBytes;
    snapshot.state = m_state;
    return snapshot;
}

void MediaStreamingSession::postProgress() {
    if (!m_progressHandler)
        return;
    // Queued on the application object rather than on the session, so the last
    // snapshot still arrives when its owner drops the session right after.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handler = m_progressHandler, snapshot = progress()] { handler(snapshot); }, Qt::QueuedConnection);
}

void MediaStreamingSession::resumeDrainWaiters() {
    const QList<std::coroutine_handle<>> waiters = std::exchange(m_drainWaiters, {});
    // Resumed from the event loop, not from inside the caller, so a waiter never
    // runs in the middle of the worker's or the cancel's own step.
    for (const std::coroutine_handle<> waiter : waiters)
        QMetaObject::invokeMethod(
            this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

void MediaStreamingSession::fail(const MediaStreamingError& error) {
    m_terminalError = error;
    m_state = MediaStreamingState::failed(error.message());
    m_worker.reset();
    resumeDrainWaiters();
    postProgress();
}

bool MediaStreamingSession::isCancelled() const {
    return m_cancelInProgress || m_state.is(MediaStreamingState::Phase::aborted);
}

// The worker

void MediaStreamingSession::prepareNextPart() {
    // Only the one part that goes next, and only while another is out: the
    // backend's work on it then overlaps the upload instead of following it.
    if (m_inFlight && !m_queue.isEmpty() && !m_terminalError && !isCancelled())
        m_transport->preparePart(m_queue.first().data);
}

void MediaStreamingSession::startWorkerIfNeeded() {
    if (m_worker || m_queue.isEmpty() || m_terminalError || isCancelled())
        return;
    m_worker = std::make_shared<WorkerTicket>();
    // The task runs on by itself; its frame keeps the session alive until it stops.
    runWorker(m_worker);
}

void MediaStreamingSession::stopWorker(const std::shared_ptr<WorkerTicket>& ticket) {
    // A worker that was replaced after a failure must not forget its successor.
    if (m_worker == ticket)
        m_worker.reset();
    resumeDrainWaiters();
    postProgress();
}

bool MediaStreamingSession::workerMustStop(const std::shared_ptr<WorkerTicket>& ticket) const {
    return ticket->cancelled || m_terminalError || m_queue.isEmpty();
}

bool MediaStreamingSession::isOnDisk(const PendingPart& part) const {
    const auto found = m_tracks.find(part.kind);
    if (found == m_tracks.end() || !found->second.tail || !found->second.tail->isWritable())
        return true;
    return found->second.tail->savedBytes() >= part.end;
}

QCoro::Task<> MediaStreamingSession::runWorker(std::shared_ptr<WorkerTicket> ticket) {
    const std::shared_ptr<MediaStreamingSession> self = shared_from_this();
    while (true) {
        if (workerMustStop(ticket)) {
            stopWorker(ticket);
            co_return;
        }
        // No part goes before its bytes are on disk: the acknowledged parts and
        // the copy then always join up, whenever the program dies.
        if (!isOnDisk(m_queue.first())) {
            co_await DrainWaiter{this};
            continue;
        }
        m_inFlight = m_queue.takeFirst();
        const PendingPart part = *m_inFlight;
        prepareNextPart();
        postProgress();

        std::optional<MediaUploadedPart> acknowledged;
        std::exception_ptr failure;
        try {
            acknowledged = co_await m_transport->uploadPart(part.data, part.partNumber, part.upload);
        } catch (...) {
            failure = std::current_exception();
        }
        const bool goesOn = co_await takeAcknowledgement(ticket, part, acknowledged, failure);
        if (!goesOn)
            co_return;
    }
}

QCoro::Task<bool> MediaStreamingSession::takeAcknowledgement(std::shared_ptr<WorkerTicket> ticket,
                                                             PendingPart part,
                                                             std::optional<MediaUploadedPart> acknowledged,
                                                             std::exception_ptr failure) {
    // A cancel that began while the part was out owns the session now: whatever
    // the part's outcome, it is dropped.
    const auto cancelledMeanwhile = [&] {
        if (!ticket->cancelled && !isCancelled())
            return false;
        if (!ticket->cancelled)
            m_inFlight.reset();
        stopWorker(ticket);
        return true;
    };
    if (cancelledMeanwhile())
        co_return false;
    auto found = m_tracks.find(part.kind);
    if (!failure && acknowledged->partNumber != part.partNumber) {
        failure = std::make_exception_ptr(MediaStreamingError::transport(
            QStringLiteral("Cloud storage acknowledged the wrong multipart part number.")));
    } else if (!failure && found == m_tracks.end()) {
        failure = std::make_exception_ptr(MediaStreamingError::mediaWasNotSelected(part.kind));
    }
    if (failure) {
        m_inFlight.reset();
        const MediaStreamingError error = streamingError(failure);
        // The part is still on disk: the stream goes on there, and the finish
        // sends the rest. Without a copy to keep it, the session fails.
        const bool kept = found != m_tracks.end() && found->second.keptLocally;
        if (kept || canKeepLocally()) {
            keepStreamsLocally(error.message());
            co_return true;
        }
        fail(error);
        co_return false;
    }
    // Only one receipt write is out at a time, so receipts land in order.
    if (m_receiptWrite) {
        const QFuture<void> previous = *m_receiptWrite;
        co_await previous;
    }
    if (cancelledMeanwhile())
        co_return false;
    found = m_tracks.find(part.kind);
    if (found == m_tracks.end()) {
        m_inFlight.reset();
        fail(MediaStreamingError::mediaWasNotSelected(part.kind));
        co_return false;
    }
    MediaUploadedPart receipt{part.partNumber, acknowledged->etag, part.data.size()};
    receipt.fragmentEnd = part.fragmentEnd;
    receipt.fragmentEndSeconds = part.fragmentEndSeconds;
    noteReceipt(part, receipt);
    Track& track = found->second;
    track.uploadedParts.append(receipt);
    track.uploadedBytes += part.data.size();
    // While parts wait, the next ones are cut into the memory of those sent,
    // once their receipt writes have let go of it: fresh memory costs a page
    // fault per page, which caps a fast upload. With nothing waiting the
    // upload keeps up, and memory goes back to the system as soon as it can.
    if (m_queue.isEmpty()) {
        for (auto& entry : m_tracks)
            entry.second.accumulator.releaseSpares();
    } else if (!track.keptLocally) {
        track.accumulator.recycle(part.data);
    }
    m_inFlight.reset();
    resumeDrainWaiters();
    postProgress();
    co_return true;
}

bool MediaStreamingSession::rowsOnlyInMemory() const {
    return m_journal && m_journal->holdsUnwrittenRows(m_descriptor.meetingID);
}

void MediaStreamingSession::retryJournal() {
    if (!rowsOnlyInMemory()) {
        m_journalRetry.stop();
        postProgress();
        return;
    }
    if (m_journalWrite && !m_journalWrite->isFinished())
        return;
    MediaStreamingUploadJournal* journal = m_journal;
    m_journalWrite = QtConcurrent::run([journal] { return journal->writeUnwritten(); });
    m_journalWriteWatcher.setFuture(*m_journalWrite);
}

QString MediaStreamingSession::crashLossText() const {
    if (rowsOnlyInMemory()) {
        // Without a row on disk, the next launch knows nothing of this call.
        double recorded = 0;
        for (const auto& [kind, track] : m_tracks)
            recorded = std::max(recorded, track.orderedSeconds);
        const int seconds = int(std::ceil(recorded));
        if (seconds < 1)
            return QStringLiteral(
                "The recording goes on, but a crash before the disk has room again would lose "
                "all of it.");
        return QStringLiteral("The recording goes on, but a crash now would lose the %1 recorded so far.")
            .arg(seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds));
    }
    double lost = 0;
    bool known = false;
    for (const auto& [kind, track] : m_tracks) {
        if (track.isComplete || track.completedObjectKey || track.orderedSeconds < 0)
            continue;
        known = true;
        double kept = std::max(track.journalledSeconds, 0.0);
        if (track.tail)
            kept = std::max(kept, track.tail->savedSeconds());
        lost = std::max(lost, track.orderedSeconds - kept);
    }
    if (!known)
        return QStringLiteral("The recording goes on, but a crash now would lose what the cloud has not "
                              "acknowledged yet.");
    const int seconds = int(std::ceil(lost));
    if (seconds < 1)
        return QStringLiteral("The recording goes on; a crash now would lose only what is still on its way "
                              "to the cloud.");
    return QStringLiteral(
               "The recording goes on; a crash now would lose its last %1, which the cloud has not "
               "acknowledged yet.")
        .arg(seconds == 1 ? QStringLiteral("second") : QStringLiteral("%1 seconds").arg(seconds));
}

void MediaStreamingSession::noteReceipt(const PendingPart& part, const MediaUploadedPart& receipt) {
    // The receipt goes to the journal, so that after a crash the recording
    // up to here can still be completed. The write waits for the disk, so it
    // runs off the GUI thread, side by side with the next part's upload. A
    // failed write costs only the salvage of this part, never the recording.
    // The progress counts the part once its write has ended (see progress()).
    // Only once the receipt is on disk may the part's bytes leave the copy.
    MediaStreamingUploadJournal* journal = m_journal;
    const MediaMultipartUpload upload = part.upload;
    const auto found = m_tracks.find(part.kind);
    std::function<void(int)> release;
    // Once the copy stopped (a full disk), it holds nothing past its stop:
    // the part's own bytes are kept instead, so that a salvage can still
    // end the recording on the last whole fragment the part holds.
    // Otherwise the part in which the last whole segment ends stays on
    // disk: should the copy after it be damaged, a salvage sends it again,
    // cut there.
    QByteArray keptBytes;
    int keepFrom = receipt.partNumber + 1;
    if (found != m_tracks.end() && found->second.tail) {
        release = found->second.tail->releaser();
        if (!found->second.tail->isWritable() && receipt.fragmentEnd < part.end &&
            receipt.fragmentEnd > part.end - part.data.size())
            keptBytes = part.data;
        if (receipt.fragmentEnd >= 0)
            keepFrom = std::min(keepFrom, int(receipt.fragmentEnd / found->second.tail->partSize()) + 1);
    }
    const std::weak_ptr<MediaStreamingSession> session = weak_from_this();
    const MeetingMediaKind kind = part.kind;
    std::function<void()> write = [journal, upload, receipt, release, keptBytes, session, kind, keepFrom]() {
        if (!keptBytes.isEmpty()) {
            try {
                journal->keepPartBytes(upload, receipt.partNumber, keptBytes);
            } catch (...) {
                qCWarning(lcUpload).noquote() << "The bytes of an acknowledged part were not kept:"
                                              << userReadableText(std::current_exception());
            }
        }
        try {
            if (!journal->recordPart(upload, receipt))
                return;
            // A receipt on disk keeps its part's whole segments through a crash.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [session, kind, seconds = receipt.fragmentEndSeconds] {
                    if (const std::shared_ptr<MediaStreamingSession> alive = session.lock()) {
                        const auto track = alive->m_tracks.find(kind);
                        if (track != alive->m_tracks.end())
                            track->second.journalledSeconds =
                                std::max(track->second.journalledSeconds, seconds);
                    }
                },
                Qt::QueuedConnection);
            if (release)
                release(keepFrom);
        } catch (...) {
            qCWarning(lcUpload).noquote() << "A part's receipt was not written to the upload journal:"
                                          << userReadableText(std::current_exception());
        }
    };
    m_receiptWrite = QtConcurrent::run(std::move(write));
    m_receiptWriteBytes = part.data.size();
    m_receiptWatcher.setFuture(*m_receiptWrite);
}

bool MediaStreamingSession::hasPendingWork(std::optional<MeetingMediaKind> kind) const {
    if (!kind)
        return !m_queue.isEmpty() || m_inFlight.has_value();
    if (m_inFlight && m_inFlight->kind == *kind)
        return true;
    return std::any_of(m_queue.cbegin(), m_queue.cend(),
                       [&](const PendingPart& part) { return part.kind == *kind; });
}

QCoro::Task<> MediaStreamingSession::waitUntilDrained(std::optional<MeetingMediaKind> kind) {
    const std::shared_ptr<MediaStreamingSession> self = shared_from_this();
    while (true) {
        const bool pending = hasPendingWork(kind);
        if (m_terminalError)
            throw *m_terminalError;
        if (m_state.is(MediaStreamingState::Phase::aborted))
            throw MediaStreamingError::invalidState(cancelledText);
        if (!pending)
            co_return;
        co_await DrainWaiter{this};
    }
}

// Finish

void MediaStreamingSession::sealStreams() {
    for (auto& [kind, track] : m_tracks) {
        if (track.isComplete || !track.isAccepting)
            continue;
        if (!track.reordered.empty()) {
            m_finalizationInProgress = false;
            throw MediaStreamingError::sequenceGap(kind, track.nextSequence, track.reordered.begin()->first);
        }
        if (track.acceptedBytes < 1) {
            m_finalizationInProgress = false;
            throw MediaStreamingError::emptyStream(kind);
        }
        track.isAccepting = false;
        QByteArray rest = track.accumulator.takeRemainder();
        if (!rest.isEmpty())
            m_queue.append(cutPart(kind, track, std::move(rest)));
    }
}

QCoro::Task<> MediaStreamingSession::drainForFinish() {
    co_await waitUntilDrained();
    if (m_terminalError)
        throw *m_terminalError;
    // Every receipt is on disk before the uploads are completed, so a crash
    // from here on finds each stream whole in the journal.
    if (m_receiptWrite) {
        const QFuture<void> lastReceipt = *m_receiptWrite;
        co_await lastReceipt;
    }
    if (isCancelled())
        throw MediaStreamingError::invalidState(cancelledText);
}

QCoro::Task<> MediaStreamingSession::sendKeptStreams() {
    const QString folder = m_journal->tailFolder();
    for (auto& [kind, track] : m_tracks) {
        if (!track.keptLocally || track.isComplete || track.completedObjectKey)
            continue;
        const std::shared_ptr<MediaStreamingTail> tail = track.tail;
        const MeetingMediaKind streamKind = kind;
        if (!tail)
            throw MediaStreamingError::invalidState(cancelledText);
        co_await tail->flushed();
        if (isCancelled())
            throw MediaStreamingError::invalidState(cancelledText);
        if (tail->problem())
            throw MediaStreamingError::invalidState(*tail->problem());
        const QUuid meetingID = m_descriptor.meetingID;
        QFuture<std::optional<MediaStreamingTailReader::Stored>> reading =
            QtConcurrent::run([folder, meetingID, streamKind] {
                return MediaStreamingTailReader::stored(folder, meetingID, streamKind);
            });
        const std::optional<MediaStreamingTailReader::Stored> stored = co_await reading;
        Track& current = m_tracks.at(streamKind);
        if (!stored || !StoredStreamUpload::continues(current.uploadedParts, *stored))
            throw MediaStreamingError::invalidState(
                QStringLiteral("The copy of this recording on this computer is incomplete."));
        StoredStreamUpload sending(*m_transport, *m_journal);
        if (current.upload.uploadID.isEmpty()) {
            const MediaMultipartUpload opened =
                co_await sending.open(m_descriptor, streamKind, !m_registered);
            m_registered = true;
            m_tracks.at(streamKind).upload = opened;
        }
        if (isCancelled())
            throw MediaStreamingError::invalidState(cancelledText);
        const Track& open = m_tracks.at(streamKind);
        // Each part counts in the progress as it is sent: a long call kept
        // on disk shows its upload going.
        const std::function<void(const MediaUploadedPart&)> counted =
            [this, streamKind](const MediaUploadedPart& part) {
                Track& counting = m_tracks.at(streamKind);
                counting.uploadedParts.append(part);
                counting.uploadedBytes += part.size;
                postProgress();
            };
        const QList<MediaUploadedPart> acknowledged = open.uploadedParts;
        const QList<MediaUploadedPart> parts =
            co_await sending.sendRest(open.upload, acknowledged, *stored, counted);
        if (isCancelled())
            throw MediaStreamingError::invalidState(cancelledText);
        Track& sent = m_tracks.at(streamKind);
        sent.uploadedParts = parts;
        sent.uploadedBytes = stored->end;
        postProgress();
    }
}

MediaStreamingMediaResult MediaStreamingSession::resultOf(MeetingMediaKind kind) const {
    const Track& track = m_tracks.at(kind);
    QString key = track.completedObjectKey.value_or(QString());
    if (key.isEmpty())
        key = track.upload.objectKey;
    return MediaStreamingMediaResult{kind, key, track.upload.contentType, track.uploadedBytes,
                                     qint64(track.uploadedParts.size())};
}

void MediaStreamingSession::settleCompleted(MeetingMediaKind kind, const MediaStreamingMediaResult& result) {
    Track& track = m_tracks.at(kind);
    // The upload is complete at the backend whatever happens here: a row the
    // journal could not settle is settled by the next recovery instead, and
    // must not turn a stored recording into a failed one.
    try {
        if (track.upload.backend == MediaStreamingBackend::ownR2)
            m_journal->markCompleted(track.upload, result, QDateTime::currentDateTimeUtc());
        else
            m_journal->remove({track.upload});
    } catch (...) {
        qCWarning(lcUpload).noquote() << "A finished upload's journal row was not settled:"
                                      << userReadableText(std::current_exception());
    }
    // The stream is whole in the cloud: its copy on disk has done its work.
    if (track.tail) {
        track.tail->discard();
        track.tail.reset();
    }
    track.isComplete = true;
}

QCoro::Task<QList<MediaStreamingMediaResult>> MediaStreamingSession::completeStreams() {
    QList<MediaStreamingMediaResult> results;
    for (auto& [kind, track] : m_tracks) {
        if (track.isComplete) {
            results.append(resultOf(kind));
            continue;
        }
        const MeetingMediaKind streamKind = kind;
        const MediaMultipartUpload upload = track.upload;
        const QString key = co_await m_transport->completeUpload(upload, track.uploadedParts);
        if (isCancelled()) {
            throw MediaStreamingError::invalidState(
                QStringLiteral("This cloud upload was cancelled while it was being finalized."));
        }
        m_tracks.at(streamKind).completedObjectKey = key;
        const MediaStreamingMediaResult result = resultOf(streamKind);
        settleCompleted(streamKind, result);
        results.append(result);
    }
    co_return results;
}

void MediaStreamingSession::failFinish(std::exception_ptr failure) {
    const MediaStreamingError error = streamingError(failure);
    if (!isCancelled())
        fail(error);
    m_finalizationInProgress = false;
    throw error;
}

QCoro::Task<MediaStreamingResult> MediaStreamingSession::finish() {
    const std::shared_ptr<MediaStreamingSession> self = shared_from_this();
    if (m_terminalError)
        throw *m_terminalError;
    if (isCancelled())
        throw MediaStreamingError::invalidState(cancelledText);
    if (m_finalizationInProgress)
        throw MediaStreamingError::invalidState(
            QStringLiteral("This cloud recording is already being finalized."));
    m_finalizationInProgress = true;
    sealStreams();
    m_state = MediaStreamingState::finishing();
    startWorkerIfNeeded();
    postProgress();

    std::exception_ptr failure;
    try {
        co_await drainForFinish();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_finalizationInProgress = false;
        std::rethrow_exception(failure);
    }

    QList<MediaStreamingMediaResult> results;
    try {
        co_await sendKeptStreams();
        results = co_await completeStreams();
        co_await m_transport->publishManifest(m_descriptor, results);
        if (isCancelled()) {
            throw MediaStreamingError::invalidState(
                QStringLiteral("This cloud upload was cancelled while it was committing metadata."));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        failFinish(failure);

    QList<MediaMultipartUpload> ownR2Uploads;
    for (const auto& [kind, track] : m_tracks) {
        if (track.upload.backend == MediaStreamingBackend::ownR2)
            ownR2Uploads.append(track.upload);
    }
    // The manifest is published; rows left behind are republished harmlessly later.
    try {
        m_journal->remove(ownR2Uploads);
    } catch (...) {
        qCWarning(lcUpload).noquote() << "The journal rows of a published meeting were not removed:"
                                      << userReadableText(std::current_exception());
    }
    m_state = MediaStreamingState::completed();
    postProgress();
    m_finalizationInProgress = false;
    co_return MediaStreamingResult{m_descriptor.meetingID, results};
}

void MediaStreamingSession::setMeetingStart(const QDateTime& startedAt) {
    m_descriptor.startedAt = startedAt;
    if (!m_journal)
        return;
    try {
        m_journal->setMeetingStart(m_descriptor.meetingID, startedAt);
    } catch (...) {
        // A salvage then names the moment the upload opened; the record on
        // this computer still holds the capture's start.
        qCWarning(lcUpload).noquote() << "The journal rows kept the upload's opening as the meeting's start:"
                                      << userReadableText(std::current_exception());
    }
}

// Cancel and media access

void MediaStreamingSession::removeJournalRow(const MediaMultipartUpload& upload) {
    try {
        m_journal->remove({upload});
    } catch (...) {
        qCWarning(lcUpload).noquote()
            << "An upload's journal row was not removed:" << userReadableText(std::current_exception());
    }
}

QCoro::Task<> MediaStreamingSession::cancel(bool deleteRemoteMedia) {
    const std::shared_ptr<MediaStreamingSession> self = shared_from_this();
    if (m_state.is(MediaStreamingState::Phase::aborted))
        co_return;
    if (m_cancelInProgress) {
        co_await qCoro(this, &MediaStreamingSession::cancelEnded);
        co_return;
    }
    // From here on nothing new is taken in and no worker starts, so no part can be
    // sent into an upload that is being aborted.
    m_cancelInProgress = true;
    if (m_worker) {
        m_worker->cancelled = true;
        m_worker.reset();
    }
    QList<Track> trackList;
    for (auto& [kind, track] : m_tracks) {
        // A recording given up leaves no copy behind for a later launch to send.
        if (track.tail) {
            track.tail->discard();
            track.tail.reset();
        }
        trackList.append(track);
    }
    m_queue.clear();
    m_inFlight.reset();

    bool discarded = false;
    if (deleteRemoteMedia && !trackList.isEmpty() &&
        trackList.first().upload.backend == MediaStreamingBackend::managed) {
        try {
            co_await m_transport->discardMeeting(m_descriptor.meetingID);
            discarded = true;
        } catch (...) {
            qCWarning(lcUpload).noquote()
                << "A cancelled meeting was not discarded; its uploads are aborted one by one:"
                << userReadableText(std::current_exception());
        }
        if (discarded) {
            for (const Track& track : trackList)
                removeJournalRow(track.upload);
        }
    }
    if (!discarded) {
        auto isStored = [](const Track& track) {
            return track.isComplete || track.completedObjectKey.has_value();
        };
        for (const Track& track : trackList) {
            if (isStored(track))
                continue;
            // A stream that never got an upload has nothing to abort.
            if (track.upload.uploadID.isEmpty()) {
                removeJournalRow(track.upload);
                continue;
            }
            bool aborted = true;
            try {
                co_await m_transport->abortUpload(track.upload);
            } catch (...) {
                qCWarning(lcUpload).noquote()
                    << "A cancelled upload was not aborted; its row stays for the recovery:"
                    << userReadableText(std::current_exception());
                aborted = false;
            }
            if (aborted)
                removeJournalRow(track.upload);
        }
        if (deleteRemoteMedia) {
            for (const Track& track : trackList) {
                if (!isStored(track))
                    continue;
                bool deleted = true;
                try {
                    co_await m_transport->deleteMedia(m_descriptor.meetingID, track.upload.kind);
                } catch (...) {
                    qCWarning(lcUpload).noquote()
                        << "The media of a cancelled upload was not deleted; its row stays for the recovery:"
                        << userReadableText(std::current_exception());
                    deleted = false;
                }
                if (deleted)
                    removeJournalRow(track.upload);
            }
        }
    }
    m_state = MediaStreamingState::aborted();
    m_terminalError.reset();
    m_cancelInProgress = false;
    resumeDrainWaiters();
    postProgress();
    Q_EMIT cancelEnded();
}

QCoro::Task<RemoteMediaAccess> MediaStreamingSession::mediaAccess(MeetingMediaKind kind, double ttl) {
    const std::shared_ptr<MediaStreamingSession> self = shared_from_this();
    const auto found = m_tracks.find(kind);
    if (found == m_tracks.end() || !found->second.isComplete) {
        throw MediaStreamingError::invalidState(
            QStringLiteral("Finish the %1 upload before requesting playback access.")
                .arg(MediaStreamingError::lowerCaseLabel(kind)));
    }
    std::exception_ptr failure;
    try {
        co_return co_await m_transport->mediaAccess(m_descriptor.meetingID, kind, ttl);
    } catch (...) {
        failure = std::current_exception();
    }
    throw streamingError(failure);
}

QCoro::Task<> MediaStreamingSession::deleteMedia(MeetingMediaKind kind) {
    const std::shared_ptr<MediaStreamingSession> self = shared_from_this();
    std::exception_ptr failure;
    try {
        co_await m_transport->deleteMedia(m_descriptor.meetingID, kind);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        throw streamingError(failure);
}

QList<MeetingMediaKind> MediaStreamingSession::completedKinds() const {
    QList<MeetingMediaKind> kinds;
    for (const auto& [kind, track] : m_tracks) {
        if (track.isComplete || track.completedObjectKey)
            kinds.append(kind);
    }
    return kinds;
}

} // namespace murlane
