#include "upload/InterruptedUploadRecovery.h"

#include "cloud/ManagedMediaStreamingTransport.h"
#include "cloud/OwnR2MediaStreamingTransport.h"
#include "cloud/StorageSettings.h"
#include "core/SingleInstanceLock.h"

#include <QDateTime>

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

bool InterruptedUploadRecovery::mayTouchJournal() {
    if (!m_instanceLock)
        return true;
    return m_instanceLock->isLocked() || m_instanceLock->tryLock();
}

QCoro::Task<> InterruptedUploadRecovery::run(Targets targets) {
    if (!mayTouchJournal())
        co_return;
    QList<ActiveMediaUploadJournalEntry> rows;
    try {
        rows = m_journal.entriesFromPreviousLaunches();
    } catch (...) {
        co_return;
    }
    if (rows.isEmpty())
        co_return;
    if (targets.managedBaseURL && !targets.managedToken.isEmpty())
        co_await runManagedPhase(rows, *targets.managedBaseURL, targets.managedToken);
    if (targets.signer)
        co_await runOwnR2Phase(rows, *targets.signer);
}

QCoro::Task<> InterruptedUploadRecovery::runManagedPhase(const QList<ActiveMediaUploadJournalEntry>& rows,
                                                         const QUrl& baseURL, const QString& token) {
    ManagedMediaStreamingTransport transport(baseURL, token, m_environment);
    const QString scope = managedScope(baseURL);
    for (const ActiveMediaUploadJournalEntry& row : rows) {
        const std::optional<MediaMultipartUpload> upload = row.upload();
        if (row.backend != MediaStreamingBackend::managed || row.storageScope != scope || !upload)
            continue;
        bool aborted = true;
        try {
            co_await transport.abortUpload(*upload);
        } catch (...) {
            aborted = false;
        }
        if (!aborted)
            continue;
        try {
            m_journal.remove({*upload});
        } catch (...) {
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
        bool publishable = true;
        for (const ActiveMediaUploadJournalEntry& row : groups[meetingID]) {
            const std::optional<MediaMultipartUpload> upload = row.upload();
            if (!upload) {
                publishable = false;
                continue;
            }
            try {
                if (const std::optional<MediaStreamingMediaResult> completed = row.completedResult()) {
                    if (co_await transport.objectExists(completed->objectKey))
                        results.append({row, *completed});
                    else
                        m_journal.remove({*upload});
                    continue;
                }
                const bool foundBefore = co_await transport.objectExists(row.objectKey);
                co_await transport.abortUpload(*upload);
                const bool foundAfter = foundBefore || co_await transport.objectExists(row.objectKey);
                if (foundAfter) {
                    // The sizes are not looked up: the manifest only needs to name the object.
                    const MediaStreamingMediaResult result{upload->kind, row.objectKey, row.contentType, 0,
                                                           0};
                    m_journal.markCompleted(*upload, result, QDateTime::currentDateTimeUtc());
                    results.append({row, result});
                } else {
                    m_journal.remove({*upload});
                }
            } catch (...) {
                publishable = false;
            }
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
            published = false;
        }
        if (!published)
            continue;
        QList<MediaMultipartUpload> settled;
        for (const auto& pair : results)
            settled.append(*pair.first.upload());
        try {
            m_journal.remove(settled);
        } catch (...) {
        }
    }
}

namespace {

// A plain coroutine with its own copies, so nothing it reads after its first
// suspension lives in the caller's function object.
QCoro::Task<> recoverForManager(InterruptedUploadRecovery::Targets targets,
                                MediaStreamingUploadJournal* journal, TransportEnvironment environment,
                                SingleInstanceLock* instanceLock) {
    InterruptedUploadRecovery recovery(*journal, std::move(environment), instanceLock);
    co_await recovery.run(std::move(targets));
}

} // namespace

std::function<QCoro::Task<>()> InterruptedUploadRecovery::settingsHook(const StorageSettings& settings,
                                                                       MediaStreamingUploadJournal& journal,
                                                                       TransportEnvironment environment,
                                                                       SingleInstanceLock* instanceLock) {
    return [settings = &settings, journal = &journal, environment, instanceLock] {
        Targets targets;
        try {
            targets.managedBaseURL = settings->managedBaseURL();
        } catch (...) {
            // No valid base URL: the Murlane Cloud rows wait for one.
        }
        targets.managedToken = settings->managedSessionToken();
        targets.signer = settings->r2SignerFromSettings();
        return recoverForManager(std::move(targets), journal, environment, instanceLock);
    };
}

} // namespace murlane
