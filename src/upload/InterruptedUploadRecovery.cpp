#include "upload/InterruptedUploadRecovery.h"

#include "cloud/StorageSettings.h"
#include "cloud/managed/ManagedMediaStreamingTransport.h"
#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "core/SingleInstanceLock.h"
#include "core/UserReadableError.h"
#include "upload/UploadLogging.h"

#include <QDateTime>
#include <QScopeGuard>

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

struct InterruptedUploadRecovery::MeetingSalvage {
    QList<StreamSalvage::Kept> kept;
    // What each stream could not keep.
    QList<QPair<MeetingMediaKind, SalvagePlan::Loss>> losses;
    bool publishable = true;

    // The kept media, audio before screen.
    QList<MediaStreamingMediaResult> media() const {
        QList<MediaStreamingMediaResult> results;
        for (const StreamSalvage::Kept& stream : kept)
            results.append(stream.result);
        std::stable_sort(results.begin(), results.end(),
                         [](const auto& a, const auto& b) { return rawValue(a.kind) < rawValue(b.kind); });
        return results;
    }
    // What the salvage could not keep, a sentence for each cause; empty when nothing.
    QString dropped() const {
        QStringList sentences;
        for (const SalvagePlan::Cause cause :
             {SalvagePlan::Cause::damagedCopy, SalvagePlan::Cause::missingPart}) {
            QStringList losses;
            for (const auto& [kind, loss] : this->losses) {
                if (loss.cause == cause)
                    losses.append(SalvagePlan::lossText(kind, loss));
            }
            if (losses.isEmpty())
                continue;
            const QString lost = losses.join(QStringLiteral(" and "));
            sentences.append(
                cause == SalvagePlan::Cause::damagedCopy
                    ? QStringLiteral("The copy on this computer was damaged, so %1 could not be kept.")
                          .arg(lost)
                    : QStringLiteral("Cloud storage lost a part of this recording, so %1 could not be "
                                     "kept.")
                          .arg(lost));
        }
        return sentences.join(QLatin1Char(' '));
    }
    // How long the longest kept stream lasts, when known.
    std::optional<double> seconds() const {
        std::optional<double> longest;
        for (const StreamSalvage::Kept& stream : kept) {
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
    if (targets.managedBaseURL && !targets.managedToken.isEmpty()) {
        ManagedMediaStreamingTransport managed(*targets.managedBaseURL, targets.managedToken, m_environment);
        co_await runPhase(meetings, managedScope(*targets.managedBaseURL), managed, nullptr);
    }
    if (targets.signer && !cancelled()) {
        OwnR2MediaStreamingTransport r2(*targets.signer, m_environment);
        co_await runPhase(meetings, ownR2Scope(*targets.signer), r2, &r2);
    }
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

// Meetings

QCoro::Task<> InterruptedUploadRecovery::runPhase(const QList<QList<ActiveMediaUploadJournalEntry>>& meetings,
                                                  const QString& scope, MediaStreamingTransport& transport,
                                                  OwnR2MediaStreamingTransport* r2) {
    const MediaStreamingBackend backend = r2 ? MediaStreamingBackend::ownR2 : MediaStreamingBackend::managed;
    for (const QList<ActiveMediaUploadJournalEntry>& group : meetings) {
        QList<ActiveMediaUploadJournalEntry> rows;
        for (const ActiveMediaUploadJournalEntry& row : group) {
            if (row.backend == backend && row.storageScope == scope)
                rows.append(row);
        }
        if (rows.isEmpty())
            continue;
        co_await settleMeeting(rows, transport, r2);
        if (cancelled())
            co_return;
    }
}

QCoro::Task<> InterruptedUploadRecovery::settleMeeting(const QList<ActiveMediaUploadJournalEntry>& rows,
                                                       MediaStreamingTransport& transport,
                                                       OwnR2MediaStreamingTransport* r2) {
    MeetingSalvage salvage;
    for (const ActiveMediaUploadJournalEntry& row : rows) {
        if (!row.upload()) {
            salvage.publishable = false;
            continue;
        }
        try {
            if (r2 && !row.isCompleted())
                co_await abortUnnamedUploads(row, *r2);
            StreamSalvage stream(m_journal, transport, r2, [this] { throwIfCancelled(); });
            const StreamSalvage::Outcome outcome = co_await stream.settle(row, hasCopyToSend(row));
            if (outcome.loss) {
                salvage.losses.append({row.upload()->kind, *outcome.loss});
                qCWarning(lcUpload).noquote()
                    << QStringLiteral("A salvaged recording lost %1 (%2 bytes).")
                           .arg(SalvagePlan::lossText(row.upload()->kind, *outcome.loss))
                           .arg(outcome.loss->bytes);
            }
            if (outcome.kept)
                salvage.kept.append(*outcome.kept);
            if (outcome.state == StreamSalvage::Outcome::State::waiting)
                salvage.publishable = false;
        } catch (...) {
            qCWarning(lcUpload).noquote()
                << "A salvaged upload was not settled; its meeting waits for the next run:"
                << userReadableText(std::current_exception());
            salvage.publishable = false;
        }
        if (cancelled())
            co_return;
    }
    const QUuid meetingID = rows.first().meetingID;
    if (!r2) {
        // Murlane Cloud rows go as each stream is settled; there is no manifest.
        if (m_salvaged && (!salvage.kept.isEmpty() || !salvage.losses.isEmpty()))
            m_salvaged(meetingID, salvage.media(), salvage.seconds(), salvage.dropped());
        co_return;
    }
    if (!salvage.publishable)
        co_return;
    if (!salvage.kept.isEmpty()) {
        const bool published = co_await publishOwnR2Meeting(salvage, *r2);
        if (cancelled() || !published)
            co_return;
        QList<MediaMultipartUpload> settled;
        for (const StreamSalvage::Kept& stream : salvage.kept)
            settled.append(*stream.row.upload());
        try {
            m_journal.remove(settled);
        } catch (...) {
            qCWarning(lcUpload).noquote() << "The rows of a published meeting were not removed:"
                                          << userReadableText(std::current_exception());
        }
    }
    if (m_salvaged && (!salvage.kept.isEmpty() || !salvage.losses.isEmpty()))
        m_salvaged(meetingID, salvage.media(), salvage.seconds(), salvage.dropped());
}

// The user's R2 bucket

QCoro::Task<> InterruptedUploadRecovery::abortUnnamedUploads(const ActiveMediaUploadJournalEntry& row,
                                                             OwnR2MediaStreamingTransport& transport) {
    // A begin whose answer was lost is sent again by the network layer, so
    // the object may have an open upload that only the backend knows. For a
    // row that names its own upload that is best effort: its own work goes on.
    try {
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
    } catch (...) {
        if (row.isIntent() || cancelled())
            throw;
        qCWarning(lcUpload).noquote() << "Other open uploads of a row's object were not looked for:"
                                      << userReadableText(std::current_exception());
    }
}

QCoro::Task<bool> InterruptedUploadRecovery::publishOwnR2Meeting(const MeetingSalvage& salvage,
                                                                 OwnR2MediaStreamingTransport& transport) {
    try {
        co_await transport.publishManifest(StreamSalvage::descriptorOf(salvage.kept.first().row),
                                           salvage.media());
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
