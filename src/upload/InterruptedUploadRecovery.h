#pragma once

#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/r2/R2RequestSigner.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "upload/MediaStreamingTail.h"
#include "upload/MediaStreamingTailReader.h"
#include "upload/MediaStreamingUploadJournal.h"
#include "upload/StreamSalvage.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace murlane {

class ManagedMediaStreamingTransport;
class StorageSettings;
class SingleInstanceLock;

// Settles the multipart uploads that earlier runs of the program left in the
// upload journal. A crash must not cost the recording: each stream is
// salvaged by a StreamSalvage, which reads what the journal, the storage and
// the copy on disk (MediaStreamingTail) hold and carries out what
// SalvagePlan decides from it: the longest whole-fragment prefix of the
// recording that the storage's parts and the checked copy reach is
// completed, whatever whole fragments it cannot reach are named as lost, and
// nothing the storage holds is given up while it could still be kept.
// Uploads whose id never reached the journal are found by listing the
// object's open uploads (R2) and aborted. For the user's R2 bucket it then
// publishes the meeting's manifest with what exists, with the sizes the
// bucket confirms. Every failure is dropped where it happens and its row
// (and copy) stays for a later run; what was salvaged, and what it could
// not keep, is handed to the salvage handler, and a meeting whose copy is
// still all there is of it is told to the kept-locally handler. Cancelling
// the environment's token ends a run at its next step: after that it
// touches neither the journal nor the network, and its rows wait for a
// later run.
class InterruptedUploadRecovery {
public:
    // A meeting whose media the run completed or confirmed, for the meeting
    // record: the recording was interrupted, what is listed is safe. The
    // seconds are the media time the completed uploads hold, when known.
    // `dropped` says, in the user's words, what the salvage could not keep
    // (a damaged copy, a part the storage lost); empty when nothing. A
    // meeting of which nothing could be kept is told with no media.
    using SalvageHandler =
        std::function<void(const QUuid& meetingID, const QList<MediaStreamingMediaResult>& media,
                           std::optional<double> keptSeconds, const QString& dropped)>;
    // A meeting whose recording is kept on this computer after a run: its
    // copy on disk could not be sent (yet).
    using KeptLocallyHandler = std::function<void(const QUuid& meetingID)>;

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

    // Which meetings a run takes on.
    struct Scope {
        enum class Copies {
            // Every meeting.
            all,
            // Only meetings with no stream copy on disk: sending a copy may take
            // long, and a recording's start must not wait for it.
            without,
            // Only meetings with a copy on disk, each claimed in the journal
            // for the run, so that two runs never send the same copy.
            with,
        };
        Copies copies = Copies::all;
        // Only this meeting's rows.
        std::optional<QUuid> meeting;
        // Rows this run of the program recorded count too: a retry of a
        // meeting whose session is gone (never a meeting still recording).
        bool includesThisLaunch = false;
    };

    QCoro::Task<> run(Targets targets, Scope scope);
    // Every meeting.
    QCoro::Task<> run(Targets targets);
    void setSalvageHandler(SalvageHandler handler) { m_salvaged = std::move(handler); }
    void setKeptLocallyHandler(KeptLocallyHandler handler) { m_keptLocally = std::move(handler); }

    // Who hears what a run did: the meetings whose media it kept, and the
    // journal's notice (a file it set aside), each told once.
    struct Reporting {
        SalvageHandler salvaged;
        KeptLocallyHandler keptLocally;
        std::function<void(const QString&)> notice;
    };

    // The recovery as the cloud manager runs it at launch and the recorder
    // before each recording: the targets are what the storage settings reach
    // at the moment of each run. The run is tied to the owner: once the owner
    // is destroyed, a run in progress has its requests cancelled and ends
    // without another look at the settings, journal or lock, and later calls
    // do nothing. The settings must live as long as the owner, the journal,
    // lock and network client until the owner's destruction has finished.
    // Meetings with a copy on disk to send are left out of the run the
    // caller awaits: they are sent by a second run that goes on by itself.
    static std::function<QCoro::Task<>()> settingsHook(QObject* owner, const StorageSettings& settings,
                                                       MediaStreamingUploadJournal& journal,
                                                       TransportEnvironment environment,
                                                       SingleInstanceLock* instanceLock,
                                                       Reporting reporting = {});
    // The run of a retry of one meeting whose recording is kept on this
    // computer: its copy is sent now, this launch's rows included, and the
    // caller waits for it. Reported and tied to the owner as settingsHook's.
    static std::function<QCoro::Task<>(QUuid meetingID)>
    copySender(QObject* owner, const StorageSettings& settings, MediaStreamingUploadJournal& journal,
               TransportEnvironment environment, SingleInstanceLock* instanceLock, Reporting reporting = {});
    // The targets the stored settings reach now.
    static Targets targetsOf(const StorageSettings& settings);

    // The managed base URL as transports name it: its text without "/" at either end.
    static QString managedScope(const QUrl& baseURL);
    // "r2://" + account id + "/" + bucket.
    static QString ownR2Scope(const R2RequestSigner& signer);

private:
    // What a run found for one meeting of one backend.
    struct MeetingSalvage;

    // The rows a run takes on, each meeting's together, in file order.
    QList<QList<ActiveMediaUploadJournalEntry>>
    meetingsInScope(const QList<ActiveMediaUploadJournalEntry>& rows, const Scope& scope);
    bool hasCopy(const QUuid& meetingID, MeetingMediaKind kind) const;
    // Whether the row's stream has a copy on disk that may hold something to
    // send: one whose index cannot be read may hold anything, and is read to
    // find out.
    bool hasCopyToSend(const ActiveMediaUploadJournalEntry& row) const;

    // One backend's rows of every meeting: `r2` is the user's bucket's
    // transport, nothing for Murlane Cloud.
    QCoro::Task<> runPhase(const QList<QList<ActiveMediaUploadJournalEntry>>& meetings, const QString& scope,
                           MediaStreamingTransport& transport, OwnR2MediaStreamingTransport* r2);
    QCoro::Task<> settleMeeting(const QList<ActiveMediaUploadJournalEntry>& rows,
                                MediaStreamingTransport& transport, OwnR2MediaStreamingTransport* r2);
    QCoro::Task<bool> publishOwnR2Meeting(const MeetingSalvage& salvage,
                                          OwnR2MediaStreamingTransport& transport);
    void reportKeptLocally(const QList<QList<ActiveMediaUploadJournalEntry>>& meetings);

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
    KeptLocallyHandler m_keptLocally;
    QList<QPair<QUuid, MeetingMediaKind>> m_copies;
    // The meetings this run claimed in the journal.
    QList<QUuid> m_claimed;
};

} // namespace murlane
