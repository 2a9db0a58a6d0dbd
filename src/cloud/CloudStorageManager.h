#pragma once

#include "cloud/CloudStorageContext.h"
#include "cloud/WebhookMediaURLs.h"
#include "cloud/calendars/CloudCalendarEvent.h"
#include "cloud/calendars/CloudCalendars.h"
#include "cloud/calendars/UpcomingCalendarEvent.h"
#include "cloud/library/LibrarySearch.h"
#include "cloud/library/LocalMeetingLibrary.h"
#include "cloud/managed/ManagedAccount.h"
#include "cloud/managed/WebAuthenticator.h"
#include "cloud/r2/R2Endpoint.h"
#include "cloud/r2/R2RequestSigner.h"
#include "cloud/streaming/MediaStreamingTransport.h"
#include "core/CancellationToken.h"
#include "core/Clock.h"
#include "model/MeetingMediaKind.h"
#include "model/MeetingPayload.h"
#include "model/MeetingRecord.h"
#include "model/StorageMode.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace murlane {

class HttpClient;
class StorageSettings;
struct HttpRequest;
struct HttpResponse;
class UserDefaults;

// What a cloud copy of a meeting says beside its payload, and where it goes:
// the given connection, else the recording connection of `mode` (the
// current storage mode when none is given).
struct MeetingPersistOptions {
    bool storesTranscript = false;
    bool hasScreenRecording = false;
    bool hasAudioRecording = false;
    bool isComplete = false;
    std::optional<StorageMode> mode = std::nullopt;
    std::optional<CloudStorageContext> context = std::nullopt;
};

// The one object the windows and the recorder see behind both storage modes
// (Murlane Cloud and the user's own R2 bucket): the library list of this
// computer's and the cloud's meetings with its refresh, detail, playback
// links and deletion, the cloud copies of meeting records, the managed
// account and its calendars, and the R2 connection test. The work is done by
// its parts: the storage settings, the local library (LocalMeetingLibrary),
// the meeting records of each storage (MeetingCloud), the account
// (ManagedAccount) and the calendars (CloudCalendars). It lives on the GUI
// thread; its state is read through its getters, changed only there and
// announced by its signals.
// Every network operation is a coroutine that suspends at each request, so
// the windows stay responsive.
class CloudStorageManager : public QObject {
    Q_OBJECT

public:
    struct Configuration {
        // The storage choice, and the settings and secure store behind it.
        StorageSettings* settings = nullptr; // required
        HttpClient* http = nullptr;          // required
        // Empty: the program's own folders (AppPaths).
        QString supportFolder;
        QString cachesFolder;
        // The folder whose "Murlane" sub-folder is the default recordings
        // folder; empty: the user's Movies folder.
        QString moviesFolder;
        // The current time; empty: the system clock.
        WallClock clock;
        // The recovery of interrupted uploads, which the upload layer provides
        // on the same storage settings.
        std::function<QCoro::Task<>()> interruptedUploadRecovery;
        // The browser sign-in of the account and of calendar connections;
        // empty: one of the manager's own that opens the desktop's browser.
        WebAuthenticator* webAuthenticator = nullptr;
        // The callback URL scheme; empty: AppPaths::urlScheme().
        QString callbackScheme;
        // Reads this computer's meetings on a worker after construction
        // instead of before it returns: a library of thousands of meetings
        // then no longer holds up the program's first window.
        // isLoadingLibrary() is true until the list is in.
        bool loadsLibraryInBackground = false;
    };

    explicit CloudStorageManager(Configuration configuration, QObject* parent = nullptr);
    ~CloudStorageManager() override;

