#include "upload/MediaStreamingSession.h"

#include "core/FreedMemory.h"
#include "core/HttpClient.h"
#include "core/UserReadableError.h"
#include "upload/UploadLogging.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QDateTime>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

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

} // namespace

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
}

MediaStreamingSession::~MediaStreamingSession() {
    // A receipt still being written reads the journal, which the session's
    // owner may let go of once the session is gone: the write ends first.
    // It is one small file write, and it also puts the receipt on disk.
    if (m_receiptWrite)
        m_receiptWrite->waitForFinished();
}

QCoro::Task<std::shared_ptr<MediaStreamingSession>>
MediaStreamingSession::start(MediaStreamingMeetingDescriptor descriptor, QList<MeetingMediaKind> kinds,
                             std::shared_ptr<MediaStreamingTransport> transport, qint64 maximumPendingBytes,
                             qint64 reorderWindow, qint64 partSize, ProgressHandler progressHandler,
                             MediaStreamingUploadJournal* journal) {
    QList<MeetingMediaKind> distinctKinds;
    for (MeetingMediaKind kind : kinds) {
        if (!distinctKinds.contains(kind))
            distinctKinds.append(kind);
    }
    if (distinctKinds.isEmpty())
        throw MediaStreamingError::noMediaSelected();
    if (maximumPendingBytes < partSize) {
        throw MediaStreamingError::invalidState(
            QStringLiteral("The upload safety limit must hold at least one multipart part."));
    }
    if (reorderWindow <= 0)
        throw MediaStreamingError::invalidState(
            QStringLiteral("The upload reorder window must be greater than zero."));
    // A session allocates and frees a part-sized buffer for every part it
    // cuts. With glibc's sliding threshold those buffers soon come from the
    // heap instead of their own mappings, and the freed ones stay resident,
    // so the process holds far more than the pending limit; with fixed
    // thresholds every buffer of a mebibyte or more goes back to the system
    // as soon as it is freed.
    useFixedAllocationThresholds();
    // Cutting needs at least one byte per part; anything less is a caller's mistake.
    if (partSize < 1)
        throw MediaStreamingError::invalidState(
            QStringLiteral("The upload part size must be at least one byte."));

    std::exception_ptr failure;
    try {
        co_await transport->registerMeeting(descriptor);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await transport->discardMeeting(descriptor.meetingID);
        } catch (...) {
            qCWarning(lcUpload).noquote() << "A meeting whose start failed was not discarded:"
                                          << userReadableText(std::current_exception());
        }
        throw streamingError(failure);
    }

    QList<MediaMultipartUpload> begun;
    for (MeetingMediaKind kind : distinctKinds) {
        const QString contentType = MediaStreamingError::contentType(kind);
        // The row comes first: an upload that the backend opens while this
        // process dies must still be named somewhere, or nothing ever settles it.
        const MediaMultipartUpload planned =
            transport->plannedUpload(descriptor.meetingID, kind, contentType);
        try {
            journal->record(planned, descriptor, QDateTime::currentDateTimeUtc());
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        std::optional<MediaMultipartUpload> upload;
        try {
            upload = co_await transport->beginUpload(descriptor.meetingID, kind, contentType);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Without a reply the backend may have opened the upload all the same:
            // the intent row stays for the recovery, which looks for it. An answer
            // that refused the begin leaves nothing behind.
            bool mayExist = false;
            try {
                std::rethrow_exception(failure);
            } catch (const TransportError&) {
                mayExist = true;
            } catch (...) {
            }
            if (!mayExist) {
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
            journal->record(*upload, descriptor, QDateTime::currentDateTimeUtc());
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Whether the intent row still names the open upload does not
            // matter: the recovery lists the object's open uploads for it.
            co_await abortOpenedUpload(transport, journal, *upload, planned,
                                       "An upload the journal could not record was not aborted:");
            break;
        }
        begun.append(*upload);
    }
    if (failure) {
        for (const MediaMultipartUpload& upload : begun)
            co_await abortOpenedUpload(transport, journal, upload, upload,
                                       "An upload of a failed start was not aborted:");
        try {
            co_await transport->discardMeeting(descriptor.meetingID);
        } catch (...) {
            qCWarning(lcUpload).noquote() << "A meeting whose start failed was not discarded:"
                                          << userReadableText(std::current_exception());
        }
        throw streamingError(failure);
    }

    std::shared_ptr<MediaStreamingSession> session(
        new MediaStreamingSession(std::move(descriptor), std::move(transport), maximumPendingBytes,
                                  reorderWindow, std::move(progressHandler), journal));
    for (const MediaMultipartUpload& upload : begun)
        session->m_tracks.emplace(upload.kind, Track(upload, partSize));
    session->m_state = MediaStreamingState::streaming();
    session->postProgress();
    co_return session;
}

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
        const MediaStreamingError error =
            MediaStreamingError::backpressure(m_maximumPendingBytes, pending, chunk.size());
        fail(error);
        throw error;
    }

    track.reordered.emplace(sequence, chunk);
    track.acceptedBytes += chunk.size();
    for (auto due = track.reordered.find(track.nextSequence); due != track.reordered.end();
         due = track.reordered.find(track.nextSequence)) {
        const QByteArray bytes = std::move(due->second);
        track.reordered.erase(due);
        if (!bytes.isEmpty()) {
            track.accumulator.append(bytes);
            track.orderedBytes += bytes.size();
            track.segmentEnds.append(SegmentEnd{track.orderedBytes, track.timeline.read(bytes).value_or(-1)});
            for (QByteArray& part : track.accumulator.takeFullParts())
                m_queue.append(cutPart(kind, track, std::move(part)));
        }
        ++track.nextSequence;
    }
    startWorkerIfNeeded();
    prepareNextPart();
    postProgress();
    return progress();
}

