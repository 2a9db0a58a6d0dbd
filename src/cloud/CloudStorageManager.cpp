#include "cloud/CloudStorageManager.h"

#include "cloud/CloudMeeting.h"
#include "cloud/FileSystemError.h"
#include "cloud/LegacyRecordingImporter.h"
#include "cloud/ManagedCloudEndpoints.h"
#include "cloud/MeetingFileCoder.h"
#include "cloud/MeetingLibrary.h"
#include "model/AppPaths.h"
#include "model/HttpClient.h"
#include "model/HttpReplyCheck.h"
#include "model/JsonCoding.h"
#include "model/KeychainStore.h"
#include "model/MurlaneError.h"
#include "model/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace murlane {

namespace {

const QString sessionTokenAccount = QStringLiteral("managed-session-token");
const QString r2AccessKeyAccount = QStringLiteral("r2-access-key-id");
const QString r2SecretKeyAccount = QStringLiteral("r2-secret-access-key");

const QString storageModeKey = QStringLiteral("StorageMode");
const QString managedEmailKey = QStringLiteral("ManagedEmail");
const QString calendarEmailsKey = QStringLiteral("CalendarEmails");
const QString managedBaseURLKey = QStringLiteral("ManagedAPIBaseURL");
const QString r2AccountKey = QStringLiteral("R2AccountID");
const QString r2BucketKey = QStringLiteral("R2Bucket");
const QString recordingsDirectoryKey = QStringLiteral("RecordingsDirectory");
const QString removedCacheKey = QStringLiteral("RemovedLegacyRemoteMediaCacheV2");

const QString safeInCloudMessage = QStringLiteral(
    "The recording is safe in cloud storage. Retry to finish transcription, retention, and meeting details.");

QString invalidBaseURLMessage() {
    return QStringLiteral("Enter a valid HTTPS Murlane Cloud API URL.");
}

QString incompleteR2Message() {
    return QStringLiteral("Complete the R2 account, bucket, access key, and secret key fields.");
}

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

} // namespace