    // Published state.
    StorageMode mode() const;
    // Stores the mode and writes "StorageMode", also when it does not change.
    void setMode(StorageMode mode);
    // None when no account is signed in.
    const std::optional<QString>& managedEmail() const { return m_account.email(); }
    QString managedEmailText() const { return managedEmail().value_or(QString()); }
    bool isSigningIn() const { return m_account.isSigningIn(); }
    const QStringList& calendarEmails() const { return m_calendars.emails(); }
    bool isConnectingCalendar() const { return m_calendars.isConnecting(); }
    // The account and calendar status line.
    const std::optional<QString>& statusMessage() const { return m_account.statusMessage(); }
    QString statusMessageText() const { return statusMessage().value_or(QString()); }
    void setStatusMessage(const std::optional<QString>& message);
    const QList<MeetingRecord>& libraryMeetings() const { return m_libraryMeetings; }
    bool isLoadingLibrary() const { return m_isLoadingLibrary; }
    // Why the last refresh fell back to this computer's meetings.
    const std::optional<QString>& libraryError() const { return m_libraryError; }
    QString libraryErrorText() const { return m_libraryError.value_or(QString()); }
    // Other steps of the program report library problems here too.
    void setLibraryError(const std::optional<QString>& message);

    // Storage mode, base URL and context.
    StorageSettings& storageSettings() const { return *m_configuration.settings; }
    // Computed from the settings and the secret store on every read; the
    // change is announced when the mode or a stored credential changes
    // (storageConfigurationChanged).
    bool isStorageConfigured() const;
    bool hasManagedSession() const;
    // Throws MurlaneError invalidConfiguration. Built anew from the stored
    // values on every call.
    CloudStorageContext recordingContext(std::optional<StorageMode> mode = std::nullopt) const;

    // The meetings on this computer.
    const LocalMeetingLibrary& localLibrary() const { return m_localLibrary; }
    // Writes the record whole: one taken from the list gets the transcript
    // and notes its file holds (see MeetingRecord::transcriptInFile and
    // notesInFile); the list then holds it without. Throws FileSystemError, also when that file cannot
    // be read; the file and the list are unchanged then.
    void saveLocalMeeting(const MeetingRecord& record);
    // Whole, its transcript and notes read from its file when the list
    // holds it without.
    std::optional<MeetingRecord> meeting(const QUuid& id);
    // A record of the list with its transcript and notes, read from its
    // file; as it is when that file cannot be read (the failure is logged).
    MeetingRecord wholeRecord(const MeetingRecord& record) const;
    // How the library's search reads the transcripts the list does not hold;
    // usable on any thread, also after the manager is gone.
    LibrarySearch::TranscriptReader transcriptReader() const;
    // A meeting as its file holds it (none when it cannot be read), for
    // making a record of the list whole off the GUI thread
    // (MeetingLibrary::restored); usable on any thread, also after the
    // manager is gone.
    using StoredMeetingReader = std::function<std::optional<MeetingRecord>(const QUuid&)>;
    StoredMeetingReader storedMeetingReader() const;
    QList<MeetingRecord> loadLocalMeetings();
    std::optional<MeetingRecord> loadMeetingRecord(const QString& path) const;
    // Settles the records whose save a quit interrupted (LocalMeetingLibrary);
    // while the library is still being read, once it is in.
    void normalizeInterruptedSaves();

    // Cloud copies of a meeting record: the managed meeting record, or the
    // meeting's manifest in the user's bucket. Throws.
    QCoro::Task<> persistMeeting(MeetingPayload payload, MeetingPersistOptions options);

    // The library. refreshLibrary() never fails; the others throw.
    QCoro::Task<> refreshLibrary();
    // The account's meetings matching a search; none without a session.
    QCoro::Task<QList<MeetingRecord>> searchManagedMeetings(QString query);

    // One meeting. Throw.
    QCoro::Task<MeetingRecord> refreshManagedMeetingDetail(MeetingRecord record);
    // The local file while it exists (and lies in the program's folders),
    // else a one-hour link from the meeting's storage.
    QCoro::Task<QUrl> mediaURL(MeetingRecord record, MeetingMediaKind kind,
                               std::optional<CloudStorageContext> context = std::nullopt);
    QCoro::Task<> deleteLibraryMeeting(MeetingRecord record);
    QCoro::Task<> discardAbandonedMeeting(QUuid id, StorageMode mode,
                                          std::optional<CloudStorageContext> context = std::nullopt);
    QCoro::Task<WebhookMediaURLs> webhookMediaURLs(MeetingRecord record,
                                                   std::optional<CloudStorageContext> context = std::nullopt);

    // The storage backend for one context; only the mode decides which
    // fields are looked at. Throws MurlaneError invalidConfiguration.
    std::shared_ptr<MediaStreamingTransport> makeStreamingTransport(const CloudStorageContext& context) const;

