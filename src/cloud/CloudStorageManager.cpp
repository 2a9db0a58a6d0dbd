#include "cloud/CloudStorageManager.h"

#include "cloud/CloudMeeting.h"
#include "cloud/CryptoHelpers.h"
#include "cloud/LegacyRecordingImporter.h"
#include "cloud/ManagedCloudEndpoints.h"
#include "cloud/ManagedMediaStreamingTransport.h"
#include "cloud/MeetingFileCoder.h"
#include "cloud/MeetingLibrary.h"
#include "cloud/OwnR2MediaStreamingTransport.h"
#include "cloud/R2ListObjectsParser.h"
#include "cloud/R2MultipartUploadIDParser.h"
#include "cloud/R2ServiceError.h"
#include "cloud/StorageSettings.h"
#include "core/AppPaths.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"
#include "model/FileSystemError.h"
#include "model/HttpReplyCheck.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <chrono>

using namespace std::chrono_literals;

namespace murlane {

namespace {

const QString managedEmailKey = QStringLiteral("ManagedEmail");
const QString calendarEmailsKey = QStringLiteral("CalendarEmails");
const QString recordingsDirectoryKey = QStringLiteral("RecordingsDirectory");
const QString removedCacheKey = QStringLiteral("RemovedLegacyRemoteMediaCacheV2");

const QString safeInCloudMessage = QStringLiteral(
    "The recording is safe in cloud storage. Retry to finish transcription, retention, and meeting details.");

HttpRequest bearerRequest(QByteArray method, QUrl url, const QString& token,
                          std::chrono::milliseconds timeout) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers.append({QByteArrayLiteral("Authorization"), ManagedCloudEndpoints::bearer(token)});
    request.idleTimeout = timeout;
    return request;
}

bool isNotFound(const HttpResponse& response) {
    return response.isHttp && response.statusCode == 404;
}

HttpRequest httpRequest(const R2SignedRequest& signedRequest, QByteArray body) {
    HttpRequest request;
    request.method = signedRequest.method;
    request.url = signedRequest.url;
    request.headers = signedRequest.headers;
    request.idleTimeout = signedRequest.timeout;
    request.body = std::move(body);
    return request;
}

QString meetingPrefix(const QUuid& id) {
    const QString lowerId = MeetingFileCoder::lowerCaseId(id);
    if (lowerId.isEmpty())
        throw MurlaneError::invalidConfiguration(QStringLiteral("This meeting has no valid id."));
    return QStringLiteral("meetings/") + lowerId;
}

// How far the R2 connection test got, which decides what it cleans up.
enum class R2TestStep { create, part, complete, readBack };

QString mediaTitle(MeetingMediaKind kind) {
    return kind == MeetingMediaKind::screen ? QStringLiteral("Screen recording")
                                            : QStringLiteral("Voice recording");
}

} // namespace

