#pragma once

#include "cloud/CloudCalendarEvent.h"
#include "cloud/CloudStorageContext.h"
#include "cloud/LocalMeetingsStore.h"
#include "cloud/MediaStreamingTransport.h"
#include "cloud/OwnR2MeetingManifest.h"
#include "cloud/R2Endpoint.h"
#include "cloud/R2RequestSigner.h"
#include "cloud/RecordingPathPolicy.h"
#include "cloud/UpcomingCalendarEvent.h"
#include "cloud/WebAuthenticator.h"
#include "cloud/WebhookMediaURLs.h"
#include "core/Clock.h"
#include "model/MeetingMediaKind.h"
#include "model/MeetingPayload.h"
#include "model/MeetingRecord.h"
#include "model/StorageMode.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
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

// The one object behind both storage modes (Murlane Cloud and the user's own
// R2 bucket): the storage mode and its context, the meetings store on this
// computer with its library list, the cloud copies of meeting records, the
// library refresh, detail, playback links and deletion, and the R2
// connection test. It lives on the GUI thread; its state is published as
// properties and changed only there. Every network operation is a coroutine
// that suspends at each request, so the windows stay responsive.
class CloudStorageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(murlane::StorageMode mode READ mode WRITE setMode NOTIFY modeChanged)
    // Empty when no account is signed in.
    Q_PROPERTY(QString managedEmail READ managedEmailText NOTIFY managedEmailChanged)
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY isSigningInChanged)
    Q_PROPERTY(QStringList calendarEmails READ calendarEmails NOTIFY calendarEmailsChanged)
    Q_PROPERTY(bool isConnectingCalendar READ isConnectingCalendar NOTIFY isConnectingCalendarChanged)
    // The account and calendar status line; empty when there is none.
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY statusMessageChanged)
    Q_PROPERTY(
        QList<murlane::MeetingRecord> libraryMeetings READ libraryMeetings NOTIFY libraryMeetingsChanged)
    Q_PROPERTY(bool isLoadingLibrary READ isLoadingLibrary NOTIFY isLoadingLibraryChanged)
    // Why the last refresh fell back to this computer's meetings; empty otherwise.
    Q_PROPERTY(QString libraryError READ libraryErrorText NOTIFY libraryErrorChanged)
    // Computed from the settings and the secret store on every read; the
    // change is announced when the mode or a stored credential changes.
    Q_PROPERTY(bool isStorageConfigured READ isStorageConfigured NOTIFY storageConfigurationChanged)
    Q_PROPERTY(bool hasManagedSession READ hasManagedSession NOTIFY storageConfigurationChanged)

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
    };

    explicit CloudStorageManager(Configuration configuration, QObject* parent = nullptr);
    ~CloudStorageManager() override;

    // Published state.
    StorageMode mode() const;
    // Stores the mode and writes "StorageMode", also when it does not change.
    void setMode(StorageMode mode);
    const std::optional<QString>& managedEmail() const { return m_managedEmail; }
    QString managedEmailText() const { return m_managedEmail.value_or(QString()); }
    void setManagedEmail(const std::optional<QString>& email);
    bool isSigningIn() const { return m_isSigningIn; }
    void setSigningIn(bool value);
    const QStringList& calendarEmails() const { return m_calendarEmails; }
    void setCalendarEmails(const QStringList& emails);
    bool isConnectingCalendar() const { return m_isConnectingCalendar; }
    void setConnectingCalendar(bool value);
    const std::optional<QString>& statusMessage() const { return m_statusMessage; }
    QString statusMessageText() const { return m_statusMessage.value_or(QString()); }
    void setStatusMessage(const std::optional<QString>& message);
    const QList<MeetingRecord>& libraryMeetings() const { return m_libraryMeetings; }
    bool isLoadingLibrary() const { return m_isLoadingLibrary; }
    const std::optional<QString>& libraryError() const { return m_libraryError; }
    QString libraryErrorText() const { return m_libraryError.value_or(QString()); }
    // Other steps of the program report library problems here too.
    void setLibraryError(const std::optional<QString>& message);

    // Storage mode, base URL and context.
    StorageSettings& storageSettings() const { return *m_configuration.settings; }
    QString managedAPIBaseURLString() const;
    // Throws MurlaneError invalidConfiguration.
    QUrl managedBaseURL() const;
    bool isStorageConfigured() const;
    bool hasManagedSession() const;
    // Tells the views that something behind isStorageConfigured changed that
    // this object cannot see (a setting written by a window).
    void announceStorageConfigurationChange() { Q_EMIT storageConfigurationChanged(); }
    // Throws MurlaneError invalidConfiguration. Built anew from the stored
    // values on every call.
    CloudStorageContext recordingContext(std::optional<StorageMode> mode = std::nullopt) const;
    // A signer when all four R2 values are stored; never fails.
    std::optional<R2RequestSigner> r2SignerFromSettings() const;

    // The meetings store on this computer.
    QString meetingsDirectory() const;
    QString recordingsDirectory() const;
    // The files a record's local paths may name: those of the recordings
    // folder as currently set, never the program's own folders and files.
    RecordingPathPolicy recordingPathPolicy() const;
    // Throws FileSystemError; the list is unchanged then.
    void saveLocalMeeting(const MeetingRecord& record);
    void upsertLibraryMeeting(const MeetingRecord& record);
    std::optional<MeetingRecord> meeting(const QUuid& id);
    QList<MeetingRecord> loadLocalMeetings();
    std::optional<MeetingRecord> loadMeetingRecord(const QString& path) const;
    QList<MeetingRecord> importLegacyRecordings() const;
    static QUuid stableUUID(const QString& text);
    static QString legacyTranscriptPath(const QString& recordingPath);
    void removeLegacyMediaCacheIfNeeded();
    void normalizeInterruptedSaves();

    // Cloud copies of a meeting record: the managed meeting record, or the
    // meeting's manifest in the user's bucket. Throws.
    QCoro::Task<> persistMeeting(MeetingPayload payload, bool storesTranscript, bool hasScreenRecording,
                                 bool hasAudioRecording, bool isComplete,
                                 std::optional<StorageMode> mode = std::nullopt,
                                 std::optional<CloudStorageContext> context = std::nullopt);

    // The library. refreshLibrary() never fails; the others throw.
    QCoro::Task<> refreshLibrary();
    QCoro::Task<QList<MeetingRecord>> fetchManagedMeetings(std::optional<QString> query = std::nullopt);
    QCoro::Task<QList<MeetingRecord>> searchManagedMeetings(QString query);
    static QList<MeetingRecord> mergeMeetings(const QList<MeetingRecord>& local,
                                              const QList<MeetingRecord>& remote);
    static MeetingRecord merged(const MeetingRecord& remote, const MeetingRecord& local);

    // The library in the user's own bucket. Throw.
    QCoro::Task<QList<MeetingRecord>> loadOwnR2Library();
    QCoro::Task<OwnR2MeetingManifest> fetchOwnR2Manifest(QUuid meetingID, R2RequestSigner signer);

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

    // Proves that the stored R2 values can start, fill and complete a
    // multipart upload, read the object back and delete it. Throws with a
    // text for the user.
    QCoro::Task<> testR2Connection();
    // Advice for the two transport failures a wrong account ID causes; any
    // other error comes back unchanged.
    static std::exception_ptr r2EndpointError(std::exception_ptr error);

    // Finishes or aborts the uploads an earlier run left behind; never fails.
    QCoro::Task<> recoverInterruptedUploads();

    // The managed cloud account. signInWithGoogle() never fails: its outcome
    // is published in statusMessage, managedEmail, mode and isSigningIn.
    QCoro::Task<> signInWithGoogle();
    struct ManagedSession {
        QString token;
        QString email;
    };
    // Throws.
    QCoro::Task<ManagedSession> exchangeSignInCode(QString code, QUrl baseURL);
    void signOut();
    // Reports only through statusMessage.
    QCoro::Task<> revokeManagedSession(QString token);
    // Whether every meeting file was handled without a failure.
    bool preserveLocalRecoveryRecords();
    // None: keep nothing of this meeting on this computer.
    std::optional<MeetingRecord> localRecoveryRecord(const MeetingRecord& record) const;
    // "murlane", or "murlane-dev" for the development variant.
    QString callbackScheme() const;
    // Where the program hands the callback URLs that reach it, and how a
    // waiting sign-in or calendar connection is cancelled.
    WebAuthenticator& webAuthenticator();

    // Google calendars connected through the managed cloud.
    QCoro::Task<bool> connectGoogleCalendar();
    QCoro::Task<> refreshCalendarStatus();
    QCoro::Task<> disconnectCalendar(QString email);
    // Throws: a failing status arrives as requestFailed with it (409: the
    // Google connection must be renewed).
    QCoro::Task<std::optional<CloudCalendarEvent>>
    currentCalendarEvent(std::optional<CloudStorageContext> context = std::nullopt);
    // None when the cloud calendar gave no usable answer; empty when it has no events.
    QCoro::Task<std::optional<QList<UpcomingCalendarEvent>>> upcomingCalendarEvents(int days);
    static std::optional<UpcomingCalendarEvent> upcomingEvent(const QJsonObject& object);
    // An RFC 3339 date-time, with or without a fraction of a second.
    static std::optional<QDateTime> internetDateTime(const QString& text);

    // The text the user reads for any failure this object reports.
    static QString describeError(std::exception_ptr error);

