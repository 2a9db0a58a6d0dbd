#pragma once

#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/r2/R2RequestSigner.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace murlane {

class CloudStorageManager;
class StorageSettings;
class SingleInstanceLock;

// Settles the multipart uploads that earlier runs of the program left in the
// upload journal. A crash must not cost the recording: an open upload whose
// row holds receipts of acknowledged parts is completed from them, so the
// recording survives up to its last acknowledged part (every such part is
// full-size, so the backend's equal-size rule holds). Uploads without any
// acknowledged part are aborted, and so are uploads whose id never reached the
// journal, found by listing the object's open uploads (R2). For the user's R2
// bucket it then publishes the meeting's manifest with what exists, with real
// byte counts. Every failure is dropped where it happens and its row stays for
// a later run; what was salvaged is handed to the salvage handler. Cancelling
// the environment's token ends a run at its next step: after that it touches
// neither the journal nor the network, and its rows wait for a later run.
class InterruptedUploadRecovery {
public:
    // A meeting whose media the run completed or confirmed, for the meeting
    // record: the recording was interrupted, what is listed is safe. The
    // seconds are the media time the completed uploads hold, when known.
    using SalvageHandler =
        std::function<void(const QUuid& meetingID, const QList<MediaStreamingMediaResult>& media,
                           std::optional<double> keptSeconds)>;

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
    void setSalvageHandler(SalvageHandler handler) { m_salvaged = std::move(handler); }

    // The text of a meeting record whose recording a crash cut short.
    static QString interruptedMessage();

    // Who hears what a run did: the meetings whose media it kept, and the
    // journal's notice (a file it set aside), each told once.
    struct Reporting {
        SalvageHandler salvaged;
        std::function<void(const QString&)> notice;
    };

    // The recovery as the cloud manager runs it at launch and the recorder
    // before each recording: the targets are what the storage settings reach
    // at the moment of each run. The run is tied to the owner: once the owner
    // is destroyed, a run in progress has its requests cancelled and ends
    // without another look at the settings, journal or lock, and later calls
    // do nothing. The settings must live as long as the owner, the journal,
    // lock and network client until the owner's destruction has finished.
    static std::function<QCoro::Task<>()> settingsHook(QObject* owner, const StorageSettings& settings,
                                                       MediaStreamingUploadJournal& journal,
                                                       TransportEnvironment environment,
                                                       SingleInstanceLock* instanceLock,
                                                       Reporting reporting = {});

    // The meeting record of a recording that a crash cut short, for the
    // salvage handler: its save failed with the transcript still to make,
    // the media listed are safe in the cloud, so the library offers to
    // finish it, and a record without a length takes the kept media's. A
    // saved meeting is left alone.
    static void markInterrupted(CloudStorageManager& manager, const QUuid& meetingID,
                                const QList<MediaStreamingMediaResult>& media,
                                std::optional<double> keptSeconds = std::nullopt);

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
    bool cancelled() const;
    void throwIfCancelled() const;
    // Aborts the open uploads at the row's object key that no row names.
    QCoro::Task<> abortUnnamedUploads(const ActiveMediaUploadJournalEntry& row,
                                      OwnR2MediaStreamingTransport& transport);

    MediaStreamingUploadJournal& m_journal;
    TransportEnvironment m_environment;
    SingleInstanceLock* m_instanceLock;
    SalvageHandler m_salvaged;
};

} // namespace murlane
