#pragma once

#include "cloud/MediaStreamingTransport.h"
#include "cloud/R2RequestSigner.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace murlane {

class StorageSettings;
class SingleInstanceLock;

// Settles the multipart uploads that earlier runs of the program left in the
// upload journal. It never completes an open upload: Murlane Cloud uploads are
// aborted and forgotten; for the user's R2 bucket it checks which media objects
// really exist, aborts the open uploads, publishes the meeting's manifest again
// with what exists and forgets the rows it settled. Every failure is dropped
// where it happens and its row stays for a later run; nothing is reported.
class InterruptedUploadRecovery {
public:
    // What the stored settings reach now. Rows of any other target stay untouched.
    struct Targets {
        std::optional<QUrl> managedBaseURL;
        QString managedToken;
        std::optional<R2RequestSigner> signer;
    };

    // The lock, when given, must be held (or be takeable) for a run to touch the
    // journal: a second copy of the program must never settle the rows of a
    // recording that the first one is still streaming.
    InterruptedUploadRecovery(MediaStreamingUploadJournal& journal, TransportEnvironment environment,
                              SingleInstanceLock* instanceLock = nullptr);

    QCoro::Task<> run(Targets targets);

    // The recovery as the cloud manager runs it at launch and the recorder
    // before each recording: the targets are what the storage settings reach
    // at the moment of each run. The settings, journal and lock must outlive
    // the function.
    static std::function<QCoro::Task<>()> settingsHook(const StorageSettings& settings,
                                                       MediaStreamingUploadJournal& journal,
                                                       TransportEnvironment environment,
                                                       SingleInstanceLock* instanceLock);

    // The managed base URL as transports name it: its text without "/" at either end.
    static QString managedScope(const QUrl& baseURL);
    // "r2://" + account id + "/" + bucket.
    static QString ownR2Scope(const R2RequestSigner& signer);

private:
    QCoro::Task<> runManagedPhase(const QList<ActiveMediaUploadJournalEntry>& rows, const QUrl& baseURL,
                                  const QString& token);
    QCoro::Task<> runOwnR2Phase(const QList<ActiveMediaUploadJournalEntry>& rows,
                                const R2RequestSigner& signer);
    bool mayTouchJournal();

    MediaStreamingUploadJournal& m_journal;
    TransportEnvironment m_environment;
    SingleInstanceLock* m_instanceLock;
};

} // namespace murlane