MediaStreamingSession::PendingPart MediaStreamingSession::cutPart(MeetingMediaKind kind, Track& track,
                                                                  QByteArray data) {
    PendingPart part{kind, track.upload, track.nextPartNumber++, std::move(data)};
    // Parts are cut in order, so this one ends where the parts so far end.
    const qint64 end = qint64(part.partNumber - 1) * track.accumulator.partSize() + part.data.size();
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
    for (const auto& [kind, track] : m_tracks) {
        snapshot.uploadedBytes += track.uploadedBytes;
        snapshot.acceptedBytes += track.acceptedBytes;
        snapshot.uploadedParts += track.uploadedParts.size();
    }
    if (m_receiptWrite && !m_receiptWrite->isFinished()) {
        snapshot.uploadedBytes -= m_receiptWriteBytes;
        snapshot.uploadedParts -= 1;
    }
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

QCoro::Task<> MediaStreamingSession::runWorker(std::shared_ptr<WorkerTicket> ticket) {
    const std::shared_ptr<MediaStreamingSession> self = shared_from_this();
    while (true) {
        if (ticket->cancelled || m_terminalError || m_queue.isEmpty()) {
            stopWorker(ticket);
            co_return;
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
        // A cancel that began while the part was out owns the session now: whatever
        // the part's outcome, it is dropped.
        if (ticket->cancelled || isCancelled()) {
            if (ticket->cancelled == false)
                m_inFlight.reset();
            stopWorker(ticket);
            co_return;
        }
        auto found = m_tracks.find(part.kind);
        if (!failure && acknowledged->partNumber != part.partNumber) {
            failure = std::make_exception_ptr(MediaStreamingError::transport(
                QStringLiteral("Cloud storage acknowledged the wrong multipart part number.")));
        } else if (!failure && found == m_tracks.end()) {
            failure = std::make_exception_ptr(MediaStreamingError::mediaWasNotSelected(part.kind));
        }
        if (failure) {
            m_inFlight.reset();
            fail(streamingError(failure));
            co_return;
        }
        // The receipt goes to the journal, so that after a crash the recording
        // up to here can still be completed. The write waits for the disk, so it
        // runs off the GUI thread, side by side with the next part's upload;
        // only one write is out at a time, so receipts land in order. A failed
        // write costs only the salvage of this part, never the recording. The
        // progress counts the part once its write has ended (see progress()).
        if (m_receiptWrite) {
            const QFuture<void> previous = *m_receiptWrite;
            co_await previous;
        }
        if (ticket->cancelled || isCancelled()) {
            if (ticket->cancelled == false)
                m_inFlight.reset();
            stopWorker(ticket);
            co_return;
        }
        MediaUploadedPart receipt{part.partNumber, acknowledged->etag, part.data.size()};
        receipt.fragmentEnd = part.fragmentEnd;
        receipt.fragmentEndSeconds = part.fragmentEndSeconds;
        MediaStreamingUploadJournal* journal = m_journal;
        const MediaMultipartUpload upload = part.upload;
        QByteArray bytes = part.data;
        // The part's bytes are kept before its receipt is written: a salvage
        // that finds the receipt finds them too. Only the last two parts are
        // kept, which hold the last whole segment unless one segment is
        // larger than a part.
        std::function<void()> write = [journal, upload, receipt, bytes]() mutable {
            try {
                journal->keepPartBytes(upload, receipt.partNumber, bytes);
            } catch (...) {
                qCWarning(lcUpload).noquote() << "A part's bytes were not kept for a salvage:"
                                              << userReadableText(std::current_exception());
            }
            // Let go of them at once: the session cuts a later part into them.
            bytes = QByteArray();
            try {
                if (journal->recordPart(upload, receipt))
                    journal->forgetPartBytes(upload, receipt.partNumber - 1);
                else
                    journal->forgetPartBytes(upload, receipt.partNumber + 1);
            } catch (...) {
                qCWarning(lcUpload).noquote() << "A part's receipt was not written to the upload journal:"
                                              << userReadableText(std::current_exception());
            }
        };
        found = m_tracks.find(part.kind);
        if (found == m_tracks.end()) {
            m_inFlight.reset();
            fail(MediaStreamingError::mediaWasNotSelected(part.kind));
            co_return;
        }
        m_receiptWrite = QtConcurrent::run(std::move(write));
        m_receiptWriteBytes = part.data.size();
        m_receiptWatcher.setFuture(*m_receiptWrite);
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
        } else {
            track.accumulator.recycle(part.data);
        }
        m_inFlight.reset();
        resumeDrainWaiters();
        postProgress();
    }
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
    m_state = MediaStreamingState::finishing();
    startWorkerIfNeeded();
    postProgress();

    std::exception_ptr failure;
    try {
        co_await waitUntilDrained();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        m_finalizationInProgress = false;
        std::rethrow_exception(failure);
    }
    if (m_terminalError) {
        m_finalizationInProgress = false;
        throw *m_terminalError;
    }
    // Every receipt is on disk before the uploads are completed, so a crash
    // from here on finds each stream whole in the journal.
    if (m_receiptWrite) {
        const QFuture<void> lastReceipt = *m_receiptWrite;
        co_await lastReceipt;
    }
    if (isCancelled()) {
        m_finalizationInProgress = false;
        throw MediaStreamingError::invalidState(cancelledText);
    }

    QList<MediaStreamingMediaResult> results;
    auto resultOf = [](MeetingMediaKind kind, const Track& track) {
        QString key = track.completedObjectKey.value_or(QString());
        if (key.isEmpty())
            key = track.upload.objectKey;
        return MediaStreamingMediaResult{kind, key, track.upload.contentType, track.uploadedBytes,
                                         qint64(track.uploadedParts.size())};
    };
    try {
        for (auto& [kind, track] : m_tracks) {
            if (track.isComplete) {
                results.append(resultOf(kind, track));
                continue;
            }
            const MediaMultipartUpload upload = track.upload;
            const QString key = co_await m_transport->completeUpload(upload, track.uploadedParts);
            if (isCancelled()) {
                throw MediaStreamingError::invalidState(
                    QStringLiteral("This cloud upload was cancelled while it was being finalized."));
            }
            Track& current = m_tracks.at(kind);
            current.completedObjectKey = key;
            const MediaStreamingMediaResult result = resultOf(kind, current);
            // The upload is complete at the backend whatever happens here: a row the
            // journal could not settle is settled by the next recovery instead, and
            // must not turn a stored recording into a failed one.
            try {
                if (upload.backend == MediaStreamingBackend::ownR2)
                    m_journal->markCompleted(upload, result, QDateTime::currentDateTimeUtc());
                else
                    m_journal->remove({upload});
            } catch (...) {
                qCWarning(lcUpload).noquote() << "A finished upload's journal row was not settled:"
                                              << userReadableText(std::current_exception());
            }
            current.isComplete = true;
            results.append(result);
        }
        co_await m_transport->publishManifest(m_descriptor, results);
        if (isCancelled()) {
            throw MediaStreamingError::invalidState(
                QStringLiteral("This cloud upload was cancelled while it was committing metadata."));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const MediaStreamingError error = streamingError(failure);
        if (!isCancelled())
            fail(error);
        m_finalizationInProgress = false;
        throw error;
    }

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
    for (const auto& [kind, track] : m_tracks)
        trackList.append(track);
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