CloudStorageManager::CloudStorageManager(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_store(QString()) {
    Q_ASSERT(m_configuration.defaults && m_configuration.http);
    if (m_configuration.supportFolder.isEmpty())
        m_configuration.supportFolder = AppPaths::supportFolder();
    if (m_configuration.cachesFolder.isEmpty())
        m_configuration.cachesFolder = AppPaths::cachesFolder();
    if (m_configuration.moviesFolder.isEmpty())
        m_configuration.moviesFolder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    m_store = LocalMeetingsStore(QDir(m_configuration.supportFolder).filePath(QStringLiteral("Meetings")));

    UserDefaults& defaults = *m_configuration.defaults;
    m_managedEmail = defaults.stringValue(managedEmailKey);
    m_calendarEmails = defaults.stringListValue(calendarEmailsKey).value_or(QStringList());
    m_mode = defaults.stringValue(storageModeKey) == QStringLiteral("ownR2") ? StorageMode::ownR2
                                                                             : StorageMode::managed;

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

QString CloudStorageManager::readSetting(const QString& key) const {
    return m_configuration.defaults->stringValue(key).value_or(QString());
}

// Published state

void CloudStorageManager::setMode(StorageMode mode) {
    const bool changed = m_mode != mode;
    m_mode = mode;
    m_configuration.defaults->setString(storageModeKey, rawValue(mode));
    if (changed)
        Q_EMIT modeChanged();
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
    const std::optional<QString> stored = m_configuration.defaults->stringValue(managedBaseURLKey);
    if (!stored || *stored == QLatin1StringView(retiredAPIBaseURL))
        return QString::fromLatin1(productionAPIBaseURL);
    return *stored;
}

QUrl CloudStorageManager::managedBaseURL() const {
    const QString text = managedAPIBaseURLString().trimmed();
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme() != QLatin1StringView("https") ||
        url.host().isEmpty())
        throw MurlaneError::invalidConfiguration(invalidBaseURLMessage());
    return url;
}

bool CloudStorageManager::isStorageConfigured() const {
    if (m_mode == StorageMode::ownR2) {
        return !readSetting(r2AccountKey).isEmpty() && !readSetting(r2BucketKey).isEmpty() &&
               !KeychainStore::read(r2AccessKeyAccount).isEmpty() &&
               !KeychainStore::read(r2SecretKeyAccount).isEmpty();
    }
    return !KeychainStore::read(sessionTokenAccount).isEmpty();
}

bool CloudStorageManager::hasManagedSession() const {
    return m_mode == StorageMode::managed && !KeychainStore::read(sessionTokenAccount).isEmpty();
}

std::optional<R2RequestSigner> CloudStorageManager::r2SignerFromSettings() const {
    const QString account = readSetting(r2AccountKey);
    if (account.isEmpty())
        return std::nullopt;
    const QString bucket = readSetting(r2BucketKey);
    if (bucket.isEmpty())
        return std::nullopt;
    const QString accessKey = KeychainStore::read(r2AccessKeyAccount);
    if (accessKey.isEmpty())
        return std::nullopt;
    const QString secretKey = KeychainStore::read(r2SecretKeyAccount);
    if (secretKey.isEmpty())
        return std::nullopt;
    return R2RequestSigner(account, bucket, accessKey, secretKey, m_configuration.r2Endpoint);
}

CloudStorageContext CloudStorageManager::recordingContext(std::optional<StorageMode> mode) const {
    CloudStorageContext context;
    context.mode = mode.value_or(m_mode);
    if (context.mode == StorageMode::ownR2) {
        std::optional<R2RequestSigner> signer = r2SignerFromSettings();
        if (!signer)
            throw MurlaneError::invalidConfiguration(incompleteR2Message());
        context.r2Signer = std::move(signer);
        return context;
    }
    context.managedBaseURL = managedBaseURL();
    const QString token = KeychainStore::read(sessionTokenAccount);
    if (token.isEmpty())
        throw MurlaneError::invalidConfiguration(
            QStringLiteral("Your Murlane Cloud session expired. Sign in again."));
    context.managedToken = token;
    return context;
}

// The meetings store

QString CloudStorageManager::meetingsDirectory() const {
    return m_store.directory();
}

QString CloudStorageManager::recordingsDirectory() const {
    if (const std::optional<QString> stored = m_configuration.defaults->stringValue(recordingsDirectoryKey))
        return *stored;
    return QDir(m_configuration.moviesFolder).filePath(QStringLiteral("Murlane"));
}

RecordingPathPolicy CloudStorageManager::recordingPathPolicy() const {
    return RecordingPathPolicy(
        {recordingsDirectory(), m_configuration.supportFolder, m_configuration.cachesFolder});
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
    QList<MeetingRecord> meetings = m_store.readAll(m_mode);

    QSet<QString> screenPaths;
    QSet<QUuid> ids;
    for (const MeetingRecord& record : meetings) {
        if (record.localScreenPath)
            screenPaths.insert(*record.localScreenPath);
        ids.insert(record.id);
    }

    QList<MeetingRecord> imported;
    for (const MeetingRecord& legacy : importLegacyRecordings()) {
        if ((legacy.localScreenPath && screenPaths.contains(*legacy.localScreenPath)) ||
            ids.contains(legacy.id))
            continue;
        ids.insert(legacy.id);
        meetings.append(legacy);
        imported.append(legacy);
    }
    for (const MeetingRecord& record : imported) {
        try {
            m_store.write(record);
        } catch (const FileSystemError&) {
            // It stays in the list without a file and is imported again next time.
        }
    }

    if (KeychainStore::read(sessionTokenAccount).isEmpty()) {
        meetings.removeIf(
            [](const MeetingRecord& record) { return record.storageMode == StorageMode::managed; });
    }
    MeetingLibrary::sortIntoLibraryOrder(meetings);
    return meetings;
}

std::optional<MeetingRecord> CloudStorageManager::loadMeetingRecord(const QString& path) const {
    return LocalMeetingsStore::readFile(path, m_mode);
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
    UserDefaults& defaults = *m_configuration.defaults;
    if (defaults.boolValue(removedCacheKey).value_or(false))
        return;
    QDir(QDir(m_configuration.cachesFolder).filePath(QStringLiteral("Media"))).removeRecursively();
    defaults.setBool(removedCacheKey, true);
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

QCoro::Task<> CloudStorageManager::refreshLibrary() {
    if (m_isLoadingLibrary)
        co_return;
    setLoadingLibrary(true);
    setLibraryError(std::nullopt);

    const QList<MeetingRecord> local = loadLocalMeetings();
    bool askCloud = false;
    if (m_mode == StorageMode::ownR2)
        askCloud = false;
    else
        askCloud = !KeychainStore::read(sessionTokenAccount).isEmpty();

    if (!askCloud) {
        setLibraryMeetings(MeetingLibrary::inLibraryOrder(local));
        setLoadingLibrary(false);
        co_return;
    }

    std::exception_ptr failure;
    QList<MeetingRecord> remote;
    try {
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
    const QString token = KeychainStore::read(sessionTokenAccount);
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
    if (m_mode != StorageMode::managed)
        co_return QList<MeetingRecord>();
    if (KeychainStore::read(sessionTokenAccount).isEmpty())
        co_return QList<MeetingRecord>();
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        co_return QList<MeetingRecord>();
    co_return co_await fetchManagedMeetings(trimmed);
}

// One meeting

QCoro::Task<MeetingRecord> CloudStorageManager::refreshManagedMeetingDetail(MeetingRecord record) {
    if (record.storageMode != StorageMode::managed || record.saveStatus != MeetingSaveStatus::saved ||
        KeychainStore::read(sessionTokenAccount).isEmpty())
        co_return record;
    const QUrl base = managedBaseURL();
    const QString token = KeychainStore::read(sessionTokenAccount);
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
            const QString prefix = QStringLiteral("meetings/") + MeetingFileCoder::lowerCaseId(record.id);
            if (record.id.isNull())
                throw MurlaneError::invalidConfiguration(QStringLiteral("This meeting has no valid id."));
            for (const char* suffix : {"/recording.mp4", "/audio.m4a", "/transcript.txt", "/meeting.json"}) {
                const R2SignedRequest signedRequest =
                    context.r2Signer->request("DELETE", prefix + QLatin1StringView(suffix), now());
                HttpRequest request;
                request.method = signedRequest.method;
                request.url = signedRequest.url;
                request.headers = signedRequest.headers;
                request.idleTimeout = signedRequest.timeout;
                const HttpResponse response = co_await send(std::move(request));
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

QCoro::Task<> CloudStorageManager::recoverInterruptedUploads() {
    if (!m_configuration.interruptedUploadRecovery)
        co_return;
    try {
        co_await m_configuration.interruptedUploadRecovery(*this);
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
