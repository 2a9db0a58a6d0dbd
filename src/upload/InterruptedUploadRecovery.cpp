#include "upload/InterruptedUploadRecovery.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/StorageSettings.h"
#include "cloud/managed/ManagedMediaStreamingTransport.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/streaming/UploadRetryPolicy.h"
#include "core/SingleInstanceLock.h"
#include "core/UserReadableError.h"
#include "upload/MediaStreamingError.h"
#include "upload/StoredStreamUpload.h"
#include "upload/UploadLogging.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QLocale>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <map>

namespace murlane {

InterruptedUploadRecovery::InterruptedUploadRecovery(MediaStreamingUploadJournal& journal,
                                                     TransportEnvironment environment,
                                                     SingleInstanceLock* instanceLock)
    : m_journal(journal)
    , m_environment(std::move(environment))
    , m_instanceLock(instanceLock) {}

QString InterruptedUploadRecovery::managedScope(const QUrl& baseURL) {
    QString text = baseURL.toString();
    while (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString InterruptedUploadRecovery::ownR2Scope(const R2RequestSigner& signer) {
    return QStringLiteral("r2://") + signer.accountID() + QLatin1Char('/') + signer.bucket();
}

bool InterruptedUploadRecovery::cancelled() const {
    return m_environment.cancellation.isCancelled();
}

void InterruptedUploadRecovery::throwIfCancelled() const {
    if (cancelled())
        throw TransportError::cancelled();
}

bool InterruptedUploadRecovery::mayTouchJournal() {
    if (!m_instanceLock)
        return true;
    return m_instanceLock->isLocked() || m_instanceLock->tryLock();
}

QString InterruptedUploadRecovery::interruptedMessage() {
    return QStringLiteral("The recording was interrupted. Everything uploaded before the interruption is "
                          "safe in the cloud; retry to finish this meeting.");
}

QString InterruptedUploadRecovery::keptLocallyMessage() {
    return QStringLiteral("The recording is kept on this computer because cloud storage could not be "
                          "reached. Retry to upload it and finish this meeting; the next launch tries too.");
}

void InterruptedUploadRecovery::removeQuietly(const MediaMultipartUpload& upload, const char* what) {
    try {
        m_journal.remove({upload});
    } catch (...) {
        qCWarning(lcUpload).noquote() << what << userReadableText(std::current_exception());
    }
}

namespace {

qint64 byteCount(const QList<MediaUploadedPart>& parts) {
    qint64 total = 0;
    for (const MediaUploadedPart& part : parts)
        total += part.size;
    return total;
}

MediaStreamingMeetingDescriptor descriptorOf(const ActiveMediaUploadJournalEntry& row) {
    return {row.meetingID, row.meetingStartedAt.value_or(row.createdAt), row.callApp, row.callTitle};
}

// What a salvage stores of an open upload without a copy on disk: its
// acknowledged parts up to the end of the last whole segment they hold. The
// part in which that segment ends is sent again, cut there, from the bytes
// an earlier version kept; the stored recording then ends with a whole
// fragment, never inside one.
struct KeptRecording {
    QList<MediaUploadedPart> parts;
    std::optional<QByteArray> resentLastPart;
    qint64 byteCount = 0;
    std::optional<double> seconds;
};

KeptRecording wholeSegments(const MediaMultipartUpload& upload, const QList<MediaUploadedPart>& parts,
                            MediaStreamingUploadJournal& journal) {
    KeptRecording kept{parts, std::nullopt, byteCount(parts), std::nullopt};
    if (parts.isEmpty())
        return kept;
    const qint64 end = parts.last().fragmentEnd;
    // A receipt of an older run knows no segments: the parts stay as they are.
    if (end < 0)
        return kept;
    // Not even the first segment is whole: nothing is worth keeping.
    if (end == 0)
        return KeptRecording{};
    if (parts.last().fragmentEndSeconds >= 0)
        kept.seconds = parts.last().fragmentEndSeconds;
    qint64 start = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const qint64 partEnd = start + parts.at(i).size;
        if (end > partEnd) {
            start = partEnd;
            continue;
        }
        if (end < partEnd) {
            const std::optional<QByteArray> bytes = journal.keptPartBytes(upload, parts.at(i).partNumber);
            if (!bytes || bytes->size() != parts.at(i).size) {
                qCWarning(lcUpload) << "A salvaged recording keeps a cut fragment at its end: the bytes of"
                                    << "its last part were not kept";
                return kept;
            }
            kept.resentLastPart = bytes->left(end - start);
        }
        kept.parts = parts.mid(0, i + 1);
        kept.byteCount = end;
        return kept;
    }
    return kept;
}

// The media time of a row's receipts, for an object that was complete
// before the crash: what its last part's receipt names.
std::optional<double> receiptSeconds(const ActiveMediaUploadJournalEntry& row) {
    const MediaUploadedPart* last = nullptr;
    for (const MediaUploadedPart& part : row.uploadedParts) {
        if (!last || part.partNumber > last->partNumber)
            last = &part;
    }
    if (!last || last->fragmentEndSeconds < 0)
        return std::nullopt;
    return last->fragmentEndSeconds;
}

// Sends the cut last part again when there is one, and notes its receipt,
// so that a later run completes the upload from it even when this run's
// completion fails.
QCoro::Task<> resendLastPart(KeptRecording& kept, const MediaMultipartUpload& upload,
                             MediaStreamingTransport& transport, MediaStreamingUploadJournal& journal) {
    if (!kept.resentLastPart)
        co_return;
    MediaUploadedPart resent =
        co_await transport.uploadPart(*kept.resentLastPart, kept.parts.last().partNumber, upload);
    resent.size = kept.resentLastPart->size();
    resent.fragmentEnd = kept.byteCount;
    resent.fragmentEndSeconds = kept.seconds.value_or(-1);
    kept.parts.last() = resent;
    kept.resentLastPart.reset();
    journal.recordPart(upload, resent);
}

// Whether a failed completion may succeed later: then the row waits for the
// next run instead of its upload being given up.
bool isTransient(std::exception_ptr failure) {
    return isRetryableUploadError(failure) || isTransportError(failure);
}

QString unquoted(QString etag) {
    etag = etag.trimmed();
    if (etag.size() >= 2 && etag.startsWith(QLatin1Char('"')) && etag.endsWith(QLatin1Char('"')))
        etag = etag.mid(1, etag.size() - 2);
    return etag;
}

// The parts an R2 upload holds, numbered 1, 2, ... without a gap: the
// bucket's listing, each with the journal's receipt where the journal has
// one of the same part (it knows where the segments end).
QList<MediaUploadedPart> heldParts(const QList<MediaUploadedPart>& listed,
                                   const QList<MediaUploadedPart>& receipts) {
    QList<MediaUploadedPart> parts;
    for (const MediaUploadedPart& part : listed) {
        if (part.partNumber != parts.size() + 1)
            break;
        MediaUploadedPart held = part;
        for (const MediaUploadedPart& receipt : receipts) {
            if (receipt.partNumber == part.partNumber && unquoted(receipt.etag) == unquoted(part.etag)) {
                held = receipt;
                held.size = part.size;
            }
        }
        parts.append(held);
    }
    return parts;
}

// What a stream keeps of its acknowledged parts and its copy on disk: the
// parts kept as they are, and the copy sent after them up to `send.end`,
// the last whole segment that all bytes before it reach, acknowledged or
// checked on disk. A part in which that segment ends is sent again, cut
// there, from the copy.
struct StreamPlan {
    QList<MediaUploadedPart> kept;
    MediaStreamingTailReader::Stored send;
    // What the copy said the stream holds beyond the end kept.
    qint64 droppedBytes = 0;
    double droppedSeconds = -1;
};

std::optional<StreamPlan> planStream(const QList<MediaUploadedPart>& acknowledged,
                                     const MediaStreamingTailReader::Checked& copy) {
    const qint64 partSize = copy.partSize;
    for (const MediaUploadedPart& part : acknowledged) {
        if (part.size != partSize)
            return std::nullopt;
    }
    const qint64 acknowledgedEnd = qint64(acknowledged.size()) * partSize;
    // Where whole segments end: the copy's, when it reaches as far as the
    // cloud; a copy that stopped before (a full disk) knows nothing of the
    // segments the cloud holds after it, and only the receipts' ends count.
    QList<MediaStreamingTailReader::SegmentEnd> ends;
    if (copy.recorded.offset >= acknowledgedEnd)
        ends = copy.ends;
    for (const MediaUploadedPart& part : acknowledged) {
        if (part.fragmentEnd > 0 && std::none_of(ends.cbegin(), ends.cend(), [&](const auto& end) {
                return end.offset == part.fragmentEnd;
            }))
            ends.append({part.fragmentEnd, part.fragmentEndSeconds});
    }
    std::sort(ends.begin(), ends.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    for (qsizetype i = ends.size() - 1; i >= 0; --i) {
        const MediaStreamingTailReader::SegmentEnd end = ends.at(i);
        // Nothing but the initialization segment is nothing to play.
        if (end.offset <= copy.initEnd || end.offset <= 0)
            break;
        const bool cut = end.offset % partSize != 0;
        const qint64 cutPartStart = end.offset / partSize * partSize;
        if (end.offset > acknowledgedEnd) {
            if (copy.firstByte > acknowledgedEnd || end.offset > copy.verifiedEnd)
                continue;
        } else if (cut && (cutPartStart < copy.firstByte || end.offset > copy.verifiedEnd)) {
            continue;
        }
        StreamPlan plan;
        const qint64 firstSent = end.offset > acknowledgedEnd ? acknowledged.size() + 1
                                 : cut                        ? cutPartStart / partSize + 1
                                                              : end.offset / partSize + 1;
        plan.kept = acknowledged.mid(0, firstSent - 1);
        plan.send.partSize = partSize;
        plan.send.end = end.offset;
        plan.send.endSeconds = end.seconds;
        plan.send.segments = i + 1;
        const MediaStreamingTailReader::SegmentEnd known =
            copy.recorded.offset >= acknowledgedEnd ? copy.recorded : ends.last();
        plan.droppedBytes = std::max<qint64>(0, known.offset - end.offset);
        if (plan.droppedBytes > 0 && known.seconds >= 0 && end.seconds >= 0)
            plan.droppedSeconds = known.seconds - end.seconds;
        return plan;
    }
    return std::nullopt;
}

// What a damaged copy cost one stream, in the user's words.
QString droppedText(MeetingMediaKind kind, qint64 bytes, double seconds) {
    const QString stream = kind == MeetingMediaKind::screen ? QStringLiteral("screen recording")
                                                            : QStringLiteral("audio recording");
    if (seconds >= 0)
        return QStringLiteral("the last %1 s of the %2").arg(QLocale::c().toString(seconds, 'f', 1), stream);
    return QStringLiteral("the last %1 of the %2").arg(QLocale::c().formattedDataSize(bytes), stream);
}

} // namespace

struct InterruptedUploadRecovery::StreamKept {
    // The row of the upload that holds the stream now.
    ActiveMediaUploadJournalEntry row;
    MediaStreamingMediaResult result;
    std::optional<double> seconds;
    // What a damaged copy on disk cost the stream, in the user's words; empty when nothing.
    QString dropped{};
};

struct InterruptedUploadRecovery::MeetingSalvage {
    QList<StreamKept> kept;
    bool publishable = true;

    // The kept media, audio before screen.
    QList<MediaStreamingMediaResult> media() const {
        QList<MediaStreamingMediaResult> results;
        for (const StreamKept& stream : kept)
            results.append(stream.result);
        std::stable_sort(results.begin(), results.end(),
                         [](const auto& a, const auto& b) { return rawValue(a.kind) < rawValue(b.kind); });
        return results;
    }
    // What damaged copies cost the meeting, one sentence; empty when nothing.
    QString dropped() const {
        QStringList losses;
        for (const StreamKept& stream : kept) {
            if (!stream.dropped.isEmpty())
                losses.append(stream.dropped);
        }
        if (losses.isEmpty())
            return {};
        return QStringLiteral("The copy on this computer was damaged, so %1 could not be kept.")
            .arg(losses.join(QStringLiteral(" and ")));
    }
    // How long the longest kept stream lasts, when known.
    std::optional<double> seconds() const {
        std::optional<double> longest;
        for (const StreamKept& stream : kept) {
            if (stream.seconds)
                longest = std::max(longest.value_or(0.0), *stream.seconds);
        }
        return longest;
    }
};

// Which meetings a run takes on

bool InterruptedUploadRecovery::hasCopy(const QUuid& meetingID, MeetingMediaKind kind) const {
    return m_copies.contains(QPair<QUuid, MeetingMediaKind>(meetingID, kind));
}

bool InterruptedUploadRecovery::hasCopyToSend(const ActiveMediaUploadJournalEntry& row) const {
    const std::optional<MediaMultipartUpload> upload = row.upload();
    if (!upload || row.isCompleted() || !hasCopy(row.meetingID, upload->kind))
        return false;
    // A copy of nothing but the initialization segment is not worth a salvage;
    // one whose index is lost may hold anything, and is read to find out.
    return MediaStreamingTailReader::mayHoldMedia(m_journal.tailFolder(), row.meetingID, upload->kind);
}

QList<QList<ActiveMediaUploadJournalEntry>>
InterruptedUploadRecovery::meetingsInScope(const QList<ActiveMediaUploadJournalEntry>& rows,
                                           const Scope& scope) {
    QList<QUuid> order;
    std::map<QUuid, QList<ActiveMediaUploadJournalEntry>> groups;
    for (const ActiveMediaUploadJournalEntry& row : rows) {
        if (scope.meeting && row.meetingID != *scope.meeting)
            continue;
        if (!groups.contains(row.meetingID))
            order.append(row.meetingID);
        groups[row.meetingID].append(row);
    }
    QList<QList<ActiveMediaUploadJournalEntry>> meetings;
    for (const QUuid& meetingID : order) {
        const QList<ActiveMediaUploadJournalEntry>& group = groups[meetingID];
        const bool withCopy =
            std::any_of(group.cbegin(), group.cend(), [&](const auto& row) { return hasCopyToSend(row); });
        if ((scope.copies == Scope::Copies::without && withCopy) ||
            (scope.copies == Scope::Copies::with && !withCopy))
            continue;
        // Another run of this process is sending this meeting's copy.
        if (m_journal.isClaimed(meetingID) || (withCopy && !m_journal.claim(meetingID)))
            continue;
        if (withCopy)
            m_claimed.append(meetingID);
        meetings.append(group);
    }
    return meetings;
}

// A run

QCoro::Task<> InterruptedUploadRecovery::run(Targets targets) {
    return run(std::move(targets), Scope{});
}

QCoro::Task<> InterruptedUploadRecovery::run(Targets targets, Scope scope) {
    if (!mayTouchJournal())
        co_return;
    // A write that a crash cut short left its temporary file behind; it holds
    // upload ids and is of no use to anyone now.
    try {
        m_journal.removeStaleTemporaryFiles();
    } catch (...) {
        qCWarning(lcUpload).noquote()
            << "Stale journal files were not removed:" << userReadableText(std::current_exception());
    }
    QList<ActiveMediaUploadJournalEntry> rows;
    try {
        rows = scope.includesThisLaunch ? m_journal.load() : m_journal.entriesFromPreviousLaunches();
    } catch (...) {
        qCWarning(lcUpload).noquote()
            << "The upload journal was not read; the recovery waits for the next launch:"
            << userReadableText(std::current_exception());
        co_return;
    }
    if (rows.isEmpty())
        co_return;
    m_copies = MediaStreamingTailReader::listed(m_journal.tailFolder());
    const QList<QList<ActiveMediaUploadJournalEntry>> meetings = meetingsInScope(rows, scope);
    // The meetings this run claimed are free again when it ends, however it
    // ends: through the claims themselves, which outlive the journal should
    // its owner go while the run waits.
    const auto unclaim = qScopeGuard([this, claims = m_journal.claims()] {
        for (const QUuid& meetingID : std::exchange(m_claimed, {}))
            claims->unclaim(meetingID);
    });
    if (meetings.isEmpty())
        co_return;
    if (targets.managedBaseURL && !targets.managedToken.isEmpty())
        co_await runManagedPhase(meetings, *targets.managedBaseURL, targets.managedToken);
    if (targets.signer && !cancelled())
        co_await runOwnR2Phase(meetings, *targets.signer);
    if (!cancelled())
        reportKeptLocally(meetings);
}

void InterruptedUploadRecovery::reportKeptLocally(
    const QList<QList<ActiveMediaUploadJournalEntry>>& meetings) {
    if (!m_keptLocally)
        return;
    for (const QList<ActiveMediaUploadJournalEntry>& group : meetings) {
        const QUuid meetingID = group.first().meetingID;
        const bool kept =
            std::any_of(group.cbegin(), group.cend(), [&](const ActiveMediaUploadJournalEntry& row) {
                const std::optional<MediaMultipartUpload> upload = row.upload();
                if (!upload)
                    return false;
                return MediaStreamingTailReader::mayHoldMedia(m_journal.tailFolder(), meetingID,
                                                              upload->kind);
            });
        if (kept)
            m_keptLocally(meetingID);
    }
}

// Streams

QCoro::Task<std::optional<MediaStreamingTailReader::Checked>>
InterruptedUploadRecovery::checkCopy(const ActiveMediaUploadJournalEntry& row,
                                     const QList<MediaUploadedPart>& acknowledged) const {
    if (!hasCopyToSend(row))
        co_return std::nullopt;
    const MediaMultipartUpload upload = *row.upload();
    // Where a fragment is known to begin, should the index have to be
    // rebuilt: the end of the last whole segment the receipts name (the
    // copy keeps the part it lies in).
    qint64 boundary = 0;
    for (const MediaUploadedPart& part : acknowledged) {
        if (part.fragmentEnd >= 0)
            boundary = part.fragmentEnd;
    }
    const qint64 partSize = acknowledged.isEmpty() ? 0 : acknowledged.first().size;
    const QString folder = m_journal.tailFolder();
    QFuture<std::optional<MediaStreamingTailReader::Checked>> checking =
        QtConcurrent::run([folder, upload, boundary, partSize] {
            return MediaStreamingTailReader::check(folder, upload.meetingID, upload.kind, boundary, partSize);
        });
    co_return co_await checking;
}

QCoro::Task<std::optional<InterruptedUploadRecovery::StreamKept>> InterruptedUploadRecovery::completeFromCopy(
    const ActiveMediaUploadJournalEntry& row, MediaStreamingTransport& transport,
    const QList<MediaUploadedPart>& acknowledged, bool reusable, bool announce) {
    MediaMultipartUpload upload = *row.upload();
    const std::optional<MediaStreamingTailReader::Checked> copy = co_await checkCopy(row, acknowledged);
    throwIfCancelled();
    if (copy && !copy->damage.isEmpty())
        qCWarning(lcUpload).noquote()
            << QStringLiteral("The copy on this computer of a recording's %1 stream is damaged (%2); it is "
                              "kept up to its last whole segment that checks out.")
                   .arg(rawValue(upload.kind), copy->damage);
    const std::optional<StreamPlan> plan = copy ? planStream(acknowledged, *copy) : std::nullopt;
    if (!plan)
        co_return co_await completeFromReceipts(row, transport, acknowledged);
    StoredStreamUpload sending(transport, m_journal);
    if (!reusable) {
        // The stream has no upload that holds anything: the copy goes into
        // one of its own, opened now (its row first, so the copy always has
        // one).
        upload = co_await sending.open(descriptorOf(row), upload.kind, announce);
        throwIfCancelled();
        if (!row.isIntent())
            removeQuietly(*row.upload(), "The row of an upload the bucket no longer holds was not removed:");
    }
    const QList<MediaUploadedPart> parts = co_await sending.sendRest(upload, plan->kept, plan->send);
    throwIfCancelled();
    const QString key = co_await transport.completeUpload(upload, parts);
    throwIfCancelled();
    // The stream is in the cloud as far as it can be: its copy has done its work.
    MediaStreamingTail::remove(m_journal.tailFolder(), row.meetingID, upload.kind);
    m_copies.removeAll(QPair<QUuid, MeetingMediaKind>(row.meetingID, upload.kind));
    StreamKept kept{
        row, {upload.kind, key, row.contentType, plan->send.end, qint64(parts.size())}, std::nullopt};
    kept.row.uploadID = upload.uploadID;
    kept.row.objectKey = upload.objectKey;
    if (plan->send.endSeconds >= 0)
        kept.seconds = plan->send.endSeconds;
    if (plan->droppedBytes > 0) {
        kept.dropped = droppedText(upload.kind, plan->droppedBytes, plan->droppedSeconds);
        qCWarning(lcUpload).noquote()
            << QStringLiteral("A salvaged recording lost %1 (%2 bytes) to a damaged copy.")
                   .arg(kept.dropped)
                   .arg(plan->droppedBytes);
    }
    co_return kept;
}

QCoro::Task<std::optional<InterruptedUploadRecovery::StreamKept>>
InterruptedUploadRecovery::completeFromReceipts(const ActiveMediaUploadJournalEntry& row,
                                                MediaStreamingTransport& transport,
                                                const QList<MediaUploadedPart>& acknowledged) {
    const MediaMultipartUpload upload = *row.upload();
    KeptRecording kept = wholeSegments(upload, acknowledged, m_journal);
    if (kept.parts.isEmpty())
        co_return std::nullopt;
    std::optional<QString> key;
    std::exception_ptr failure;
    try {
        co_await resendLastPart(kept, upload, transport, m_journal);
        key = co_await transport.completeUpload(upload, kept.parts);
    } catch (...) {
        failure = std::current_exception();
    }
    throwIfCancelled();
    if (failure && isTransient(failure))
        std::rethrow_exception(failure);
    // The backend refused the parts for good.
    if (!key)
        co_return std::nullopt;
    co_return StreamKept{
        row, {upload.kind, *key, row.contentType, kept.byteCount, qint64(kept.parts.size())}, kept.seconds};
}

// Murlane Cloud

QCoro::Task<>
InterruptedUploadRecovery::runManagedPhase(const QList<QList<ActiveMediaUploadJournalEntry>>& meetings,
                                           const QUrl& baseURL, const QString& token) {
    ManagedMediaStreamingTransport transport(baseURL, token, m_environment);
    const QString scope = managedScope(baseURL);
    for (const QList<ActiveMediaUploadJournalEntry>& rows : meetings) {
        MeetingSalvage salvage;
        for (const ActiveMediaUploadJournalEntry& row : rows) {
            if (row.backend != MediaStreamingBackend::managed || row.storageScope != scope || !row.upload())
                continue;
            co_await settleManagedRow(row, transport, salvage);
            if (cancelled())
                co_return;
        }
        if (m_salvaged && !salvage.kept.isEmpty())
            m_salvaged(rows.first().meetingID, salvage.media(), salvage.seconds(), salvage.dropped());
    }
}

QCoro::Task<bool> InterruptedUploadRecovery::settleManagedRow(const ActiveMediaUploadJournalEntry& row,
                                                              ManagedMediaStreamingTransport& transport,
                                                              MeetingSalvage& salvage) {
    const MediaMultipartUpload upload = *row.upload();
    std::optional<StreamKept> kept;
    const bool copied = hasCopyToSend(row);
    // The service lists no open uploads, so one whose id never arrived
    // cannot be reached; without a copy the row has nothing left to settle.
    if (!copied && row.isIntent()) {
        removeQuietly(upload, "The row of an upload that never began was not removed:");
        co_return true;
    }
    // The service cannot list the parts an upload holds: what the journal
    // has receipts of is all that is known.
    const QList<MediaUploadedPart> acknowledged = row.salvageableParts();
    try {
        // A stream kept on disk may never have reached the service at all:
        // the meeting is announced before its upload opens.
        if (copied)
            kept = co_await completeFromCopy(row, transport, acknowledged, !row.isIntent(), true);
        else
            kept = co_await completeFromReceipts(row, transport, acknowledged);
    } catch (...) {
        // The row (and its copy) wait for the next run.
        qCWarning(lcUpload).noquote() << "A salvaged upload was not completed; it waits for the next run:"
                                      << userReadableText(std::current_exception());
        co_return false;
    }
    if (kept) {
        removeQuietly(*kept->row.upload(), "The row of a salvaged upload was not removed:");
        salvage.kept.append(*kept);
        co_return true;
    }
    // It may hold parts whose receipts never reached the journal, and the
    // service cannot say: the upload stays open, and so does its row.
    qCWarning(lcUpload).noquote()
        << "An interrupted Murlane Cloud upload was kept open: the service cannot list the parts it "
           "holds, and the journal names none that could be completed.";
    co_return false;
}

// The user's R2 bucket

QCoro::Task<> InterruptedUploadRecovery::abortUnnamedUploads(const ActiveMediaUploadJournalEntry& row,
                                                             OwnR2MediaStreamingTransport& transport) {
    MediaMultipartUpload upload = *row.upload();
    const QStringList openIDs = co_await transport.openUploadIDs(row.objectKey);
    throwIfCancelled();
    // Uploads that a row names belong to that row (this run's included).
    const QList<ActiveMediaUploadJournalEntry> known = m_journal.load();
    for (const QString& uploadID : openIDs) {
        upload.uploadID = uploadID;
        const bool named = std::any_of(known.cbegin(), known.cend(),
                                       [&](const auto& other) { return other.matches(upload); });
        if (!named) {
            co_await transport.abortUpload(upload);
            throwIfCancelled();
        }
    }
}

QCoro::Task<>
InterruptedUploadRecovery::runOwnR2Phase(const QList<QList<ActiveMediaUploadJournalEntry>>& meetings,
                                         const R2RequestSigner& signer) {
    OwnR2MediaStreamingTransport transport(signer, m_environment);
    const QString scope = ownR2Scope(signer);
    for (const QList<ActiveMediaUploadJournalEntry>& group : meetings) {
        QList<ActiveMediaUploadJournalEntry> rows;
        for (const ActiveMediaUploadJournalEntry& row : group) {
            if (row.backend == MediaStreamingBackend::ownR2 && row.storageScope == scope)
                rows.append(row);
        }
        if (rows.isEmpty())
            continue;
        co_await settleOwnR2Meeting(rows, transport);
        if (cancelled())
            co_return;
    }
}

QCoro::Task<> InterruptedUploadRecovery::settleOwnR2Meeting(const QList<ActiveMediaUploadJournalEntry>& rows,
                                                            OwnR2MediaStreamingTransport& transport) {
    MeetingSalvage salvage;
    for (const ActiveMediaUploadJournalEntry& row : rows) {
        const std::optional<MediaMultipartUpload> upload = row.upload();
        if (!upload) {
            salvage.publishable = false;
            continue;
        }
        try {
            if (const std::optional<MediaStreamingMediaResult> completed = row.completedResult()) {
                const bool found = co_await transport.objectExists(completed->objectKey);
                throwIfCancelled();
                if (found)
                    salvage.kept.append(StreamKept{row, *completed, receiptSeconds(row)});
                else
                    m_journal.remove({*upload});
                continue;
            }
            const std::optional<StreamKept> kept = co_await settleOwnR2Row(row, transport);
            if (kept) {
                m_journal.markCompleted(*kept->row.upload(), kept->result, QDateTime::currentDateTimeUtc());
                salvage.kept.append(*kept);
            }
        } catch (...) {
            qCWarning(lcUpload).noquote()
                << "A salvaged upload was not completed; its meeting waits for the next run:"
                << userReadableText(std::current_exception());
            salvage.publishable = false;
        }
        if (cancelled())
            co_return;
    }
    if (!salvage.publishable || salvage.kept.isEmpty())
        co_return;
    const bool published = co_await publishOwnR2Meeting(salvage, transport);
    if (cancelled() || !published)
        co_return;
    QList<MediaMultipartUpload> settled;
    for (const StreamKept& stream : salvage.kept)
        settled.append(*stream.row.upload());
    try {
        m_journal.remove(settled);
    } catch (...) {
        qCWarning(lcUpload).noquote() << "The rows of a published meeting were not removed:"
                                      << userReadableText(std::current_exception());
    }
    if (m_salvaged)
        m_salvaged(rows.first().meetingID, salvage.media(), salvage.seconds(), salvage.dropped());
}

QCoro::Task<std::optional<InterruptedUploadRecovery::StreamKept>>
InterruptedUploadRecovery::settleOwnR2Row(const ActiveMediaUploadJournalEntry& row,
                                          OwnR2MediaStreamingTransport& transport) {
    const MediaMultipartUpload upload = *row.upload();
    // A begin whose answer was lost is sent again by the network layer, so
    // the object may have an open upload that only the backend knows. For a
    // row that names its own upload that is best effort: its own work goes on.
    if (row.isIntent()) {
        co_await abortUnnamedUploads(row, transport);
    } else {
        try {
            co_await abortUnnamedUploads(row, transport);
        } catch (...) {
            qCWarning(lcUpload).noquote() << "Other open uploads of a row's object were not looked for:"
                                          << userReadableText(std::current_exception());
        }
    }
    throwIfCancelled();
    const bool copied = hasCopyToSend(row);
    if (row.isIntent() && !copied) {
        m_journal.remove({upload});
        co_return std::nullopt;
    }
    // An object completed before the crash is already all there is.
    const bool foundBefore = !row.isIntent() && co_await transport.objectExists(row.objectKey);
    throwIfCancelled();
    if (!foundBefore) {
        // What the upload holds is the bucket's word: receipts a full disk
        // kept from the journal are listed there all the same.
        QList<MediaUploadedPart> acknowledged;
        bool gone = row.isIntent();
        if (!gone) {
            const std::optional<QList<MediaUploadedPart>> listed = co_await transport.listParts(upload);
            throwIfCancelled();
            if (listed)
                acknowledged = heldParts(*listed, row.uploadedParts);
            else
                gone = true;
        }
        std::optional<StreamKept> kept;
        if (copied)
            kept = co_await completeFromCopy(row, transport, acknowledged, !gone, false);
        else
            kept = co_await completeFromReceipts(row, transport, acknowledged);
        if (kept)
            co_return kept;
        // Parts the bucket holds are never given up: the upload stays open
        // for a later run (or the user's discard).
        if (!gone && !acknowledged.isEmpty())
            throw MediaStreamingError::invalidState(
                QStringLiteral("R2 holds parts of this recording that could not be completed; the upload "
                               "was kept open."));
    }
    // The bucket holds nothing of the upload (or its object is complete).
    if (!row.isIntent())
        co_await transport.abortUpload(upload);
    const bool foundAfter = foundBefore || co_await transport.objectExists(row.objectKey);
    throwIfCancelled();
    if (!foundAfter) {
        m_journal.remove({upload});
        co_return std::nullopt;
    }
    // Completed before the crash from every receipt the row holds; without
    // receipts the sizes are not known.
    const QList<MediaUploadedPart> parts = row.salvageableParts();
    MediaStreamingTail::remove(m_journal.tailFolder(), row.meetingID, upload.kind);
    co_return StreamKept{
        row,
        {upload.kind, row.objectKey, row.contentType, byteCount(parts), qint64(parts.size())},
        receiptSeconds(row)};
}

QCoro::Task<bool> InterruptedUploadRecovery::publishOwnR2Meeting(const MeetingSalvage& salvage,
                                                                 OwnR2MediaStreamingTransport& transport) {
    try {
        co_await transport.publishManifest(descriptorOf(salvage.kept.first().row), salvage.media());
    } catch (...) {
        qCWarning(lcUpload).noquote() << "A salvaged meeting's manifest was not published; its rows stay:"
                                      << userReadableText(std::current_exception());
        co_return false;
    }
    co_return true;
}

namespace {

// A plain coroutine with its own copies, so nothing it reads after its first
// suspension lives in the caller's function object. The journal and the lock
// are the owner's to keep: once the owner is gone the run's requests are
// cancelled and it ends at its next step without touching either again.
QCoro::Task<> recoverForManager(QPointer<QObject> owner, InterruptedUploadRecovery::Targets targets,
                                MediaStreamingUploadJournal* journal, TransportEnvironment environment,
                                SingleInstanceLock* instanceLock,
                                InterruptedUploadRecovery::Reporting reporting,
                                InterruptedUploadRecovery::Scope scope) {
    if (!owner)
        co_return;
    const CancellationToken outer = environment.cancellation;
    CancellationToken lifetime;
    environment.cancellation = lifetime;
    const QMetaObject::Connection ownerGone =
        QObject::connect(owner, &QObject::destroyed, [lifetime]() mutable { lifetime.cancel(); });
    const QMetaObject::Connection outerCancelled =
        outer.onCancelled(owner, [lifetime]() mutable { lifetime.cancel(); });

    InterruptedUploadRecovery recovery(*journal, std::move(environment), instanceLock);
    recovery.setSalvageHandler(reporting.salvaged);
    recovery.setKeptLocallyHandler(reporting.keptLocally);
    co_await recovery.run(std::move(targets), scope);
    QObject::disconnect(ownerGone);
    QObject::disconnect(outerCancelled);
    // The notice is told once, by the run that tells it: another run leaves it.
    if (lifetime.isCancelled() || !reporting.notice)
        co_return;
    const QString notice = journal->takeNotice();
    if (!notice.isEmpty())
        reporting.notice(notice);
}

} // namespace

void InterruptedUploadRecovery::markInterrupted(CloudStorageManager& manager, const QUuid& meetingID,
                                                const QList<MediaStreamingMediaResult>& media,
                                                std::optional<double> keptSeconds, const QString& dropped) {
    std::optional<MeetingRecord> record = manager.meeting(meetingID);
    // A meeting that reached the end of its save keeps what it has.
    if (!record || record->saveStatus == MeetingSaveStatus::saved)
        return;
    record->saveStatus = MeetingSaveStatus::failed;
    // What is left is the whole save from the transcript on: the stored
    // media are final now.
    record->saveStage = MeetingSaveStage::transcribing;
    // What a damaged copy cost is said where the library shows the failure.
    record->errorMessage =
        dropped.isEmpty() ? interruptedMessage() : interruptedMessage() + QLatin1Char(' ') + dropped;
    // The record of a call that never stopped knows no end; its length is
    // what the kept media hold.
    if (keptSeconds && record->durationSeconds == 0) {
        record->durationSeconds = std::llround(*keptSeconds);
        record->endedAt = record->startedAt.addSecs(record->durationSeconds);
    }
    for (const MediaStreamingMediaResult& result : media) {
        if (result.kind == MeetingMediaKind::screen)
            record->hasScreenRecording = true;
        else
            record->hasAudioRecording = true;
    }
    record->updatedAt = QDateTime::currentDateTimeUtc();
    try {
        manager.saveLocalMeeting(*record);
    } catch (...) {
        qCWarning(lcUpload).noquote() << "The record of a salvaged meeting was not saved:"
                                      << userReadableText(std::current_exception());
        // The manifest or the service holds the media; the record is mended on a later save.
    }
}

void InterruptedUploadRecovery::markKeptLocally(CloudStorageManager& manager, const QUuid& meetingID) {
    std::optional<MeetingRecord> record = manager.meeting(meetingID);
    if (!record || record->saveStatus == MeetingSaveStatus::saved)
        return;
    record->saveStatus = MeetingSaveStatus::failed;
    record->errorMessage = keptLocallyMessage();
    record->updatedAt = QDateTime::currentDateTimeUtc();
    try {
        manager.saveLocalMeeting(*record);
    } catch (...) {
        qCWarning(lcUpload).noquote() << "The record of a meeting kept on this computer was not saved:"
                                      << userReadableText(std::current_exception());
    }
}

InterruptedUploadRecovery::Targets InterruptedUploadRecovery::targetsOf(const StorageSettings& settings) {
    Targets targets;
    try {
        targets.managedBaseURL = settings.managedBaseURL();
    } catch (...) {
        // No valid base URL: the Murlane Cloud rows wait for one.
    }
    targets.managedToken = settings.managedSessionToken();
    try {
        targets.signer = settings.r2SignerFromSettings();
    } catch (...) {
        // A stored R2 value that cannot go into a request: the R2 rows wait
        // for it to be entered again, as for R2 values not yet complete, and
        // the other rows go on. Settings and a recording's start say what to
        // do; the log only notes it.
        qCInfo(lcUpload).noquote() << "Interrupted uploads to R2 wait:"
                                   << userReadableText(std::current_exception());
    }
    return targets;
}

std::function<QCoro::Task<>()> InterruptedUploadRecovery::settingsHook(
    QObject* owner, const StorageSettings& settings, MediaStreamingUploadJournal& journal,
    TransportEnvironment environment, SingleInstanceLock* instanceLock, Reporting reporting) {
    return [owner = QPointer<QObject>(owner), settings = &settings, journal = &journal, environment,
            instanceLock, reporting]() -> QCoro::Task<> {
        if (!owner)
            return []() -> QCoro::Task<> {
                co_return;
            }();
        const Targets targets = targetsOf(*settings);
        // Copies on disk may take long to send: they go on by themselves,
        // and nobody waits for them. Only the run awaited tells the notice.
        Reporting copies = reporting;
        copies.notice = nullptr;
        Scope withCopies;
        withCopies.copies = Scope::Copies::with;
        Scope withoutCopies;
        withoutCopies.copies = Scope::Copies::without;
        recoverForManager(owner, targets, journal, environment, instanceLock, copies, withCopies);
        return recoverForManager(owner, targets, journal, environment, instanceLock, reporting,
                                 withoutCopies);
    };
}

std::function<QCoro::Task<>(QUuid)>
InterruptedUploadRecovery::copySender(QObject* owner, const StorageSettings& settings,
                                      MediaStreamingUploadJournal& journal, TransportEnvironment environment,
                                      SingleInstanceLock* instanceLock, Reporting reporting) {
    return [owner = QPointer<QObject>(owner), settings = &settings, journal = &journal, environment,
            instanceLock, reporting](QUuid meetingID) -> QCoro::Task<> {
        if (!owner)
            return []() -> QCoro::Task<> {
                co_return;
            }();
        Scope scope{Scope::Copies::with, meetingID, true};
        return recoverForManager(owner, targetsOf(*settings), journal, environment, instanceLock, reporting,
                                 scope);
    };
}

} // namespace murlane
