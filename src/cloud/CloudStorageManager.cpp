#include "cloud/CloudStorageManager.h"

#include "cloud/CloudLogging.h"
#include "cloud/MeetingCloudFactory.h"
#include "cloud/StorageSettings.h"
#include "cloud/library/MeetingLibrary.h"
#include "cloud/managed/ManagedMeetingCloud.h"
#include "cloud/ownr2/R2ConnectionTest.h"
#include "core/AppPaths.h"
#include "core/FreedMemory.h"
#include "core/HttpClient.h"
#include "core/UserReadableError.h"
#include "model/FileSystemError.h"
#include "model/MurlaneError.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QFutureWatcher>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <coroutine>
#include <utility>

namespace murlane {

namespace {

// How long after a refresh its leftovers are freed.
constexpr std::chrono::seconds freeAfterRefresh{2};

// Resumes its coroutine once the token is cancelled: how the callers of one
// run of the recovery wait for its end.
class UntilCancelled {
public:
    explicit UntilCancelled(CancellationToken token)
        : m_token(std::move(token)) {}

    bool await_ready() const noexcept { return m_token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> waiting) {
        m_context = std::make_unique<QObject>();
        m_token.onCancelled(m_context.get(), [waiting] {
            // From the event loop, never from inside the run that ended.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() noexcept { m_context.reset(); }

private:
    CancellationToken m_token;
    std::unique_ptr<QObject> m_context;
};

// One run of the recovery, on its own: the hook is kept by the run, which
// may outlast the manager (it ends with the hook's owner).
QCoro::Task<> runRecovery(std::function<QCoro::Task<>()> recovery, CancellationToken ended) {
    try {
        co_await recovery();
    } catch (...) {
        // The recovery keeps the journal entries it could not settle for the next launch.
        qCWarning(lcCloud).noquote() << "The recovery of interrupted uploads stopped:"
                                     << userReadableText(std::current_exception());
    }
    ended.cancel();
}

QString mediaTitle(MeetingMediaKind kind) {
    return kind == MeetingMediaKind::screen ? QStringLiteral("Screen recording")
                                            : QStringLiteral("Voice recording");
}

CloudStorageManager::Configuration withDefaults(CloudStorageManager::Configuration configuration) {
    Q_ASSERT(configuration.settings && configuration.http);
    if (configuration.supportFolder.isEmpty())
        configuration.supportFolder = AppPaths::supportFolder();
    if (configuration.cachesFolder.isEmpty())
        configuration.cachesFolder = AppPaths::cachesFolder();
    if (configuration.moviesFolder.isEmpty())
        configuration.moviesFolder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!configuration.clock)
        configuration.clock = systemClock();
    if (configuration.callbackScheme.isEmpty())
        configuration.callbackScheme = AppPaths::urlScheme();
    return configuration;
}

} // namespace

CloudStorageManager::CloudStorageManager(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(withDefaults(std::move(configuration)))
    , m_ownWebAuthenticator(m_configuration.webAuthenticator ? nullptr : std::make_unique<WebAuthenticator>())
    , m_webAuthenticator(m_configuration.webAuthenticator ? m_configuration.webAuthenticator
                                                          : m_ownWebAuthenticator.get())
    , m_localLibrary(
          *m_configuration.settings,
          {m_configuration.supportFolder, m_configuration.cachesFolder, m_configuration.moviesFolder},
          m_configuration.clock)
    , m_account({m_configuration.settings, m_configuration.http, m_webAuthenticator,
                 m_configuration.callbackScheme, m_localLibrary.meetingsDirectory(), m_configuration.clock,
                 [this] { return refreshLibrary(); },
                 [this] {
                     setLibraryMeetings(loadLocalMeetings());
                     m_localLibrary.removeMediaCache();
                 }})
    , m_calendars({m_configuration.settings, m_configuration.http, m_webAuthenticator, &m_account,
                   m_configuration.callbackScheme}) {
    StorageSettings& settings = storageSettings();
    connect(&settings, &StorageSettings::modeChanged, this, &CloudStorageManager::modeChanged);
    connect(&settings, &StorageSettings::configurationChanged, this,
            &CloudStorageManager::storageConfigurationChanged);
    connect(&m_account, &ManagedAccount::emailChanged, this, &CloudStorageManager::managedEmailChanged);
    connect(&m_account, &ManagedAccount::isSigningInChanged, this, &CloudStorageManager::isSigningInChanged);
    connect(&m_account, &ManagedAccount::statusMessageChanged, this,
            &CloudStorageManager::statusMessageChanged);
    connect(&m_calendars, &CloudCalendars::emailsChanged, this, &CloudStorageManager::calendarEmailsChanged);
    connect(&m_calendars, &CloudCalendars::isConnectingChanged, this,
            &CloudStorageManager::isConnectingCalendarChanged);

    m_localLibrary.removeLegacyMediaCacheIfNeeded();
    if (m_configuration.loadsLibraryInBackground)
        loadLibraryInBackground();
    else
        m_libraryMeetings = loadLocalMeetings();

    // Started after every other step, on a later turn of the event loop; it
    // does nothing when the manager is gone by then.
    QTimer::singleShot(0, this, [self = QPointer<CloudStorageManager>(this)] {
        if (self)
            self->recoverInterruptedUploads();
    });
}

CloudStorageManager::~CloudStorageManager() = default;

// Published state

StorageMode CloudStorageManager::mode() const {
    return storageSettings().mode();
}

void CloudStorageManager::setMode(StorageMode mode) {
    storageSettings().setMode(mode);
}

void CloudStorageManager::setStatusMessage(const std::optional<QString>& message) {
    m_account.setStatusMessage(message);
}

void CloudStorageManager::setLibraryError(const std::optional<QString>& message) {
    if (m_libraryError == message)
        return;
    m_libraryError = message;
    Q_EMIT libraryErrorChanged();
}

void CloudStorageManager::setLibraryMeetings(QList<MeetingRecord> meetings) {
    // A refresh that found nothing new keeps the list already held, so those
    // who keep derived data per list (the library window's search index and
    // rows) see the very same records and need not build it again.
    if (meetings != m_libraryMeetings)
        m_libraryMeetings = std::move(meetings);
    Q_EMIT libraryMeetingsChanged();
}

void CloudStorageManager::setLoadingLibrary(bool value) {
    if (m_isLoadingLibrary == value)
        return;
    m_isLoadingLibrary = value;
    Q_EMIT isLoadingLibraryChanged();
}

// Storage mode, base URL and context

bool CloudStorageManager::isStorageConfigured() const {
    return storageSettings().isStorageConfigured();
}

bool CloudStorageManager::hasManagedSession() const {
    return storageSettings().hasManagedSession();
}

CloudStorageContext CloudStorageManager::recordingContext(std::optional<StorageMode> mode) const {
    return storageSettings().recordingContext(mode);
}

// The meetings on this computer

void CloudStorageManager::saveLocalMeeting(const MeetingRecord& record) {
    // A record taken from the list lacks its transcript: the file's goes
    // back in before anything is written over it.
    const MeetingRecord complete = m_localLibrary.whole(record);
    m_localLibrary.store().write(complete);
    upsertLibraryMeeting(MeetingLibrary::abridged(complete));
}

void CloudStorageManager::upsertLibraryMeeting(const MeetingRecord& record) {
    if (m_editsDuringRefresh) {
        m_editsDuringRefresh->removed.remove(record.id);
        m_editsDuringRefresh->saved.insert(record.id, record);
    }
    QList<MeetingRecord> meetings = m_libraryMeetings;
    const auto found = std::find_if(meetings.begin(), meetings.end(),
                                    [&](const MeetingRecord& entry) { return entry.id == record.id; });
    if (found == meetings.end())
        meetings.append(record);
    else
        *found = record;
    MeetingLibrary::sortIntoLibraryOrder(meetings);
    // The list differs from the one held in this meeting, so it is taken
    // without comparing every other record.
    m_libraryMeetings = std::move(meetings);
    Q_EMIT libraryMeetingSaved(record.id);
    Q_EMIT libraryMeetingsChanged();
}

void CloudStorageManager::removeLibraryEntries(const QUuid& id) {
    if (m_editsDuringRefresh) {
        m_editsDuringRefresh->saved.remove(id);
        m_editsDuringRefresh->removed.insert(id);
    }
    QList<MeetingRecord> meetings = m_libraryMeetings;
    if (meetings.removeIf([&](const MeetingRecord& record) { return record.id == id; }) > 0)
        setLibraryMeetings(std::move(meetings));
}

std::optional<MeetingRecord> CloudStorageManager::meeting(const QUuid& id) {
    for (const MeetingRecord& record : m_libraryMeetings) {
        if (record.id == id)
            return wholeRecord(record);
    }
    for (const MeetingRecord& record : loadLocalMeetings()) {
        if (record.id == id)
            return record;
    }
    return std::nullopt;
}

MeetingRecord CloudStorageManager::wholeRecord(const MeetingRecord& record) const {
    try {
        return m_localLibrary.whole(record);
    } catch (const FileSystemError& error) {
        // Shown without its transcript; a save of it fails the same way and
        // leaves the file alone.
        qCWarning(lcCloud).noquote() << error.message();
        return record;
    }
}

LibrarySearch::TranscriptReader CloudStorageManager::transcriptReader() const {
    return [read = storedMeetingReader()](const QUuid& id) -> std::optional<QString> {
        const std::optional<MeetingRecord> record = read(id);
        return record ? record->transcript : std::nullopt;
    };
}

CloudStorageManager::StoredMeetingReader CloudStorageManager::storedMeetingReader() const {
    const LocalMeetingsStore store = m_localLibrary.store();
    const StorageMode mode = this->mode();
    return [store, mode](const QUuid& id) -> std::optional<MeetingRecord> {
        const std::optional<QString> path = store.filePath(id);
        if (!path)
            return std::nullopt;
        return LocalMeetingsStore::readFile(*path, mode);
    };
}

QList<MeetingRecord> CloudStorageManager::loadLocalMeetings() {
    return m_localLibrary.load();
}

std::optional<MeetingRecord> CloudStorageManager::loadMeetingRecord(const QString& path) const {
    return m_localLibrary.readFile(path);
}

void CloudStorageManager::normalizeInterruptedSaves() {
    if (m_firstLoadPending) {
        m_normalizeAfterFirstLoad = true;
        return;
    }
    QList<MeetingRecord> interrupted;
    for (const MeetingRecord& record : m_libraryMeetings) {
        if (record.saveStatus == MeetingSaveStatus::processing)
            interrupted.append(record);
    }
    for (const MeetingRecord& record : std::as_const(interrupted)) {
        try {
            saveLocalMeeting(m_localLibrary.settledInterruptedSave(record));
        } catch (const FileSystemError& error) {
            // The next launch tries again; the other records go on.
            qCWarning(lcCloud).noquote() << "An interrupted save was not settled:" << error.message();
        }
    }
}

void CloudStorageManager::removeLocalFiles(const MeetingRecord& record, const LocalMeetingsStore& store,
                                           const RecordingPathPolicy& policy) {
    for (const std::optional<QString>& path : {record.localScreenPath, record.localAudioPath}) {
        if (path)
            policy.removeFile(*path);
    }
    store.remove(record.id);
}

// The library

QCoro::Task<> CloudStorageManager::loadLibraryInBackground() {
    const QPointer<CloudStorageManager> self(this);
    m_firstLoadPending = true;
    setLoadingLibrary(true);
    m_editsDuringRefresh.emplace();
    // Named before it is awaited, like every future awaited here.
    QFuture<QList<MeetingRecord>> reading = m_localLibrary.readInBackground();
    // The list comes through the event loop even when the worker has read
    // it before this line is reached: the manager is always still loading
    // when its constructor returns, and its owner connects to it after that.
    {
        QFutureWatcher<QList<MeetingRecord>> watcher;
        watcher.setFuture(reading);
        co_await qCoro(&watcher, &QFutureWatcherBase::finished);
    }
    if (!self)
        co_return;
    // Taken out of the future: a copy left there (and in the watcher that
    // waited on it, which goes later) would keep a read that the list drops
    // alive past the hand-back of freed memory below.
    QList<MeetingRecord> local = m_localLibrary.withoutSignedOutMeetings(reading.takeResult());
    // Meetings saved or settled meanwhile are taken as they are now. Named
    // before it is awaited: a temporary in a co_await would be destroyed twice.
    LibraryComposition composition = [local = std::move(local)](const LibraryEdits& edits) {
        return MeetingLibrary::inLibraryOrder(withEdits(local, edits));
    };
    QCoro::Task<> adopting = adoptRefreshedLibrary(std::move(composition));
    co_await adopting;
    if (!self)
        co_return;
    m_firstLoadPending = false;
    setLoadingLibrary(false);
    if (std::exchange(m_normalizeAfterFirstLoad, false))
        normalizeInterruptedSaves();
    if (std::exchange(m_refreshAfterFirstLoad, false))
        refreshLibrary();
}

QCoro::Task<> CloudStorageManager::refreshLibrary() {
    if (m_firstLoadPending) {
        m_refreshAfterFirstLoad = true;
        co_return;
    }
    if (m_isLoadingLibrary)
        co_return;
    setLoadingLibrary(true);
    setLibraryError(std::nullopt);
    m_editsDuringRefresh.emplace();
    // The files and the cloud may answer after the program has let the
    // manager go (a quit during a refresh); then nobody is left to show the
    // list to.
    const QPointer<CloudStorageManager> self(this);

    // Named before it is awaited, like every future awaited here.
    QFuture<QList<MeetingRecord>> reading = m_localLibrary.readInBackground();
    co_await qCoro(reading).waitForFinished();
    if (!self)
        co_return;
    // Taken out of its future, as in the first load: a refresh that finds
    // nothing new drops what it read.
    QList<MeetingRecord> local = m_localLibrary.withoutSignedOutMeetings(reading.takeResult());
    const StorageMode mode = this->mode();
    const bool askCloud = storageSettings().isStorageConfigured(mode);

    if (!askCloud) {
        LibraryComposition composition = [local = std::move(local)](const LibraryEdits& edits) {
            return MeetingLibrary::inLibraryOrder(withEdits(local, edits));
        };
        QCoro::Task<> adopting = adoptRefreshedLibrary(std::move(composition));
        co_await adopting;
        if (self)
            setLoadingLibrary(false);
        co_return;
    }

    std::exception_ptr failure;
    QList<MeetingRecord> remote;
    try {
        const std::unique_ptr<MeetingCloud> cloud = MeetingCloudFactory::fromSettings(
            storageSettings(), mode, *m_configuration.http, m_configuration.clock);
        remote = co_await cloud->list();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        setLibraryError(
            QStringLiteral("Cloud meetings could not be refreshed. Showing this computer’s meetings. ") +
            userReadableText(failure));
    // Meetings saved or deleted meanwhile are taken as they are now; a meeting
    // deleted meanwhile stays gone even when the cloud's answer still held it.
    LibraryComposition composition = [local = std::move(local), remote = std::move(remote),
                                      failed = bool(failure)](const LibraryEdits& edits) {
        const QList<MeetingRecord> edited = withEdits(local, edits);
        if (failed)
            return MeetingLibrary::inLibraryOrder(edited);
        QList<MeetingRecord> listed = remote;
        listed.removeIf([&](const MeetingRecord& record) { return edits.removed.contains(record.id); });
        return MeetingLibrary::mergeMeetings(edited, listed);
    };
    QCoro::Task<> adopting = adoptRefreshedLibrary(std::move(composition));
    co_await adopting;
    if (self)
        setLoadingLibrary(false);
}

QCoro::Task<> CloudStorageManager::adoptRefreshedLibrary(LibraryComposition compose) {
    // With ten thousand meetings, making the list, comparing it with the one
    // held and freeing the one dropped each take milliseconds: all of it runs
    // on a worker, so a refresh that ends while the user types in the library
    // costs the GUI thread nothing it would feel. An edit made while the
    // worker ran (the held list is no longer the one it compared with) sends
    // the work round again with that edit.
    const QPointer<CloudStorageManager> self(this);
    auto composition = std::make_shared<const LibraryComposition>(std::move(compose));
    std::optional<QList<MeetingRecord>> next;
    QList<MeetingRecord> compared;
    do {
        compared = m_libraryMeetings;
        // Named before it is awaited, like every future awaited here.
        QFuture<std::optional<QList<MeetingRecord>>> working =
            QtConcurrent::run([composition, edits = *m_editsDuringRefresh,
                               held = compared]() -> std::optional<QList<MeetingRecord>> {
                QList<MeetingRecord> composed = (*composition)(edits);
                // A refresh that found nothing new keeps the list already
                // held, so those who keep derived data per list (the library
                // window's search index and rows) see the very same records.
                if (composed == held)
                    return std::nullopt;
                return composed;
            });
        co_await qCoro(working).waitForFinished();
        if (!self)
            co_return;
        next = working.takeResult();
    } while (!m_libraryMeetings.isSharedWith(compared));
    m_editsDuringRefresh.reset();
    if (next)
        m_libraryMeetings = std::move(*next);
    Q_EMIT libraryMeetingsChanged();

    // What was read and what was dropped are freed on a worker too, then
    // handed back to the system: a little later, as half a million frees
    // and the hand-back hold the allocator's locks, and the user may be
    // typing in the library just as the refresh ends.
    QTimer::singleShot(freeAfterRefresh, this,
                       [composition = std::move(composition), compared = std::move(compared)]() mutable {
                           QThreadPool::globalInstance()->start([composition = std::move(composition),
                                                                 compared = std::move(compared)]() mutable {
                               compared = {};
                               composition.reset();
                               returnFreedMemory();
                           });
                       });
}

QList<MeetingRecord> CloudStorageManager::withEdits(QList<MeetingRecord> meetings,
                                                    const LibraryEdits& edits) {
    meetings.removeIf([&](const MeetingRecord& record) {
        return edits.removed.contains(record.id) || edits.saved.contains(record.id);
    });
    for (const MeetingRecord& record : edits.saved)
        meetings.append(record);
    return meetings;
}

QCoro::Task<QList<MeetingRecord>> CloudStorageManager::searchManagedMeetings(QString query) {
    if (!hasManagedSession())
        co_return QList<MeetingRecord>();
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return QList<MeetingRecord>();
    ManagedMeetingCloud cloud(storageSettings().managedBaseURL(), storageSettings().managedSessionToken(),
                              *m_configuration.http);
    co_return co_await cloud.meetings(trimmed);
}

// One meeting

QCoro::Task<MeetingRecord> CloudStorageManager::refreshManagedMeetingDetail(MeetingRecord record) {
    if (record.saveStatus != MeetingSaveStatus::saved ||
        !storageSettings().isStorageConfigured(record.storageMode))
        co_return record;
    const QPointer<CloudStorageManager> self(this);
    const std::unique_ptr<MeetingCloud> cloud = MeetingCloudFactory::fromSettings(
        storageSettings(), record.storageMode, *m_configuration.http, m_configuration.clock);
    const std::optional<MeetingRecord> converted = co_await cloud->detail(record.id);
    // Without the manager there is no library to merge the cloud copy into.
    if (!converted || !self)
        co_return record;
    const std::optional<MeetingRecord> local = meeting(converted->id);
    const MeetingRecord result = local ? MeetingLibrary::merged(*converted, *local) : *converted;
    upsertLibraryMeeting(result);
    co_return result;
}

QCoro::Task<> CloudStorageManager::deleteLibraryMeeting(MeetingRecord record) {
    const QPointer<CloudStorageManager> self(this);
    // Taken now: once the cloud copy is gone the files on this computer go
    // too, even when the manager was let go while the cloud answered, or
    // the meeting would come back on the next launch without its cloud copy.
    const LocalMeetingsStore store = m_localLibrary.store();
    const RecordingPathPolicy policy = m_localLibrary.recordingPathPolicy();
    const std::unique_ptr<MeetingCloud> cloud = MeetingCloudFactory::fromSettings(
        storageSettings(), record.storageMode, *m_configuration.http, m_configuration.clock);
    co_await cloud->remove(record);
    removeLocalFiles(record, store, policy);
    if (self)
        self->removeLibraryEntries(record.id);
}

QCoro::Task<> CloudStorageManager::discardAbandonedMeeting(QUuid id, StorageMode mode,
                                                           std::optional<CloudStorageContext> context) {
    const CloudStorageContext target = context ? *context : recordingContext(mode);
    const QPointer<CloudStorageManager> self(this);
    const LocalMeetingsStore store = m_localLibrary.store();
    const std::unique_ptr<MeetingCloud> cloud =
        MeetingCloudFactory::make(target, *m_configuration.http, m_configuration.clock);
    co_await cloud->discard(id);
    store.remove(id);
    if (self)
        self->removeLibraryEntries(id);
}

// Cloud copies

QCoro::Task<> CloudStorageManager::persistMeeting(MeetingPayload payload, MeetingPersistOptions options) {
    const CloudStorageContext target = options.context ? *options.context : recordingContext(options.mode);
    const std::unique_ptr<MeetingCloud> cloud =
        MeetingCloudFactory::make(target, *m_configuration.http, m_configuration.clock);
    co_await cloud->persist(std::move(payload), options.storesTranscript, options.hasScreenRecording,
                            options.hasAudioRecording, options.isComplete);
}

// The managed account and its calendars

QCoro::Task<> CloudStorageManager::signInWithGoogle() {
    co_await m_account.signInWithGoogle();
}

void CloudStorageManager::signOut() {
    m_account.signOut();
}

QCoro::Task<bool> CloudStorageManager::connectGoogleCalendar() {
    co_return co_await m_calendars.connectGoogleCalendar();
}

QCoro::Task<> CloudStorageManager::refreshCalendarStatus() {
    co_await m_calendars.refreshStatus();
}

QCoro::Task<> CloudStorageManager::disconnectCalendar(QString email) {
    co_await m_calendars.disconnect(std::move(email));
}

QCoro::Task<std::optional<CloudCalendarEvent>>
CloudStorageManager::currentCalendarEvent(std::optional<CloudStorageContext> context) {
    co_return co_await m_calendars.currentEvent(std::move(context));
}

QCoro::Task<std::optional<QList<UpcomingCalendarEvent>>>
CloudStorageManager::upcomingCalendarEvents(int days) {
    co_return co_await m_calendars.upcomingEvents(days);
}

// Playback links and the transport factory

QCoro::Task<QUrl> CloudStorageManager::mediaURL(MeetingRecord record, MeetingMediaKind kind,
                                                std::optional<CloudStorageContext> context) {
    const std::optional<QString>& localPath =
        kind == MeetingMediaKind::screen ? record.localScreenPath : record.localAudioPath;
    if (localPath && m_localLibrary.recordingPathPolicy().allowsExistingFile(*localPath))
        co_return QUrl::fromLocalFile(*localPath);
    const bool inCloud =
        kind == MeetingMediaKind::screen ? record.hasScreenRecording : record.hasAudioRecording;
    if (!inCloud)
        throw MurlaneError::invalidResponse(QStringLiteral("This meeting has no ") +
                                            mediaTitle(kind).toLower() + QLatin1Char('.'));
    const CloudStorageContext target = context ? *context : recordingContext(record.storageMode);
    const std::shared_ptr<MediaStreamingTransport> transport = makeStreamingTransport(target);
    const RemoteMediaAccess access = co_await transport->mediaAccess(record.id, kind, 3600);
    co_return access.url;
}

QCoro::Task<WebhookMediaURLs>
CloudStorageManager::webhookMediaURLs(MeetingRecord record, std::optional<CloudStorageContext> context) {
    // Everything of the manager is read before the first link is asked for:
    // the save that wants these links may outlive the manager.
    const RecordingPathPolicy policy = m_localLibrary.recordingPathPolicy();
    const auto localFile = [&](const std::optional<QString>& path) -> std::optional<QUrl> {
        if (path && policy.allowsExistingFile(*path))
            return QUrl::fromLocalFile(*path);
        return std::nullopt;
    };
    WebhookMediaURLs urls;
    urls.screen = localFile(record.localScreenPath);
    urls.audio = localFile(record.localAudioPath);
    const bool screenFromCloud = !urls.screen && record.hasScreenRecording;
    const bool audioFromCloud = !urls.audio && record.hasAudioRecording;
    if (!screenFromCloud && !audioFromCloud)
        co_return urls;
    const std::shared_ptr<MediaStreamingTransport> transport =
        makeStreamingTransport(context ? *context : recordingContext(record.storageMode));
    if (screenFromCloud)
        urls.screen = (co_await transport->mediaAccess(record.id, MeetingMediaKind::screen, 3600)).url;
    if (audioFromCloud)
        urls.audio = (co_await transport->mediaAccess(record.id, MeetingMediaKind::audio, 3600)).url;
    co_return urls;
}

std::shared_ptr<MediaStreamingTransport>
CloudStorageManager::makeStreamingTransport(const CloudStorageContext& context) const {
    TransportEnvironment environment;
    environment.http = m_configuration.http;
    return MeetingCloudFactory::make(context, *m_configuration.http, m_configuration.clock)
        ->streamingTransport(environment);
}

// The R2 connection test

QCoro::Task<> CloudStorageManager::testR2Connection() {
    // Returning quietly here would tell the user that R2 works when nothing
    // was tried.
    if (mode() != StorageMode::ownR2)
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Choose your own R2 bucket as the storage before testing the R2 connection."));
    const std::optional<R2RequestSigner> stored = storageSettings().r2SignerFromSettings();
    if (!stored)
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Complete all four R2 fields before testing the connection."));
    const R2RequestSigner signer = *stored;
    R2ConnectionTest test(*m_configuration.http);
    co_await test.run(signer);
}

QCoro::Task<> CloudStorageManager::recoverInterruptedUploads() {
    if (!m_configuration.interruptedUploadRecovery)
        co_return;
    if (!m_recoveryEnded || m_recoveryEnded->isCancelled()) {
        m_recoveryEnded = CancellationToken();
        runRecovery(m_configuration.interruptedUploadRecovery, *m_recoveryEnded);
    }
    co_await UntilCancelled(*m_recoveryEnded);
}

} // namespace murlane