    // The R2 connection test (R2ConnectionTest) of the stored R2 values,
    // while the user's own bucket is the storage. Throws with a text for the user.
    QCoro::Task<> testR2Connection();

    // Finishes or aborts the uploads an earlier run left behind; never fails.
    // Asked for while a run is under way, it waits for that run instead of
    // starting another beside it, which would settle the same rows.
    QCoro::Task<> recoverInterruptedUploads();

    // The managed cloud account (ManagedAccount). signInWithGoogle() never
    // fails: its outcome is published in statusMessage, managedEmail, mode
    // and isSigningIn.
    QCoro::Task<> signInWithGoogle();
    void signOut();
    // Where the program hands the callback URLs that reach it, and how a
    // waiting sign-in or calendar connection is cancelled.
    WebAuthenticator& webAuthenticator() { return *m_webAuthenticator; }

    // Google calendars connected through the managed cloud (CloudCalendars).
    QCoro::Task<bool> connectGoogleCalendar();
    QCoro::Task<> refreshCalendarStatus();
    QCoro::Task<> disconnectCalendar(QString email);
    // Throws: a failing status arrives as requestFailed with it (409: the
    // Google connection must be renewed).
    QCoro::Task<std::optional<CloudCalendarEvent>>
    currentCalendarEvent(std::optional<CloudStorageContext> context = std::nullopt);
    // None when the cloud calendar gave no usable answer; empty when it has no events.
    QCoro::Task<std::optional<QList<UpcomingCalendarEvent>>> upcomingCalendarEvents(int days);

Q_SIGNALS:
    void modeChanged();
    void managedEmailChanged();
    void isSigningInChanged();
    void calendarEmailsChanged();
    void isConnectingCalendarChanged();
    void statusMessageChanged();
    void libraryMeetingsChanged();
    // A save added or replaced this one meeting of the list; it comes just
    // before the libraryMeetingsChanged() of that change, so those who keep
    // something per meeting can update that meeting alone.
    void libraryMeetingSaved(const QUuid& id);
    void isLoadingLibraryChanged();
    void libraryErrorChanged();
    void storageConfigurationChanged();

private:
    QCoro::Task<> loadLibraryInBackground();
    void setLibraryMeetings(QList<MeetingRecord> meetings);
    void setLoadingLibrary(bool value);
    void upsertLibraryMeeting(const MeetingRecord& record);
    void removeLibraryEntries(const QUuid& id);
    // Deletes the local files and meeting file of a meeting that is gone.
    static void removeLocalFiles(const MeetingRecord& record, const LocalMeetingsStore& store,
                                 const RecordingPathPolicy& policy);

    Configuration m_configuration;
    // Cancelled once the run of the recovery under way has ended; none
    // before the first run.
    std::optional<CancellationToken> m_recoveryEnded;
    std::unique_ptr<WebAuthenticator> m_ownWebAuthenticator;
    WebAuthenticator* m_webAuthenticator;
    LocalMeetingLibrary m_localLibrary;
    ManagedAccount m_account;
    CloudCalendars m_calendars;

    QList<MeetingRecord> m_libraryMeetings;
    bool m_isLoadingLibrary = false;
    // The first reading of the library is under way; what was asked of the
    // list meanwhile is done once it is in.
    bool m_firstLoadPending = false;
    bool m_normalizeAfterFirstLoad = false;
    bool m_refreshAfterFirstLoad = false;
    std::optional<QString> m_libraryError;

    // What changed in the library while a refresh waited for the disk and the
    // cloud, so the answer is merged into the list as it is when it arrives.
    struct LibraryEdits {
        QHash<QUuid, MeetingRecord> saved;
        QSet<QUuid> removed;
    };
    std::optional<LibraryEdits> m_editsDuringRefresh;
    static QList<MeetingRecord> withEdits(QList<MeetingRecord> meetings, const LibraryEdits& edits);

    // Makes the list a refresh read, with the edits made meanwhile, the
    // library, and hands back what that freed. The refresh's caller ends it.
    using LibraryComposition = std::function<QList<MeetingRecord>(const LibraryEdits&)>;
    QCoro::Task<> adoptRefreshedLibrary(LibraryComposition compose);
};

} // namespace murlane
