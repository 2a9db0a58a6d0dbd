#pragma once

#include "cloud/ownr2/OwnR2MediaStreamingTransport.h"
#include "cloud/r2/R2RequestSigner.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "upload/MediaStreamingTail.h"
#include "upload/MediaStreamingTailReader.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace murlane {

class CloudStorageManager;
class ManagedMediaStreamingTransport;
class StorageSettings;
class SingleInstanceLock;

// Settles the multipart uploads that earlier runs of the program left in the
// upload journal. A crash must not cost the recording: a stream whose copy
// on disk (MediaStreamingTail) goes on where its acknowledged parts end is
// completed from those parts and the copy, sent as the last parts, so the
// recording survives up to its last whole segment on disk; a stream whose
// upload was never opened (a crash before its first part, or no network
// all along) is sent whole from its copy. The copy is checked before it is
// sent: a damaged one is kept up to its last whole segment before the
// damage, and what that cost is told with the salvage. Without a copy, an
// open upload is completed from its acknowledged parts up to its last whole
// fragment. Parts the backend holds are never given up: for the user's R2
// bucket they are what the bucket lists (receipts that never reached the
// journal included), and an upload is aborted only when the bucket holds
// nothing of it; Murlane Cloud cannot list them, so an upload whose journal
// names no part stays open. Uploads whose id never reached the journal are
// found by listing the object's open uploads (R2) and aborted. For the
// user's R2 bucket it then publishes the meeting's manifest with what
// exists, with real byte counts. Every failure is dropped where it happens
// and its row (and copy) stays for a later run; what was salvaged is
// handed to the salvage handler, and a meeting whose copy is still all
// there is of it is told to the kept-locally handler. Cancelling the
// environment's token ends a run at its next step: after that it touches
// neither the journal nor the network, and its rows wait for a later run.
class InterruptedUploadRecovery {
public:
    // A meeting whose media the run completed or confirmed, for the meeting
    // record: the recording was interrupted, what is listed is safe. The
    // seconds are the media time the completed uploads hold, when known.
    // `dropped` says, in the user's words, what a damaged copy on this
    // computer cost the recording; empty when nothing.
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

    // The text of a meeting record whose recording a crash cut short.
    static QString interruptedMessage();
    // The text of a meeting record whose recording waits on this computer.
    static QString keptLocallyMessage();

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

    // The meeting record of a recording that a crash cut short, for the
    // salvage handler: its save failed with the transcript still to make,
    // the media listed are safe in the cloud, so the library offers to
    // finish it, and a record without a length takes the kept media's. A
    // saved meeting is left alone.
    static void markInterrupted(CloudStorageManager& manager, const QUuid& meetingID,
                                const QList<MediaStreamingMediaResult>& media,
                                std::optional<double> keptSeconds = std::nullopt,
                                const QString& dropped = {});
    // The meeting record of a recording kept on this computer, for the
    // kept-locally handler: a meeting not saved yet says so, and that a
    // retry sends it.
    static void markKeptLocally(CloudStorageManager& manager, const QUuid& meetingID);

    // The managed base URL as transports name it: its text without "/" at either end.
    static QString managedScope(const QUrl& baseURL);
    // "r2://" + account id + "/" + bucket.
    static QString ownR2Scope(const R2RequestSigner& signer);

private:
    // What a run found for one meeting of one backend.
    struct MeetingSalvage;
    // What one stream keeps: its completed object's result and media time.
    struct StreamKept;

    // The rows a run takes on, each meeting's together, in file order.
    QList<QList<ActiveMediaUploadJournalEntry>>
    meetingsInScope(const QList<ActiveMediaUploadJournalEntry>& rows, const Scope& scope);
    bool hasCopy(const QUuid& meetingID, MeetingMediaKind kind) const;
    // Whether the row's stream has a copy on disk that may hold something to send.
    bool hasCopyToSend(const ActiveMediaUploadJournalEntry& row) const;
    // The row's copy on disk, read and checked off the GUI thread.
    QCoro::Task<std::optional<MediaStreamingTailReader::Checked>>
    checkCopy(const ActiveMediaUploadJournalEntry& row, const QList<MediaUploadedPart>& acknowledged) const;

    QCoro::Task<> runManagedPhase(const QList<QList<ActiveMediaUploadJournalEntry>>& meetings,
                                  const QUrl& baseURL, const QString& token);
    // One Murlane Cloud row: true when its upload is settled (completed or
    // aborted) and the row gone; what it kept goes into `salvage`.
    QCoro::Task<bool> settleManagedRow(const ActiveMediaUploadJournalEntry& row,
                                       ManagedMediaStreamingTransport& transport, MeetingSalvage& salvage);
    QCoro::Task<> runOwnR2Phase(const QList<QList<ActiveMediaUploadJournalEntry>>& meetings,
                                const R2RequestSigner& signer);
    QCoro::Task<> settleOwnR2Meeting(const QList<ActiveMediaUploadJournalEntry>& rows,
                                     OwnR2MediaStreamingTransport& transport);
    // One open or intent row of a meeting in R2: what it keeps, if anything.
    QCoro::Task<std::optional<StreamKept>> settleOwnR2Row(const ActiveMediaUploadJournalEntry& row,
                                                          OwnR2MediaStreamingTransport& transport);
    QCoro::Task<bool> publishOwnR2Meeting(const MeetingSalvage& salvage,
                                          OwnR2MediaStreamingTransport& transport);
    // A stream's copy on disk, checked, sent after the acknowledged parts up
    // to its last whole segment that checks out, and the upload completed;
    // without a `reusable` upload (one never opened, or one the bucket no
    // longer holds), into a new one. Without anything in the copy to send,
    // as completeFromReceipts.
    QCoro::Task<std::optional<StreamKept>> completeFromCopy(const ActiveMediaUploadJournalEntry& row,
                                                            MediaStreamingTransport& transport,
                                                            const QList<MediaUploadedPart>& acknowledged,
                                                            bool reusable, bool announce);
    // A stream completed from its acknowledged parts up to its last whole
    // fragment; nothing when they keep nothing or the backend refuses them.
    QCoro::Task<std::optional<StreamKept>> completeFromReceipts(const ActiveMediaUploadJournalEntry& row,
                                                                MediaStreamingTransport& transport,
                                                                const QList<MediaUploadedPart>& acknowledged);
    void reportKeptLocally(const QList<QList<ActiveMediaUploadJournalEntry>>& meetings);

    bool mayTouchJournal();
    bool cancelled() const;
    void throwIfCancelled() const;
    // Aborts the open uploads at the row's object key that no row names.
    QCoro::Task<> abortUnnamedUploads(const ActiveMediaUploadJournalEntry& row,
                                      OwnR2MediaStreamingTransport& transport);
    void removeQuietly(const MediaMultipartUpload& upload, const char* what);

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