Q_SIGNALS:
    void modeChanged();
    void managedEmailChanged();
    void isSigningInChanged();
    void calendarEmailsChanged();
    void isConnectingCalendarChanged();
    void statusMessageChanged();
    void libraryMeetingsChanged();
    void isLoadingLibraryChanged();
    void libraryErrorChanged();
    void storageConfigurationChanged();

private:
    QDateTime now() const;
    static QDateTime signingTime();
    UserDefaults& defaults() const;
    void setLibraryMeetings(QList<MeetingRecord> meetings);
    void setLoadingLibrary(bool value);
    void removeLibraryEntries(const QUuid& id);
    // Removes a recording file named by a record when the path policy allows it.
    void removeLocalRecording(const QString& path) const;
    // The file work of loadLocalMeetings() on a worker thread, so a refresh
    // never blocks the windows on a large meetings folder.
    QCoro::Task<QList<MeetingRecord>> loadLocalMeetingsInBackground();
    static QList<MeetingRecord> collectLocalMeetings(const LocalMeetingsStore& store, StorageMode mode,
                                                     const QString& recordingsRoot, const QDateTime& now);
    QList<MeetingRecord> withoutSignedOutMeetings(QList<MeetingRecord> meetings) const;
    QCoro::Task<HttpResponse> send(HttpRequest request);
    QCoro::Task<HttpResponse> sendSigned(R2SignedRequest request, QByteArray body = {});
    // Sends a clean-up request once and ignores how it ends.
    QCoro::Task<> sendIgnoringOutcome(std::function<R2SignedRequest()> build);

    Configuration m_configuration;
    LocalMeetingsStore m_store;

    std::optional<QString> m_managedEmail;
    bool m_isSigningIn = false;
    QStringList m_calendarEmails;
    bool m_isConnectingCalendar = false;
    std::optional<QString> m_statusMessage;
    QList<MeetingRecord> m_libraryMeetings;
    bool m_isLoadingLibrary = false;
    std::optional<QString> m_libraryError;

    std::unique_ptr<WebAuthenticator> m_ownWebAuthenticator;
};

} // namespace murlane
