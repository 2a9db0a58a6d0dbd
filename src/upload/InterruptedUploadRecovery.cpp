#include "upload/InterruptedUploadRecovery.h"

#include "cloud/CloudStorageManager.h"
#include "cloud/StorageSettings.h"
#include "cloud/managed/ManagedMediaStreamingTransport.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/streaming/UploadRetryPolicy.h"
#include "core/SingleInstanceLock.h"
#include "core/UserReadableError.h"
#include "upload/UploadLogging.h"

#include <QDateTime>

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

namespace {

qint64 byteCount(const QList<MediaUploadedPart>& parts) {
    qint64 total = 0;
    for (const MediaUploadedPart& part : parts)
        total += part.size;
    return total;
}

// What a salvage stores of an open upload: its acknowledged parts up to the
// end of the last whole segment they hold. The part in which that segment
// ends is sent again, cut there, from the bytes the session kept; the
// stored recording then ends with a whole fragment, never inside one.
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

void keepLonger(std::optional<double>& longest, std::optional<double> seconds) {
    if (seconds)
        longest = std::max(longest.value_or(0.0), *seconds);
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
    if (isRetryableUploadError(failure))
        return true;
    try {
        std::rethrow_exception(failure);
    } catch (const TransportError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<> InterruptedUploadRecovery::run(Targets targets) {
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
        rows = m_journal.entriesFromPreviousLaunches();
    } catch (...) {
        qCWarning(lcUpload).noquote()
            << "The upload journal was not read; the recovery waits for the next launch:"
            << userReadableText(std::current_exception());
        co_return;
    }
    if (rows.isEmpty())
        co_return;
    if (targets.managedBaseURL && !targets.managedToken.isEmpty())
        co_await runManagedPhase(rows, *targets.managedBaseURL, targets.managedToken);
    if (targets.signer && !cancelled())
        co_await runOwnR2Phase(rows, *targets.signer);
}

QCoro::Task<> InterruptedUploadRecovery::runManagedPhase(const QList<ActiveMediaUploadJournalEntry>& rows,
                                                         const QUrl& baseURL, const QString& token) {
    ManagedMediaStreamingTransport transport(baseURL, token, m_environment);
    const QString scope = managedScope(baseURL);
    QList<QUuid> meetingOrder;
    std::map<QUuid, QList<MediaStreamingMediaResult>> salvaged;
    std::map<QUuid, std::optional<double>> keptSeconds;
    for (const ActiveMediaUploadJournalEntry& row : rows) {
        const std::optional<MediaMultipartUpload> upload = row.upload();
        if (row.backend != MediaStreamingBackend::managed || row.storageScope != scope || !upload)
            continue;
        // The service lists no open uploads, so one whose id never arrived
        // cannot be reached; the row has nothing left to settle.
        if (row.isIntent()) {
            try {
                m_journal.remove({*upload});
            } catch (...) {
                qCWarning(lcUpload).noquote() << "The row of an upload that never began was not removed:"
                                              << userReadableText(std::current_exception());
            }
            continue;
        }
        KeptRecording kept = wholeSegments(*upload, row.salvageableParts(), m_journal);
        if (!kept.parts.isEmpty()) {
            std::optional<QString> key;
            std::exception_ptr failure;
            try {
                co_await resendLastPart(kept, *upload, transport, m_journal);
                key = co_await transport.completeUpload(*upload, kept.parts);
            } catch (...) {
                failure = std::current_exception();
            }
            if (cancelled())
                co_return;
            if (failure && isTransient(failure))
                continue;
            if (key) {
                try {
                    m_journal.remove({*upload});
                } catch (...) {
                    qCWarning(lcUpload).noquote() << "The row of a salvaged upload was not removed:"
                                                  << userReadableText(std::current_exception());
                }
                if (!salvaged.contains(row.meetingID))
                    meetingOrder.append(row.meetingID);
                salvaged[row.meetingID].append(MediaStreamingMediaResult{
                    upload->kind, *key, row.contentType, kept.byteCount, qint64(kept.parts.size())});
                keepLonger(keptSeconds[row.meetingID], kept.seconds);
                continue;
            }
            // The service refused the parts for good: the upload is given up below.
        }
        bool aborted = true;
        try {
            co_await transport.abortUpload(*upload);
        } catch (...) {
            qCWarning(lcUpload).noquote()
                << "An unfinished upload was not aborted; its row stays for the next launch:"
                << userReadableText(std::current_exception());
            aborted = false;
        }
        if (cancelled())
            co_return;
        if (!aborted)
            continue;
        try {
            m_journal.remove({*upload});
        } catch (...) {
            qCWarning(lcUpload).noquote() << "The row of an aborted upload was not removed:"
                                          << userReadableText(std::current_exception());
        }
    }
    if (m_salvaged && !cancelled()) {
        for (const QUuid& meetingID : meetingOrder)
            m_salvaged(meetingID, salvaged[meetingID], keptSeconds[meetingID]);
    }
}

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

QCoro::Task<> InterruptedUploadRecovery::runOwnR2Phase(const QList<ActiveMediaUploadJournalEntry>& rows,
                                                       const R2RequestSigner& signer) {
    OwnR2MediaStreamingTransport transport(signer, m_environment);
    const QString scope = ownR2Scope(signer);

    // Groups in first-seen order; each keeps its rows in file order.
    QList<QUuid> meetingOrder;
    std::map<QUuid, QList<ActiveMediaUploadJournalEntry>> groups;
    for (const ActiveMediaUploadJournalEntry& row : rows) {
        if (row.backend != MediaStreamingBackend::ownR2 || row.storageScope != scope)
            continue;
        if (!groups.contains(row.meetingID))
            meetingOrder.append(row.meetingID);
        groups[row.meetingID].append(row);
    }

    for (const QUuid& meetingID : meetingOrder) {
        QList<QPair<ActiveMediaUploadJournalEntry, MediaStreamingMediaResult>> results;
        std::optional<double> keptSeconds;
        bool publishable = true;
        for (const ActiveMediaUploadJournalEntry& row : groups[meetingID]) {
            const std::optional<MediaMultipartUpload> upload = row.upload();
            if (!upload) {
                publishable = false;
                continue;
            }
            try {
                if (row.isIntent()) {
                    co_await abortUnnamedUploads(row, transport);
                    m_journal.remove({*upload});
                    continue;
                }
                if (const std::optional<MediaStreamingMediaResult> completed = row.completedResult()) {
                    const bool found = co_await transport.objectExists(completed->objectKey);
                    throwIfCancelled();
                    if (found) {
                        results.append({row, *completed});
                        keepLonger(keptSeconds, receiptSeconds(row));
                    } else {
                        m_journal.remove({*upload});
                    }
                    continue;
                }
                // A begin whose answer was lost is sent again by the network
                // layer, so the object may have a second open upload that only
                // the backend knows. Best effort: the row's own work goes on.
                try {
                    co_await abortUnnamedUploads(row, transport);
                } catch (...) {
                    qCWarning(lcUpload).noquote()
                        << "Other open uploads of a row's object were not looked for:"
                        << userReadableText(std::current_exception());
                }
                throwIfCancelled();
                const QList<MediaUploadedPart> parts = row.salvageableParts();
                const bool foundBefore = co_await transport.objectExists(row.objectKey);
                KeptRecording kept = wholeSegments(*upload, parts, m_journal);
                if (!foundBefore && !kept.parts.isEmpty()) {
                    std::optional<QString> key;
                    std::exception_ptr failure;
                    try {
                        co_await resendLastPart(kept, *upload, transport, m_journal);
                        key = co_await transport.completeUpload(*upload, kept.parts);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    throwIfCancelled();
                    if (failure && isTransient(failure))
                        std::rethrow_exception(failure);
                    if (key) {
                        const MediaStreamingMediaResult result{upload->kind, *key, row.contentType,
                                                               kept.byteCount, qint64(kept.parts.size())};
                        m_journal.markCompleted(*upload, result, QDateTime::currentDateTimeUtc());
                        results.append({row, result});
                        keepLonger(keptSeconds, kept.seconds);
                        continue;
                    }
                    // R2 refused the parts for good: the upload is given up below.
                }
                co_await transport.abortUpload(*upload);
                const bool foundAfter = foundBefore || co_await transport.objectExists(row.objectKey);
                throwIfCancelled();
                if (foundAfter) {
                    // Completed before the crash from every receipt the row holds;
                    // without receipts the sizes are not known.
                    const MediaStreamingMediaResult result{upload->kind, row.objectKey, row.contentType,
                                                           byteCount(parts), qint64(parts.size())};
                    m_journal.markCompleted(*upload, result, QDateTime::currentDateTimeUtc());
                    results.append({row, result});
                    keepLonger(keptSeconds, receiptSeconds(row));
                } else {
                    m_journal.remove({*upload});
                }
            } catch (...) {
                qCWarning(lcUpload).noquote()
                    << "A salvaged upload was not completed; its meeting waits for the next launch:"
                    << userReadableText(std::current_exception());
                publishable = false;
            }
            if (cancelled())
                co_return;
        }
        if (!publishable || results.isEmpty())
            continue;

        const ActiveMediaUploadJournalEntry& first = results.first().first;
        const MediaStreamingMeetingDescriptor descriptor{first.meetingID,
                                                         first.meetingStartedAt.value_or(first.createdAt),
                                                         first.callApp, first.callTitle};
        QList<MediaStreamingMediaResult> media;
        for (const auto& pair : results)
            media.append(pair.second);
        std::stable_sort(media.begin(), media.end(),
                         [](const auto& a, const auto& b) { return rawValue(a.kind) < rawValue(b.kind); });
        bool published = true;
        try {
            co_await transport.publishManifest(descriptor, media);
        } catch (...) {
            qCWarning(lcUpload).noquote() << "A salvaged meeting's manifest was not published; its rows stay:"
                                          << userReadableText(std::current_exception());
            published = false;
        }
        if (cancelled())
            co_return;
        if (!published)
            continue;
        QList<MediaMultipartUpload> settled;
        for (const auto& pair : results)
            settled.append(*pair.first.upload());
        try {
            m_journal.remove(settled);
        } catch (...) {
            qCWarning(lcUpload).noquote() << "The rows of a published meeting were not removed:"
                                          << userReadableText(std::current_exception());
        }
        if (m_salvaged)
            m_salvaged(meetingID, media, keptSeconds);
    }
}

namespace {

// A plain coroutine with its own copies, so nothing it reads after its first
// suspension lives in the caller's function object. The journal and the lock
// are the owner's to keep: once the owner is gone the run's requests are
// cancelled and it ends at its next step without touching either again.
QCoro::Task<> recoverForManager(QPointer<QObject> owner, InterruptedUploadRecovery::Targets targets,
                                MediaStreamingUploadJournal* journal, TransportEnvironment environment,
                                SingleInstanceLock* instanceLock,
                                InterruptedUploadRecovery::Reporting reporting) {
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
    co_await recovery.run(std::move(targets));
    QObject::disconnect(ownerGone);
    QObject::disconnect(outerCancelled);
    if (lifetime.isCancelled())
        co_return;
    const QString notice = journal->takeNotice();
    if (reporting.notice && !notice.isEmpty())
        reporting.notice(notice);
}

} // namespace

void InterruptedUploadRecovery::markInterrupted(CloudStorageManager& manager, const QUuid& meetingID,
                                                const QList<MediaStreamingMediaResult>& media,
                                                std::optional<double> keptSeconds) {
    std::optional<MeetingRecord> record = manager.meeting(meetingID);
    // A meeting that reached the end of its save keeps what it has.
    if (!record || record->saveStatus == MeetingSaveStatus::saved)
        return;
    record->saveStatus = MeetingSaveStatus::failed;
    // What is left is the whole save from the transcript on: the stored
    // media are final now.
    record->saveStage = MeetingSaveStage::transcribing;
    record->errorMessage = interruptedMessage();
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

std::function<QCoro::Task<>()> InterruptedUploadRecovery::settingsHook(
    QObject* owner, const StorageSettings& settings, MediaStreamingUploadJournal& journal,
    TransportEnvironment environment, SingleInstanceLock* instanceLock, Reporting reporting) {
    return [owner = QPointer<QObject>(owner), settings = &settings, journal = &journal, environment,
            instanceLock, reporting]() -> QCoro::Task<> {
        if (!owner)
            return []() -> QCoro::Task<> {
                co_return;
            }();
        Targets targets;
        try {
            targets.managedBaseURL = settings->managedBaseURL();
        } catch (...) {
            // No valid base URL: the Murlane Cloud rows wait for one.
        }
        targets.managedToken = settings->managedSessionToken();
        targets.signer = settings->r2SignerFromSettings();
        return recoverForManager(owner, std::move(targets), journal, environment, instanceLock, reporting);
    };
}

} // namespace murlane