CloudStorageManager::CloudStorageManager(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_store(QString()) {
    Q_ASSERT(m_configuration.settings && m_configuration.http);
    if (m_configuration.supportFolder.isEmpty())
        m_configuration.supportFolder = AppPaths::supportFolder();
    if (m_configuration.cachesFolder.isEmpty())
        m_configuration.cachesFolder = AppPaths::cachesFolder();
    if (m_configuration.moviesFolder.isEmpty())
        m_configuration.moviesFolder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    m_store = LocalMeetingsStore(QDir(m_configuration.supportFolder).filePath(QStringLiteral("Meetings")));

    m_managedEmail = defaults().stringValue(managedEmailKey);
    m_calendarEmails = defaults().stringListValue(calendarEmailsKey).value_or(QStringList());

    StorageSettings& settings = storageSettings();
    connect(&settings, &StorageSettings::modeChanged, this, &CloudStorageManager::modeChanged);
    connect(&settings, &StorageSettings::configurationChanged, this,
            &CloudStorageManager::storageConfigurationChanged);

    removeLegacyMediaCacheIfNeeded();
    m_libraryMeetings = loadLocalMeetings();

    // Started after every other step, on a later turn of the event loop; it
    // does nothing when the manager is gone by then.
    QTimer::singleShot(0, this, [self = QPointer<CloudStorageManager>(this)] {
        if (self)
            self->recoverInterruptedUploads();
    });
}

CloudStorageManager::~CloudStorageManager() = default;

QDateTime CloudStorageManager::now() const {
    return m_configuration.clock ? m_configuration.clock() : QDateTime::currentDateTimeUtc();
}

QDateTime CloudStorageManager::signingTime() {
    // R2 refuses a signature whose time is far from its own, so requests are
    // signed with the system clock even where stored times come from the
    // injected one.
    return QDateTime::currentDateTimeUtc();
}

UserDefaults& CloudStorageManager::defaults() const {
    return storageSettings().defaults();
}

// Published state

StorageMode CloudStorageManager::mode() const {
    return storageSettings().mode();
}

void CloudStorageManager::setMode(StorageMode mode) {
    storageSettings().setMode(mode);
}

void CloudStorageManager::setManagedEmail(const std::optional<QString>& email) {
    if (m_managedEmail == email)
        return;
    m_managedEmail = email;
    Q_EMIT managedEmailChanged();
}

void CloudStorageManager::setSigningIn(bool value) {
    if (m_isSigningIn == value)
        return;
    m_isSigningIn = value;
    Q_EMIT isSigningInChanged();
}

void CloudStorageManager::setCalendarEmails(const QStringList& emails) {
    if (m_calendarEmails == emails)
        return;
    m_calendarEmails = emails;
    Q_EMIT calendarEmailsChanged();
}

void CloudStorageManager::setConnectingCalendar(bool value) {
    if (m_isConnectingCalendar == value)
        return;
    m_isConnectingCalendar = value;
    Q_EMIT isConnectingCalendarChanged();
}

void CloudStorageManager::setStatusMessage(const std::optional<QString>& message) {
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged();
}

void CloudStorageManager::setLibraryError(const std::optional<QString>& message) {
    if (m_libraryError == message)
        return;
    m_libraryError = message;
    Q_EMIT libraryErrorChanged();
}

void CloudStorageManager::setLibraryMeetings(QList<MeetingRecord> meetings) {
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

QString CloudStorageManager::managedAPIBaseURLString() const {
    return storageSettings().managedAPIBaseURLString();
}

QUrl CloudStorageManager::managedBaseURL() const {
    return storageSettings().managedBaseURL();
}

bool CloudStorageManager::isStorageConfigured() const {
    return storageSettings().isStorageConfigured();
}

bool CloudStorageManager::hasManagedSession() const {
    return storageSettings().hasManagedSession();
}

std::optional<R2RequestSigner> CloudStorageManager::r2SignerFromSettings() const {
    return storageSettings().r2SignerFromSettings();
}

CloudStorageContext CloudStorageManager::recordingContext(std::optional<StorageMode> mode) const {
    return storageSettings().recordingContext(mode);
}

// The meetings store

QString CloudStorageManager::meetingsDirectory() const {
    return m_store.directory();
}

QString CloudStorageManager::recordingsDirectory() const {
    if (const std::optional<QString> stored = defaults().stringValue(recordingsDirectoryKey))
        return *stored;
    return QDir(m_configuration.moviesFolder).filePath(QStringLiteral("Murlane"));
}

RecordingPathPolicy CloudStorageManager::recordingPathPolicy() const {
    // Recordings live in the recordings folder only. The program's own
    // folders hold the meeting files, the upload journal, the instance lock
    // and the settings: a record naming one of those must not get it read out
    // or deleted, even when the user's recordings folder encloses them.
    return RecordingPathPolicy({recordingsDirectory()},
                               {m_configuration.supportFolder, m_configuration.cachesFolder,
                                AppPaths::configFolder(), defaults().filePath()});
}

void CloudStorageManager::saveLocalMeeting(const MeetingRecord& record) {
    m_store.write(record);
    upsertLibraryMeeting(record);
}

void CloudStorageManager::upsertLibraryMeeting(const MeetingRecord& record) {
    QList<MeetingRecord> meetings = m_libraryMeetings;
    const auto found = std::find_if(meetings.begin(), meetings.end(),
                                    [&](const MeetingRecord& entry) { return entry.id == record.id; });
    if (found == meetings.end())
        meetings.append(record);
    else
        *found = record;
    MeetingLibrary::sortIntoLibraryOrder(meetings);
    setLibraryMeetings(std::move(meetings));
}

std::optional<MeetingRecord> CloudStorageManager::meeting(const QUuid& id) {
    for (const MeetingRecord& record : m_libraryMeetings) {
        if (record.id == id)
            return record;
    }
    for (const MeetingRecord& record : loadLocalMeetings()) {
        if (record.id == id)
            return record;
    }
    return std::nullopt;
}

QList<MeetingRecord> CloudStorageManager::loadLocalMeetings() {
    return withoutSignedOutMeetings(collectLocalMeetings(m_store, mode(), recordingsDirectory(), now()));
}

QCoro::Task<QList<MeetingRecord>> CloudStorageManager::loadLocalMeetingsInBackground() {
    const LocalMeetingsStore store = m_store;
    const StorageMode mode = this->mode();
    const QString root = recordingsDirectory();
    const QDateTime time = now();
    // Named before it is awaited: GCC 12 destroys a lambda's captures twice
    // when the lambda is a temporary of the awaited expression.
    QFuture<QList<MeetingRecord>> loading =
        QtConcurrent::run([=] { return collectLocalMeetings(store, mode, root, time); });
    QList<MeetingRecord> meetings = co_await loading;
    co_return withoutSignedOutMeetings(std::move(meetings));
}

QList<MeetingRecord> CloudStorageManager::collectLocalMeetings(const LocalMeetingsStore& store,
                                                               StorageMode mode,
                                                               const QString& recordingsRoot,
                                                               const QDateTime& now) {
    QList<MeetingRecord> meetings = store.readAll(mode);

    QSet<QString> screenPaths;
    QSet<QUuid> ids;
    for (const MeetingRecord& record : std::as_const(meetings)) {
        if (record.localScreenPath)
            screenPaths.insert(*record.localScreenPath);
        ids.insert(record.id);
    }

    QList<MeetingRecord> imported;
    for (const MeetingRecord& legacy : LegacyRecordingImporter::importRecordings(recordingsRoot, now)) {
        if ((legacy.localScreenPath && screenPaths.contains(*legacy.localScreenPath)) ||
            ids.contains(legacy.id))
            continue;
        ids.insert(legacy.id);
        meetings.append(legacy);
        imported.append(legacy);
    }
    for (const MeetingRecord& record : std::as_const(imported)) {
        try {
            store.write(record);
        } catch (const FileSystemError&) {
            // It stays in the list without a file and is imported again next time.
        }
    }
    return meetings;
}

QList<MeetingRecord> CloudStorageManager::withoutSignedOutMeetings(QList<MeetingRecord> meetings) const {
    // Meetings of the managed cloud stay hidden (their files stay) until an
    // account is signed in again.
    if (storageSettings().managedSessionToken().isEmpty()) {
        meetings.removeIf(
            [](const MeetingRecord& record) { return record.storageMode == StorageMode::managed; });
    }
    MeetingLibrary::sortIntoLibraryOrder(meetings);
    return meetings;
}

std::optional<MeetingRecord> CloudStorageManager::loadMeetingRecord(const QString& path) const {
    return LocalMeetingsStore::readFile(path, mode());
}

QList<MeetingRecord> CloudStorageManager::importLegacyRecordings() const {
    return LegacyRecordingImporter::importRecordings(recordingsDirectory(), now());
}

QUuid CloudStorageManager::stableUUID(const QString& text) {
    return LegacyRecordingImporter::stableUUID(text);
}

QString CloudStorageManager::legacyTranscriptPath(const QString& recordingPath) {
    return LegacyRecordingImporter::legacyTranscriptPath(recordingPath);
}

void CloudStorageManager::removeLegacyMediaCacheIfNeeded() {
    if (defaults().boolValue(removedCacheKey).value_or(false))
        return;
    QDir(QDir(m_configuration.cachesFolder).filePath(QStringLiteral("Media"))).removeRecursively();
    defaults().setBool(removedCacheKey, true);
}

void CloudStorageManager::removeLocalRecording(const QString& path) const {
    if (path.isEmpty() || !recordingPathPolicy().allows(path))
        return;
    QFile::remove(path);
}

void CloudStorageManager::normalizeInterruptedSaves() {
    QList<MeetingRecord> interrupted;
    for (const MeetingRecord& record : m_libraryMeetings) {
        if (record.saveStatus == MeetingSaveStatus::processing)
            interrupted.append(record);
    }
    const RecordingPathPolicy policy = recordingPathPolicy();
    for (MeetingRecord record : interrupted) {
        const bool inCloud = record.hasScreenRecording || record.hasAudioRecording;
        if (record.saveStage == MeetingSaveStage::cleaningUp && !inCloud) {
            std::optional<QString> transcriptPath;
            if (record.localScreenPath) {
                transcriptPath = legacyTranscriptPath(*record.localScreenPath);
                if (!record.preferences.keepScreenRecording) {
                    removeLocalRecording(*record.localScreenPath);
                    record.localScreenPath.reset();
                }
            }
            if (!record.preferences.keepAudioRecording && record.localAudioPath) {
                removeLocalRecording(*record.localAudioPath);
                record.localAudioPath.reset();
            }
            if (!record.preferences.storeTranscriptInCloud) {
                record.transcript.reset();
                if (transcriptPath)
                    removeLocalRecording(*transcriptPath);
            }
            record.saveStatus = MeetingSaveStatus::saved;
            record.saveStage = MeetingSaveStage::complete;
            record.errorMessage.reset();
        } else if (record.saveStage == MeetingSaveStage::deliveringWebhook) {
            record.saveStatus = MeetingSaveStatus::saved;
            record.saveStage = MeetingSaveStage::complete;
            record.errorMessage.reset();
            record.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
            record.webhookErrorMessage = QStringLiteral(
                "Delivery was interrupted. Retry to confirm the external webhook received this meeting.");
        } else if (inCloud) {
            record.saveStatus = MeetingSaveStatus::failed;
            record.errorMessage = safeInCloudMessage;
        } else if (record.localScreenPath && policy.allowsExistingFile(*record.localScreenPath)) {
            record.saveStatus = MeetingSaveStatus::failed;
            record.errorMessage = QStringLiteral(
                "Saving was interrupted. Retry to finish this meeting from its local recovery files.");
        } else {
            record.saveStatus = MeetingSaveStatus::failed;
            record.errorMessage = QStringLiteral("Cloud streaming stopped before a playable recording was "
                                                 "finalized. No local recording was created.");
        }
        record.updatedAt = now();
        try {
            saveLocalMeeting(record);
        } catch (const FileSystemError&) {
            // The next launch tries again; the other records go on.
        }
    }
}

void CloudStorageManager::removeLibraryEntries(const QUuid& id) {
    QList<MeetingRecord> meetings = m_libraryMeetings;
    if (meetings.removeIf([&](const MeetingRecord& record) { return record.id == id; }) > 0)
        setLibraryMeetings(std::move(meetings));
}

// The library

QList<MeetingRecord> CloudStorageManager::mergeMeetings(const QList<MeetingRecord>& local,
                                                        const QList<MeetingRecord>& remote) {
    return MeetingLibrary::mergeMeetings(local, remote);
}

MeetingRecord CloudStorageManager::merged(const MeetingRecord& remote, const MeetingRecord& local) {
    return MeetingLibrary::merged(remote, local);
}

QCoro::Task<HttpResponse> CloudStorageManager::send(HttpRequest request) {
    co_return co_await m_configuration.http->send(std::move(request));
}

QCoro::Task<HttpResponse> CloudStorageManager::sendSigned(R2SignedRequest request, QByteArray body) {
    co_return co_await send(httpRequest(request, std::move(body)));
}

QCoro::Task<> CloudStorageManager::sendIgnoringOutcome(std::function<R2SignedRequest()> build) {
    std::optional<R2SignedRequest> request;
    try {
        request = build();
    } catch (...) {
        co_return; // a clean-up that cannot be signed is skipped
    }
    try {
        co_await sendSigned(*request);
    } catch (...) {
        // The error that caused the clean-up is the one to report.
    }
}

QCoro::Task<> CloudStorageManager::refreshLibrary() {
    if (m_isLoadingLibrary)
        co_return;
    setLoadingLibrary(true);
    setLibraryError(std::nullopt);

    const QList<MeetingRecord> local = co_await loadLocalMeetingsInBackground();
    const StorageMode mode = this->mode();
    const bool askCloud = storageSettings().isStorageConfigured(mode);

    if (!askCloud) {
        setLibraryMeetings(MeetingLibrary::inLibraryOrder(local));
        setLoadingLibrary(false);
        co_return;
    }

    std::exception_ptr failure;
    QList<MeetingRecord> remote;
    try {
        if (mode == StorageMode::ownR2)
            remote = co_await loadOwnR2Library();
        else
            remote = co_await fetchManagedMeetings(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        setLibraryMeetings(MeetingLibrary::inLibraryOrder(local));
        setLibraryError(
            QStringLiteral("Cloud meetings could not be refreshed. Showing this Mac’s meetings. ") +
            describeError(failure));
    } else {
        setLibraryMeetings(MeetingLibrary::mergeMeetings(local, remote));
    }
    setLoadingLibrary(false);
}

QCoro::Task<QList<MeetingRecord>> CloudStorageManager::fetchManagedMeetings(std::optional<QString> query) {
    const QUrl base = managedBaseURL();
    const QString token = storageSettings().managedSessionToken();
    if (token.isEmpty())
        throw MurlaneError::invalidConfiguration(QStringLiteral("Sign in again to refresh cloud meetings."));

    QList<MeetingRecord> result;
    qint64 offset = 0;
    for (;;) {
        const QUrl url = ManagedCloudEndpoints::meetingsPage(base, offset, query);
        if (!url.isValid())
            throw MurlaneError::invalidConfiguration(QStringLiteral("The cloud meeting URL is invalid."));
        const HttpResponse response = co_await send(bearerRequest("GET", url, token, 30s));
        validateHTTPResponse(response, response.body);
        const CloudMeetingsEnvelope page =
            CloudMeetingsEnvelope::fromJson(json::objectFromBytes(response.body));
        for (const CloudMeeting& meeting : page.meetings)
            result.append(meeting.meetingRecord(StorageMode::managed));
        if (!page.nextOffset)
            co_return result;
        // A server that hands out the same page again would keep the library
        // loading forever.
        if (*page.nextOffset <= offset)
            throw MurlaneError::invalidResponse(
                QStringLiteral("Murlane Cloud returned a meeting list page that does not move forward."));
        offset = *page.nextOffset;
    }
}

QCoro::Task<QList<MeetingRecord>> CloudStorageManager::searchManagedMeetings(QString query) {
    if (!hasManagedSession())
        co_return QList<MeetingRecord>();
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return QList<MeetingRecord>();
    co_return co_await fetchManagedMeetings(trimmed);
}

// One meeting

QCoro::Task<MeetingRecord> CloudStorageManager::refreshManagedMeetingDetail(MeetingRecord record) {
    const QString token = storageSettings().managedSessionToken();
    if (record.storageMode != StorageMode::managed || record.saveStatus != MeetingSaveStatus::saved ||
        token.isEmpty())
        co_return record;
    const QUrl base = managedBaseURL();
    const std::optional<QUrl> url = ManagedCloudEndpoints::meeting(base, record.id);
    if (!url)
        throw MurlaneError::invalidConfiguration(QStringLiteral("This meeting has no valid id."));

    const HttpResponse response = co_await send(bearerRequest("GET", *url, token, 30s));
    if (isNotFound(response))
        co_return record;
    validateHTTPResponse(response, response.body);
    const CloudMeetingDetailEnvelope envelope =
        CloudMeetingDetailEnvelope::fromJson(json::objectFromBytes(response.body));
    // Merging another meeting's copy into this one would show (and later
    // save) the wrong meeting under this id.
    if (envelope.meeting.id != record.id)
        throw MurlaneError::invalidResponse(
            QStringLiteral("Murlane Cloud returned a different meeting than the one requested."));

    const MeetingRecord converted = envelope.meeting.meetingRecord(StorageMode::managed);
    const std::optional<MeetingRecord> local = meeting(converted.id);
    const MeetingRecord result = local ? merged(converted, *local) : converted;
    upsertLibraryMeeting(result);
    co_return result;
}

QCoro::Task<> CloudStorageManager::deleteLibraryMeeting(MeetingRecord record) {
    if (record.storageMode == StorageMode::ownR2) {
        const bool holdsRecordings = record.hasScreenRecording || record.hasAudioRecording;
        std::exception_ptr failure;
        try {
            const CloudStorageContext context = recordingContext(StorageMode::ownR2);
            if (!context.r2Signer)
                throw MurlaneError::invalidConfiguration(
                    QStringLiteral("The R2 recording context is unavailable."));
            const QString prefix = meetingPrefix(record.id);
            for (const char* suffix : {"/recording.mp4", "/audio.m4a", "/transcript.txt", "/meeting.json"}) {
                const HttpResponse response = co_await sendSigned(
                    context.r2Signer->request("DELETE", prefix + QLatin1StringView(suffix), signingTime()));
                validateHTTPResponse(response, response.body);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure && holdsRecordings)
            std::rethrow_exception(failure);
    } else {
        const CloudStorageContext context = recordingContext(StorageMode::managed);
        if (!context.managedBaseURL || !context.managedToken || context.managedToken->isEmpty())
            throw MurlaneError::invalidConfiguration(
                QStringLiteral("Sign in to Murlane Cloud before deleting this meeting."));
        const std::optional<QUrl> url = ManagedCloudEndpoints::meeting(*context.managedBaseURL, record.id);
        if (!url)
            throw MurlaneError::invalidConfiguration(QStringLiteral("This meeting has no valid id."));
        const HttpResponse response =
            co_await send(bearerRequest("DELETE", *url, *context.managedToken, 45s));
        // A cloud copy that is already gone is what the delete wants.
        if (!isNotFound(response))
            validateHTTPResponse(response, response.body);
    }

    if (record.localScreenPath)
        removeLocalRecording(*record.localScreenPath);
    if (record.localAudioPath)
        removeLocalRecording(*record.localAudioPath);
    m_store.remove(record.id);
    removeLibraryEntries(record.id);
}

QCoro::Task<> CloudStorageManager::discardAbandonedMeeting(QUuid id, StorageMode mode,
                                                           std::optional<CloudStorageContext> context) {
    const CloudStorageContext target = context ? *context : recordingContext(mode);
    if (target.mode == StorageMode::managed) {
        if (!target.managedBaseURL || !target.managedToken || target.managedToken->isEmpty())
            throw MurlaneError::invalidConfiguration(QStringLiteral(
                "Your Murlane Cloud session expired before the empty recording could be cleaned up."));
        const std::optional<QUrl> url = ManagedCloudEndpoints::meeting(*target.managedBaseURL, id);
        if (!url)
            throw MurlaneError::invalidConfiguration(QStringLiteral("This meeting has no valid id."));
        const HttpResponse response = co_await send(bearerRequest("DELETE", *url, *target.managedToken, 30s));
        // The cloud never got the record, or it is gone already: nothing to discard there.
        if (!isNotFound(response))
            validateHTTPResponse(response, response.body);
    }
    m_store.remove(id);
    removeLibraryEntries(id);
}

// Cloud copies

QCoro::Task<> CloudStorageManager::persistMeeting(MeetingPayload payload, bool storesTranscript,
                                                  bool hasScreenRecording, bool hasAudioRecording,
                                                  bool isComplete, std::optional<StorageMode> mode,
                                                  std::optional<CloudStorageContext> context) {
    const CloudStorageContext target = context ? *context : recordingContext(mode);
    if (target.mode == StorageMode::managed) {
        if (!target.managedBaseURL || !target.managedToken || target.managedToken->isEmpty())
            throw MurlaneError::invalidConfiguration(
                QStringLiteral("Sign in with Google before storing transcripts in the cloud."));
        const std::optional<QUrl> url = ManagedCloudEndpoints::meeting(*target.managedBaseURL, payload.id);
        if (!url)
            throw MurlaneError::invalidConfiguration(QStringLiteral("This meeting has no valid id."));
        if (!storesTranscript)
            payload.transcript.clear();
        HttpRequest request = bearerRequest("PUT", *url, *target.managedToken, 45s);
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        request.body = MeetingFileCoder::encode(payload);
        const HttpResponse response = co_await send(std::move(request));
        validateHTTPResponse(response, response.body);
        co_return;
    }

    payload.transcript.clear();
    if (!target.r2Signer)
        throw MurlaneError::invalidConfiguration(QStringLiteral("The R2 recording context is unavailable."));
    const R2RequestSigner signer = *target.r2Signer;
    const QString prefix = meetingPrefix(payload.id);

    std::optional<OwnR2MeetingManifest> stored;
    try {
        stored = co_await fetchOwnR2Manifest(payload.id, signer);
    } catch (...) {
        // Missing, unreachable or unreadable: the manifest is written from scratch.
    }

    QList<OwnR2MediaObject> media;
    if (stored) {
        for (const OwnR2MediaObject& entry : std::as_const(stored->media)) {
            if ((entry.kind == QLatin1StringView("screen") && hasScreenRecording) ||
                (entry.kind == QLatin1StringView("audio") && hasAudioRecording))
                media.append(entry);
        }
    }
    const auto holds = [&](QLatin1StringView kind) {
        return std::any_of(media.cbegin(), media.cend(),
                           [&](const OwnR2MediaObject& entry) { return entry.kind == kind; });
    };
    if (hasScreenRecording && !holds(QLatin1StringView("screen")))
        media.append(OwnR2MediaObject{QStringLiteral("screen"), prefix + QStringLiteral("/recording.mp4"),
                                      QStringLiteral("video/mp4"), std::nullopt, std::nullopt});
    if (hasAudioRecording && !holds(QLatin1StringView("audio")))
        media.append(OwnR2MediaObject{QStringLiteral("audio"), prefix + QStringLiteral("/audio.m4a"),
                                      QStringLiteral("audio/mp4"), std::nullopt, std::nullopt});

    OwnR2MeetingManifest manifest;
    manifest.schemaVersion = 2;
    manifest.payload = payload;
    manifest.hasScreenRecording = hasScreenRecording;
    manifest.hasAudioRecording = hasAudioRecording;
    manifest.storesTranscript = false;
    manifest.isComplete = isComplete;
    manifest.updatedAt = now();
    manifest.media = media;
    const QByteArray document = MeetingFileCoder::encode(manifest.toJson());

    R2SignedRequest request =
        signer.putRequest(prefix + QStringLiteral("/meeting.json"), QStringLiteral("application/json"),
                          sha256Hex(document), signingTime());
    request.timeout = 60s;
    const HttpResponse response = co_await sendSigned(std::move(request), document);
    validateHTTPResponse(response, response.body);
}

// The library in the user's own bucket

QCoro::Task<QList<MeetingRecord>> CloudStorageManager::loadOwnR2Library() {
    const R2RequestSigner signer = recordingContext(StorageMode::ownR2).r2Signer.value();
    const QString prefix = QStringLiteral("meetings/");
    QStringList manifestKeys;
    QSet<QString> seenTokens;
    std::optional<QString> token;
    for (;;) {
        const HttpResponse response =
            co_await sendSigned(signer.listObjectsRequest(prefix, token, signingTime()));
        validateHTTPResponse(response, response.body);
        R2ListObjectsParser page;
        page.parse(response.body);
        for (const QString& key : std::as_const(page.keys)) {
            if (key.endsWith(QLatin1StringView("/meeting.json")))
                manifestKeys.append(key);
        }
        if (!page.isTruncated)
            break;
        if (!page.nextContinuationToken)
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 truncated the meeting list without a continuation token."));
        if (seenTokens.contains(*page.nextContinuationToken))
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 repeated a continuation token while listing meetings."));
        seenTokens.insert(*page.nextContinuationToken);
        token = page.nextContinuationToken;
    }

    QList<MeetingRecord> records;
    for (const QString& key : std::as_const(manifestKeys)) {
        try {
            const HttpResponse response = co_await sendSigned(signer.request("GET", key, signingTime()));
            validateHTTPResponse(response, response.body);
            records.append(OwnR2MeetingManifest::fromDocument(response.body).meetingRecord());
        } catch (...) {
            // A manifest that is missing or unreadable leaves its meeting out.
        }
    }
    MeetingLibrary::sortIntoLibraryOrder(records);
    co_return records;
}

QCoro::Task<OwnR2MeetingManifest> CloudStorageManager::fetchOwnR2Manifest(QUuid meetingID,
                                                                          R2RequestSigner signer) {
    const QString key = meetingPrefix(meetingID) + QStringLiteral("/meeting.json");
    const HttpResponse response = co_await sendSigned(signer.request("GET", key, signingTime()));
    validateHTTPResponse(response, response.body);
    co_return OwnR2MeetingManifest::fromDocument(response.body);
}

// Playback links and the transport factory

QCoro::Task<QUrl> CloudStorageManager::mediaURL(MeetingRecord record, MeetingMediaKind kind,
                                                std::optional<CloudStorageContext> context) {
    const std::optional<QString>& localPath =
        kind == MeetingMediaKind::screen ? record.localScreenPath : record.localAudioPath;
    if (localPath && recordingPathPolicy().allowsExistingFile(*localPath))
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
    const RecordingPathPolicy policy = recordingPathPolicy();
    WebhookMediaURLs urls;
    if (record.hasScreenRecording)
        urls.screen = co_await mediaURL(record, MeetingMediaKind::screen, context);
    else if (record.localScreenPath && policy.allowsExistingFile(*record.localScreenPath))
        urls.screen = QUrl::fromLocalFile(*record.localScreenPath);
    if (record.hasAudioRecording)
        urls.audio = co_await mediaURL(record, MeetingMediaKind::audio, context);
    else if (record.localAudioPath && policy.allowsExistingFile(*record.localAudioPath))
        urls.audio = QUrl::fromLocalFile(*record.localAudioPath);
    co_return urls;
}

std::shared_ptr<MediaStreamingTransport>
CloudStorageManager::makeStreamingTransport(const CloudStorageContext& context) const {
    TransportEnvironment environment;
    environment.http = m_configuration.http;
    if (context.mode == StorageMode::ownR2) {
        if (!context.r2Signer)
            throw MurlaneError::invalidConfiguration(
                QStringLiteral("The R2 recording context is unavailable."));
        return std::make_shared<OwnR2MediaStreamingTransport>(*context.r2Signer, environment);
    }
    if (!context.managedBaseURL || !context.managedToken || context.managedToken->isEmpty())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Your Murlane Cloud session expired. Sign in again."));
    return std::make_shared<ManagedMediaStreamingTransport>(*context.managedBaseURL, *context.managedToken,
                                                            environment);
}

// The R2 connection test

std::exception_ptr CloudStorageManager::r2EndpointError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& transportError) {
        if (transportError.failure() == TransportFailure::tlsFailure)
            return std::make_exception_ptr(MurlaneError::invalidConfiguration(
                QStringLiteral("Couldn't open a secure connection to your R2 endpoint. Double-check the "
                               "Account ID — it's the "
                               "32-character ID shown on the Cloudflare R2 overview page, not the Access Key "
                               "ID or a token ID. "
                               "If it's correct, a VPN or proxy may be intercepting TLS.")));
        if (transportError.failure() == TransportFailure::hostNotFound)
            return std::make_exception_ptr(MurlaneError::invalidConfiguration(QStringLiteral(
                "Couldn't resolve your R2 endpoint. Check the Account ID and your network connection.")));
    } catch (...) {
    }
    return error;
}

QCoro::Task<> CloudStorageManager::testR2Connection() {
    // Returning quietly here would tell the user that R2 works when nothing
    // was tried.
    if (mode() != StorageMode::ownR2)
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Choose your own R2 bucket as the storage before testing the R2 connection."));
    const std::optional<R2RequestSigner> stored = r2SignerFromSettings();
    if (!stored)
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Complete all four R2 fields before testing the connection."));
    const R2RequestSigner signer = *stored;
    const QString key = QStringLiteral("_murlane/connection-tests/") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + QStringLiteral(".txt");
    const QByteArray payload("Murlane multipart connection test");

    R2TestStep step = R2TestStep::create;
    QString uploadID;
    std::exception_ptr failure;
    try {
        // Query lists are built before each co_await: GCC 12 miscompiles an
        // initializer list inside an awaited expression.
        const QueryItems createQuery{{QStringLiteral("uploads"), QString()}};
        const HttpResponse created = co_await sendSigned(signer.request(
            "POST", key, createQuery, QStringLiteral("text/plain"), emptyPayloadHash(), signingTime()));
        validateHTTPResponse(created, created.body);
        R2MultipartUploadIDParser uploadParser;
        runXMLParser(created.body, uploadParser);
        if (!uploadParser.uploadID || uploadParser.uploadID->isEmpty())
            throw MurlaneError::invalidResponse(QStringLiteral("R2 did not return a multipart upload ID."));
        uploadID = *uploadParser.uploadID;

        step = R2TestStep::part;
        const QueryItems partQuery{{QStringLiteral("partNumber"), QStringLiteral("1")},
                                   {QStringLiteral("uploadId"), uploadID}};
        const HttpResponse part = co_await sendSigned(
            signer.request("PUT", key, partQuery, QStringLiteral("application/octet-stream"),
                           sha256Hex(payload), signingTime()),
            payload);
        validateHTTPResponse(part, part.body);
        const QByteArray etag = part.isHttp ? part.header("ETag") : QByteArray();
        if (etag.isEmpty())
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 did not return an ETag for the multipart connection test."));

        step = R2TestStep::complete;
        MediaUploadedPart receipt;
        receipt.partNumber = 1;
        receipt.etag = QString::fromUtf8(etag);
        const QByteArray completion = OwnR2MediaStreamingTransport::completionXML({receipt});
        const QueryItems completeQuery{{QStringLiteral("uploadId"), uploadID}};
        const HttpResponse completed =
            co_await sendSigned(signer.request("POST", key, completeQuery, QStringLiteral("application/xml"),
                                               sha256Hex(completion), signingTime()),
                                completion);
        validateHTTPResponse(completed, completed.body);
        R2ServiceError::rejectErrorDocument(completed);

        step = R2TestStep::readBack;
        const HttpResponse readBack = co_await sendSigned(signer.request("GET", key, signingTime()));
        validateHTTPResponse(readBack, readBack.body);
        if (readBack.body != payload)
            throw MurlaneError::invalidResponse(
                QStringLiteral("R2 returned different bytes after completing the multipart test."));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (step == R2TestStep::part || step == R2TestStep::complete) {
            const QueryItems abortQuery{{QStringLiteral("uploadId"), uploadID}};
            std::function<R2SignedRequest()> abort = [&] {
                return signer.request("DELETE", key, abortQuery, std::nullopt, emptyPayloadHash(),
                                      signingTime());
            };
            co_await sendIgnoringOutcome(std::move(abort));
        } else if (step == R2TestStep::readBack) {
            std::function<R2SignedRequest()> remove = [&] {
                return signer.request("DELETE", key, signingTime());
            };
            co_await sendIgnoringOutcome(std::move(remove));
        }
        std::rethrow_exception(r2EndpointError(failure));
    }

    const HttpResponse deleted = co_await sendSigned(signer.request("DELETE", key, signingTime()));
    validateHTTPResponse(deleted, deleted.body);
}

QCoro::Task<> CloudStorageManager::recoverInterruptedUploads() {
    if (!m_configuration.interruptedUploadRecovery)
        co_return;
    try {
        co_await m_configuration.interruptedUploadRecovery();
    } catch (...) {
        // The recovery keeps the journal entries it could not settle for the next launch.
    }
}

QString CloudStorageManager::describeError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const MurlaneError& murlaneError) {
        return murlaneError.errorDescription();
    } catch (const TransportError& transportError) {
        return transportError.message();
    } catch (const JsonDecodeError&) {
        return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
    } catch (const FileSystemError& fileError) {
        return fileError.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

} // namespace murlane
