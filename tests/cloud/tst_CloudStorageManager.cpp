#include "MemorySecretStore.h"
#include "S3TestServer.h"
#include "TestHttpServer.h"
#include "WaitForTask.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/CryptoHelpers.h"
#include "cloud/ManagedMediaStreamingTransport.h"
#include "cloud/MeetingFileCoder.h"
#include "cloud/OwnR2MediaStreamingTransport.h"
#include "cloud/StorageSettings.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"
#include "model/FileSystemError.h"
#include "model/JsonCoding.h"
#include "model/MurlaneError.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

using namespace murlane;

namespace {

const QString tokenAccount = SecretAccount::managedSessionToken;
const QString token = QStringLiteral("session-token-7f3a");
const QDateTime fixedNow = QDateTime(QDate(2025, 6, 1), QTime(12, 0, 0), Qt::UTC);

QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

MeetingRecord record(const QUuid& id, const char* startedAt, StorageMode mode = StorageMode::ownR2) {
    MeetingRecord record;
    record.id = id;
    record.startedAt = at(startedAt);
    record.endedAt = record.startedAt.addSecs(900);
    record.durationSeconds = 900;
    record.insights.title = QStringLiteral("Local meeting");
    record.storageMode = mode;
    record.saveStatus = MeetingSaveStatus::saved;
    record.saveStage = MeetingSaveStage::complete;
    record.createdAt = record.endedAt;
    record.updatedAt = record.endedAt;
    return record;
}

QJsonObject cloudMeeting(const QUuid& id, const char* startedAt, const QString& transcript = QString()) {
    const QString start = QString::fromLatin1(startedAt);
    return QJsonObject{{"id", json::uuidText(id)},
                       {"startedAt", start},
                       {"endedAt", start},
                       {"durationSeconds", 60},
                       {"transcript", transcript},
                       {"insights", QJsonObject{{"title", "Cloud meeting"}, {"summary", "From the cloud"}}},
                       {"hasScreenRecording", true},
                       {"hasAudioRecording", false},
                       {"createdAt", start},
                       {"updatedAt", start},
                       {"unknownExtra", "ignored"}};
}

TestReply page(const QJsonArray& meetings, const QJsonValue& nextOffset = QJsonValue()) {
    QJsonObject body{{"meetings", meetings}};
    if (!nextOffset.isUndefined())
        body.insert("nextOffset", nextOffset);
    return TestReply::json(200, body);
}

// QCoro::waitFor() does not hand a coroutine's exception back; this does.
template <typename T> std::exception_ptr failureOf(QCoro::Task<T> task) {
    std::exception_ptr failure;
    QCoro::waitFor([&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
    }());
    return failure;
}

QString messageOf(std::exception_ptr error) {
    return error ? CloudStorageManager::describeError(error) : QString();
}

void touch(const QString& path, const QByteArray& bytes = "media") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class tst_CloudStorageManager : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MemorySecretStore> m_secrets;
    // One per manager, each reading the settings as a new launch would.
    std::vector<std::unique_ptr<StorageSettings>> m_settings;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<S3TestServer> m_s3;
    int m_recoveryRuns = 0;

    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    QString meetingsFolder() const { return path(QStringLiteral("support/Meetings")); }
    QString meetingFile(const QUuid& id) const {
        return QDir(meetingsFolder()).filePath(*MeetingFileCoder::meetingFileName(id));
    }

    CloudStorageManager::Configuration configuration() {
        m_settings.push_back(std::make_unique<StorageSettings>(
            *m_defaults, *m_secrets,
            R2Endpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_s3->port()}));
        CloudStorageManager::Configuration configuration;
        configuration.settings = m_settings.back().get();
        configuration.http = m_http.get();
        configuration.supportFolder = path(QStringLiteral("support"));
        configuration.cachesFolder = path(QStringLiteral("caches"));
        configuration.moviesFolder = path(QStringLiteral("movies"));
        configuration.clock = [] {
            return fixedNow;
        };
        configuration.interruptedUploadRecovery = [this]() -> QCoro::Task<> {
            ++m_recoveryRuns;
            co_return;
        };
        return configuration;
    }

    std::unique_ptr<CloudStorageManager> makeManager() {
        return std::make_unique<CloudStorageManager>(configuration());
    }

    // The user's own bucket on the S3 test server, chosen as the storage.
    void useOwnR2(const QString& secret = QLatin1String(S3TestServer::secretAccessKey)) {
        m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
        m_defaults->setString(QStringLiteral("R2AccountID"),
                              QStringLiteral("0123456789abcdef0123456789abcdef"));
        m_defaults->setString(QStringLiteral("R2Bucket"), QLatin1String(S3TestServer::bucket));
        m_secrets->write(QLatin1String(S3TestServer::accessKeyID), SecretAccount::r2AccessKeyID);
        m_secrets->write(secret, SecretAccount::r2SecretAccessKey);
    }

    // "op key" of every request the S3 test server received.
    QStringList s3Requests(const QString& op = {}) {
        QStringList result;
        const QJsonArray requests = op.isEmpty() ? m_s3->requests() : m_s3->requests(op);
        for (const QJsonValue& request : requests)
            result.append(request[QLatin1String("op")].toString() + QLatin1Char(' ') +
                          request[QLatin1String("key")].toString());
        return result;
    }

    static MeetingPayload payload(const QUuid& id, const char* startedAt) {
        MeetingPayload payload;
        payload.id = id;
        payload.startedAt = at(startedAt);
        payload.endedAt = payload.startedAt.addSecs(300);
        payload.durationSeconds = 300;
        payload.transcript = QStringLiteral("Everything we said");
        payload.insights.title = QStringLiteral("Stored in R2");
        return payload;
    }

    void writeMeetingFile(const MeetingRecord& meeting) {
        QDir().mkpath(meetingsFolder());
        QFile file(meetingFile(meeting.id));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(MeetingFileCoder::encode(meeting));
    }

private Q_SLOTS:
    void initTestCase() {
        m_s3 = std::make_unique<S3TestServer>();
        QVERIFY2(m_s3->start(), qPrintable(m_s3->errorText()));
    }

    void cleanupTestCase() { m_s3.reset(); }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_defaults = std::make_unique<UserDefaults>(path(QStringLiteral("settings.json")));
        m_secrets = std::make_unique<MemorySecretStore>();
        m_http = std::make_unique<HttpClient>();
        m_http->setSslConfiguration(TestHttpServer::clientSslConfiguration());
        m_server = std::make_unique<TestHttpServer>(TestHttpServer::Mode::tls);
        QVERIFY(m_server->listen());
        m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), m_server->baseUrl().toString());
        m_defaults->setString(QStringLiteral("RecordingsDirectory"), path(QStringLiteral("recordings")));
        m_secrets->write(token, tokenAccount);
        m_recoveryRuns = 0;
        m_s3->reset();
    }

    void cleanup() {
        m_server.reset();
        m_http.reset();
        m_settings.clear();
        m_secrets.reset();
        m_defaults.reset();
        m_dir.reset();
    }

    // State, mode and context

    void storedModeIsReadStrictly_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<StorageMode>("expected");
        QTest::newRow("absent") << std::optional<QString>() << StorageMode::managed;
        QTest::newRow("ownR2") << std::optional<QString>("ownR2") << StorageMode::ownR2;
        QTest::newRow("other case") << std::optional<QString>("OwnR2") << StorageMode::managed;
        QTest::newRow("empty") << std::optional<QString>("") << StorageMode::managed;
        QTest::newRow("managed") << std::optional<QString>("managed") << StorageMode::managed;
    }

    void storedModeIsReadStrictly() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(StorageMode, expected);
        if (stored)
            m_defaults->setString(QStringLiteral("StorageMode"), *stored);
        const auto manager = makeManager();
        QCOMPARE(manager->mode(), expected);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), stored);
    }

    void assigningModeAlwaysWritesIt() {
        const auto manager = makeManager();
        QSignalSpy changed(manager.get(), &CloudStorageManager::modeChanged);
        manager->setMode(StorageMode::managed);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), std::optional<QString>("managed"));
        QCOMPARE(changed.size(), 0);
        manager->setMode(StorageMode::ownR2);
        QCOMPARE(m_defaults->stringValue(QStringLiteral("StorageMode")), std::optional<QString>("ownR2"));
        QCOMPARE(changed.size(), 1);
    }

    void accountSettingsAreRead() {
        m_defaults->setString(QStringLiteral("ManagedEmail"), QStringLiteral("ada@example.com"));
        m_defaults->setStringList(QStringLiteral("CalendarEmails"),
                                  {QStringLiteral("a@x.com"), QStringLiteral("b@x.com")});
        auto manager = makeManager();
        QCOMPARE(manager->managedEmail(), std::optional<QString>("ada@example.com"));
        QCOMPARE(manager->calendarEmails(), (QStringList{"a@x.com", "b@x.com"}));
        QVERIFY(!manager->isSigningIn() && !manager->isConnectingCalendar() && !manager->isLoadingLibrary());

        m_defaults->setString(QStringLiteral("CalendarEmails"), QStringLiteral("a@x.com"));
        manager = makeManager();
        QCOMPARE(manager->calendarEmails(), QStringList());
    }

    void managedBaseURL_data() {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("expected"); // empty: fails
        const QString production = QString::fromLatin1(StorageSettings::productionAPIBaseURL);
        const QString retired = QString::fromLatin1(StorageSettings::retiredAPIBaseURL);
        QTest::newRow("absent") << std::optional<QString>() << production;
        QTest::newRow("retired") << std::optional<QString>(retired) << production;
        QTest::newRow("retired with a blank") << std::optional<QString>(retired + " ") << retired;
        QTest::newRow("blanks and a path")
            << std::optional<QString>(" https://cloud.example/api\n") << "https://cloud.example/api";
        QTest::newRow("empty") << std::optional<QString>("") << QString();
        QTest::newRow("plain http") << std::optional<QString>("http://cloud.example") << QString();
        QTest::newRow("no host") << std::optional<QString>("https:///v1") << QString();
        QTest::newRow("not a URL") << std::optional<QString>("cloud example") << QString();
    }

    void managedBaseURL() {
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, expected);
        if (stored)
            m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), *stored);
        else
            m_defaults->remove(QStringLiteral("ManagedAPIBaseURL"));
        const auto manager = makeManager();
        if (expected.isEmpty()) {
            try {
                manager->managedBaseURL();
                QFAIL("an invalid base URL was accepted");
            } catch (const MurlaneError& error) {
                QCOMPARE(error.kind(), MurlaneError::Kind::invalidConfiguration);
                QCOMPARE(error.message(), QStringLiteral("Enter a valid HTTPS Murlane Cloud API URL."));
            }
            return;
        }
        QCOMPARE(manager->managedBaseURL(), QUrl(expected));
    }

    void readinessChecks() {
        m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), QStringLiteral("http://insecure.example"));
        const auto manager = makeManager();
        QVERIFY(manager->isStorageConfigured());
        QVERIFY(manager->hasManagedSession());

        QSignalSpy announced(manager.get(), &CloudStorageManager::storageConfigurationChanged);
        manager->setMode(StorageMode::ownR2);
        QCOMPARE(announced.size(), 1);
        QVERIFY(!manager->hasManagedSession());
        QVERIFY(!manager->isStorageConfigured());
        m_defaults->setString(QStringLiteral("R2AccountID"),
                              QStringLiteral("0123456789abcdef0123456789abcdef"));
        m_defaults->setString(QStringLiteral("R2Bucket"), QStringLiteral(" "));
        m_secrets->write(QStringLiteral("AKID"), SecretAccount::r2AccessKeyID);
        QVERIFY(!manager->isStorageConfigured());
        m_secrets->write(QStringLiteral("SECRET"), SecretAccount::r2SecretAccessKey);
        QCOMPARE(announced.size(), 3);
        QVERIFY(manager->isStorageConfigured());
        const CloudStorageContext context = manager->recordingContext();
        QCOMPARE(context.mode, StorageMode::ownR2);
        QVERIFY(context.r2Signer && !context.managedBaseURL && !context.managedToken);
        QCOMPARE(context.r2Signer->bucket(), QStringLiteral(" "));
    }

    void recordingContextFailures_data() {
        QTest::addColumn<StorageMode>("mode");
        QTest::addColumn<bool>("validBaseURL");
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<QString>("message");
        QTest::newRow("base URL before token")
            << StorageMode::managed << false << false << "Enter a valid HTTPS Murlane Cloud API URL.";
        QTest::newRow("no token") << StorageMode::managed << true << false
                                  << "Your Murlane Cloud session expired. Sign in again.";
        QTest::newRow("R2 incomplete")
            << StorageMode::ownR2 << true << true
            << "Complete the R2 account, bucket, access key, and secret key fields.";
    }

    void recordingContextFailures() {
        QFETCH(StorageMode, mode);
        QFETCH(bool, validBaseURL);
        QFETCH(bool, hasToken);
        QFETCH(QString, message);
        if (!validBaseURL)
            m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), QString());
        if (!hasToken)
            m_secrets->write(QString(), tokenAccount);
        const auto manager = makeManager();
        try {
            manager->recordingContext(mode);
            QFAIL("a context was built");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.message(), message);
        }
    }

    void recordingContextFollowsTheArgument() {
        m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
        const auto manager = makeManager();
        const CloudStorageContext context = manager->recordingContext(StorageMode::managed);
        QCOMPARE(context.mode, StorageMode::managed);
        QCOMPARE(context.managedBaseURL, std::optional<QUrl>(m_server->baseUrl()));
        QCOMPARE(context.managedToken, std::optional<QString>(token));
        QVERIFY(!context.r2Signer);
    }

    void recoveryRunsOnceAfterInitialisation() {
        auto manager = makeManager();
        QCOMPARE(m_recoveryRuns, 0);
        QTRY_COMPARE(m_recoveryRuns, 1);
        QTest::qWait(20);
        QCOMPARE(m_recoveryRuns, 1);

        manager = makeManager();
        manager.reset();
        QTest::qWait(20);
        QCOMPARE(m_recoveryRuns, 1);
    }

    // The meetings store

    void saveAppendsThenReplacesInLibraryOrder() {
        const auto manager = makeManager();
        QSignalSpy changed(manager.get(), &CloudStorageManager::libraryMeetingsChanged);
        const QUuid older = QUuid::createUuid(), newer = QUuid::createUuid(), twin = QUuid::createUuid();
        manager->saveLocalMeeting(record(older, "2024-01-01T10:00:00Z"));
        manager->saveLocalMeeting(record(newer, "2024-02-01T10:00:00Z"));
        manager->saveLocalMeeting(record(twin, "2024-01-01T10:00:00Z"));
        QCOMPARE(changed.size(), 3);
        QCOMPARE(manager->libraryMeetings().size(), 3);
        QCOMPARE(manager->libraryMeetings().at(0).id, newer);
        QCOMPARE(manager->libraryMeetings().at(1).id, older);
        QCOMPARE(manager->libraryMeetings().at(2).id, twin);

        MeetingRecord changedOlder = record(older, "2024-01-01T10:00:00Z");
        changedOlder.callTitle = QStringLiteral("Renamed");
        manager->saveLocalMeeting(changedOlder);
        QCOMPARE(manager->libraryMeetings().size(), 3);
        QCOMPARE(manager->libraryMeetings().at(1).callTitle, std::optional<QString>("Renamed"));
        QCOMPARE(manager->libraryMeetings().at(2).id, twin);
        QVERIFY(QFile::exists(meetingFile(older)));
        // Read back from the files, equal start times come in listing order.
        const QList<MeetingRecord> reloaded = manager->loadLocalMeetings();
        QCOMPARE(reloaded.size(), 3);
        QCOMPARE(reloaded.first(), manager->libraryMeetings().first());
        for (const MeetingRecord& meeting : manager->libraryMeetings())
            QVERIFY(reloaded.contains(meeting));
    }

    void failedSaveLeavesListUnchanged() {
        const auto manager = makeManager();
        QDir(meetingsFolder()).removeRecursively();
        touch(meetingsFolder(), "a file where the folder should be");
        QVERIFY_THROWS_EXCEPTION(
            FileSystemError, manager->saveLocalMeeting(record(QUuid::createUuid(), "2024-01-01T10:00:00Z")));
        QVERIFY(manager->libraryMeetings().isEmpty());
    }

    void loadSkipsBadFilesAndKeepsThem() {
        const MeetingRecord good = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        writeMeetingFile(good);
        touch(QDir(meetingsFolder()).filePath("corrupt.json"), "{\"id\": ");
        touch(QDir(meetingsFolder()).filePath("foreign.json"), "{\"kind\":\"something else\"}");
        touch(QDir(meetingsFolder()).filePath("truncated.json"), MeetingFileCoder::encode(good).left(40));
        const auto manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);
        QCOMPARE(manager->libraryMeetings().first(), good);
        QCOMPARE(QDir(meetingsFolder()).entryList(QDir::Files).size(), 4);
    }

    void managedMeetingsNeedASession() {
        const MeetingRecord managed =
            record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::managed);
        const MeetingRecord own = record(QUuid::createUuid(), "2024-01-02T10:00:00Z", StorageMode::ownR2);
        writeMeetingFile(managed);
        writeMeetingFile(own);
        m_secrets->write(QString(), tokenAccount);
        auto manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);
        QCOMPARE(manager->libraryMeetings().first().id, own.id);
        QVERIFY(QFile::exists(meetingFile(managed.id)));

        m_secrets->write(token, tokenAccount);
        QCOMPARE(manager->loadLocalMeetings().size(), 2);
        QCOMPARE(manager->meeting(managed.id)->id, managed.id);
    }

    void legacyRecordingsAreImportedOnce() {
        const QString recording =
            path(QStringLiteral("recordings/Acme-corp/2024-01-05_093000/recording_1.mp4"));
        touch(recording);
        auto manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);
        const MeetingRecord imported = manager->libraryMeetings().first();
        QCOMPARE(imported.callTitle, std::optional<QString>("Acme Corp"));
        QVERIFY(QFile::exists(meetingFile(imported.id)));

        manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);
        QCOMPARE(QDir(meetingsFolder()).entryList(QDir::Files).size(), 1);

        // A saved record that already names the recording keeps it from coming back under another id.
        QFile::remove(meetingFile(imported.id));
        MeetingRecord adopted = record(QUuid::createUuid(), "2024-03-01T10:00:00Z");
        adopted.localScreenPath = imported.localScreenPath;
        writeMeetingFile(adopted);
        manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);
        QCOMPARE(manager->libraryMeetings().first().id, adopted.id);
    }

    void legacyCacheIsRemovedOnce() {
        touch(path(QStringLiteral("caches/Media/old/clip.mp4")));
        makeManager();
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("caches/Media"))));
        QCOMPARE(m_defaults->boolValue(QStringLiteral("RemovedLegacyRemoteMediaCacheV2")),
                 std::optional(true));
        touch(path(QStringLiteral("caches/Media/new.mp4")));
        makeManager();
        QVERIFY(QFileInfo::exists(path(QStringLiteral("caches/Media/new.mp4"))));
    }

    void interruptedSavesAreSettled_data() {
        QTest::addColumn<MeetingSaveStage>("stage");
        QTest::addColumn<bool>("inCloud");
        QTest::addColumn<bool>("localFile");
        QTest::addColumn<MeetingSaveStatus>("status");
        QTest::addColumn<MeetingSaveStage>("resultStage");
        QTest::addColumn<std::optional<QString>>("message");
        const std::optional<QString> safe("The recording is safe in cloud storage. Retry to finish "
                                          "transcription, retention, and meeting details.");
        const std::optional<QString> local(
            "Saving was interrupted. Retry to finish this meeting from its local recovery files.");
        const std::optional<QString> none("Cloud streaming stopped before a playable recording was "
                                          "finalized. No local recording was created.");
        QTest::newRow("cleaning up, cloud")
            << MeetingSaveStage::cleaningUp << true << false << MeetingSaveStatus::failed
            << MeetingSaveStage::cleaningUp << safe;
        QTest::newRow("cleaning up, local only")
            << MeetingSaveStage::cleaningUp << false << true << MeetingSaveStatus::saved
            << MeetingSaveStage::complete << std::optional<QString>();
        QTest::newRow("delivering webhook")
            << MeetingSaveStage::deliveringWebhook << true << false << MeetingSaveStatus::saved
            << MeetingSaveStage::complete << std::optional<QString>();
        QTest::newRow("uploading, cloud")
            << MeetingSaveStage::uploadingMedia << true << false << MeetingSaveStatus::failed
            << MeetingSaveStage::uploadingMedia << safe;
        QTest::newRow("transcribing, local file")
            << MeetingSaveStage::transcribing << false << true << MeetingSaveStatus::failed
            << MeetingSaveStage::transcribing << local;
        QTest::newRow("finalizing, nothing")
            << MeetingSaveStage::finalizing << false << false << MeetingSaveStatus::failed
            << MeetingSaveStage::finalizing << none;
    }

    void interruptedSavesAreSettled() {
        QFETCH(MeetingSaveStage, stage);
        QFETCH(bool, inCloud);
        QFETCH(bool, localFile);
        QFETCH(MeetingSaveStatus, status);
        QFETCH(MeetingSaveStage, resultStage);
        QFETCH(std::optional<QString>, message);
        MeetingRecord interrupted = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        interrupted.saveStatus = MeetingSaveStatus::processing;
        interrupted.saveStage = stage;
        interrupted.hasScreenRecording = inCloud;
        const QString screen = path(QStringLiteral("recordings/call/recording_1.mp4"));
        if (localFile) {
            touch(screen);
            interrupted.localScreenPath = screen;
        }
        writeMeetingFile(interrupted);
        const MeetingRecord untouched = record(QUuid::createUuid(), "2023-01-01T10:00:00Z");
        writeMeetingFile(untouched);

        const auto manager = makeManager();
        manager->normalizeInterruptedSaves();
        const MeetingRecord settled = *manager->meeting(interrupted.id);
        QCOMPARE(settled.saveStatus, status);
        QCOMPARE(settled.saveStage, resultStage);
        QCOMPARE(settled.errorMessage, message);
        QCOMPARE(settled.updatedAt, fixedNow);
        if (stage == MeetingSaveStage::deliveringWebhook) {
            QCOMPARE(settled.webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::failed));
            QCOMPARE(settled.webhookErrorMessage,
                     std::optional<QString>("Delivery was interrupted. Retry to confirm the external webhook "
                                            "received this meeting."));
        }
        const MeetingRecord onDisk =
            *LocalMeetingsStore::readFile(meetingFile(interrupted.id), StorageMode::managed);
        QCOMPARE(onDisk, settled);
        QCOMPARE(*manager->meeting(untouched.id), untouched);
    }

    void interruptedCleanUpFinishesRetention() {
        const QString folder = path(QStringLiteral("recordings/call"));
        const QString screen = folder + QStringLiteral("/recording_1.mp4");
        const QString audio = folder + QStringLiteral("/recording_1.m4a");
        const QString transcriptFile = folder + QStringLiteral("/recording_1_transcript.txt");
        touch(screen);
        touch(audio);
        touch(transcriptFile);
        MeetingRecord interrupted = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        interrupted.saveStatus = MeetingSaveStatus::processing;
        interrupted.saveStage = MeetingSaveStage::cleaningUp;
        interrupted.localScreenPath = screen;
        interrupted.localAudioPath = audio;
        interrupted.transcript = QStringLiteral("words");
        interrupted.preferences.keepScreenRecording = false;
        interrupted.preferences.keepAudioRecording = true;
        interrupted.preferences.storeTranscriptInCloud = false;
        writeMeetingFile(interrupted);

        const auto manager = makeManager();
        manager->normalizeInterruptedSaves();
        const MeetingRecord settled = *manager->meeting(interrupted.id);
        QCOMPARE(settled.saveStatus, MeetingSaveStatus::saved);
        QCOMPARE(settled.saveStage, MeetingSaveStage::complete);
        QCOMPARE(settled.localScreenPath, std::nullopt);
        QCOMPARE(settled.localAudioPath, std::optional<QString>(audio));
        QCOMPARE(settled.transcript, std::nullopt);
        QVERIFY(!QFile::exists(screen));
        QVERIFY(!QFile::exists(transcriptFile));
        QVERIFY(QFile::exists(audio));
    }

    void recordPathsOutsideOwnFoldersAreNeverRemoved() {
        QTemporaryDir elsewhere;
        const QString foreign = elsewhere.filePath(QStringLiteral("precious.mp4"));
        touch(foreign);
        QDir().mkpath(path(QStringLiteral("recordings")));
        const QString sneaky = path(QStringLiteral("recordings/../outside.mp4"));
        touch(sneaky);
        MeetingRecord interrupted = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        interrupted.saveStatus = MeetingSaveStatus::processing;
        interrupted.saveStage = MeetingSaveStage::cleaningUp;
        interrupted.localScreenPath = foreign;
        interrupted.localAudioPath = sneaky;
        interrupted.preferences.keepScreenRecording = false;
        interrupted.preferences.keepAudioRecording = false;
        writeMeetingFile(interrupted);

        const auto manager = makeManager();
        manager->normalizeInterruptedSaves();
        QVERIFY(QFile::exists(foreign));
        QVERIFY(QFile::exists(sneaky));
        const MeetingRecord settled = *manager->meeting(interrupted.id);
        QCOMPARE(settled.localScreenPath, std::nullopt);
        QCOMPARE(settled.localAudioPath, std::nullopt);
    }

    // A record's paths may name the program's own files (another meeting's
    // file, the upload journal, the instance lock, the settings), even when
    // the recordings folder encloses them; neither the clean-up of an
    // interrupted save nor deleting a meeting removes them.
    void programFilesAreNeverRemovedThroughARecord_data() {
        QTest::addColumn<QString>("recordingsFolder");
        QTest::addColumn<bool>("deleteMeeting"); // else: settle an interrupted save
        QTest::newRow("clean-up") << "recordings" << false;
        QTest::newRow("clean-up, recordings folder encloses the program's") << "" << false;
        QTest::newRow("delete") << "recordings" << true;
        QTest::newRow("delete, recordings folder encloses the program's") << "" << true;
    }
    void programFilesAreNeverRemovedThroughARecord() {
        QFETCH(QString, recordingsFolder);
        QFETCH(bool, deleteMeeting);
        m_defaults->setString(QStringLiteral("RecordingsDirectory"), path(recordingsFolder));
        const MeetingRecord other = record(QUuid::createUuid(), "2023-01-01T10:00:00Z");
        writeMeetingFile(other);
        const QString lock = path(QStringLiteral("support/instance.lock"));
        const QString journal = path(QStringLiteral("support/active-media-uploads.json"));
        const QString cached = path(QStringLiteral("caches/WebhookBodies/body.webhook"));
        touch(lock);
        touch(journal);
        touch(cached);
        const QString recording = path(QStringLiteral("recordings/call/recording_1.mp4"));
        touch(recording);

        const QList<std::pair<QString, QString>> pairs{
            {meetingFile(other.id), journal}, {lock, m_defaults->filePath()}, {cached, recording}};
        QList<MeetingRecord> targets;
        for (const auto& [screen, audio] : pairs) {
            MeetingRecord target = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::ownR2);
            target.saveStatus = MeetingSaveStatus::processing;
            target.saveStage = MeetingSaveStage::cleaningUp;
            target.localScreenPath = screen;
            target.localAudioPath = audio;
            target.preferences.keepScreenRecording = false;
            target.preferences.keepAudioRecording = false;
            writeMeetingFile(target);
            targets.append(target);
        }
        const auto manager = makeManager();
        if (deleteMeeting) {
            for (const MeetingRecord& target : std::as_const(targets))
                waitForTask(manager->deleteLibraryMeeting(target));
        } else {
            manager->normalizeInterruptedSaves();
        }
        for (const QString& kept : {meetingFile(other.id), journal, lock, m_defaults->filePath(), cached})
            QVERIFY2(QFile::exists(kept), qPrintable(kept));
        QVERIFY(!QFile::exists(recording)); // a recording of the recordings folder goes
        QVERIFY(manager->meeting(other.id).has_value());
    }

    // The library

    void refreshPagesThroughTheCloudAndMerges() {
        const QUuid shared = QUuid::createUuid(), cloudOnly = QUuid::createUuid(),
                    localOnly = QUuid::createUuid();
        MeetingRecord local = record(shared, "2024-02-01T10:00:00Z", StorageMode::managed);
        local.localAudioPath = path(QStringLiteral("recordings/a.m4a"));
        local.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        writeMeetingFile(local);
        writeMeetingFile(record(localOnly, "2024-01-01T10:00:00Z"));
        m_server->route("GET", "/v1/meetings", [&](const RecordedRequest& request) {
            if (request.query.queryItemValue("offset") == "0")
                return page({cloudMeeting(shared, "2024-02-01T10:00:00Z", "cloud words")}, 20);
            return page({cloudMeeting(cloudOnly, "2024-03-01T10:00:00Z")});
        });
        const auto manager = makeManager();
        QSignalSpy loading(manager.get(), &CloudStorageManager::isLoadingLibraryChanged);
        QCoro::waitFor(manager->refreshLibrary());

        const QList<RecordedRequest> requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).rawQuery, QByteArray("offset=0"));
        QCOMPARE(requests.at(1).rawQuery, QByteArray("offset=20"));
        QCOMPARE(requests.at(0).header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(loading.size(), 2);
        QVERIFY(!manager->isLoadingLibrary());
        QCOMPARE(manager->libraryError(), std::nullopt);

        const QList<MeetingRecord> library = manager->libraryMeetings();
        QCOMPARE(library.size(), 3);
        QCOMPARE(library.at(0).id, cloudOnly);
        QCOMPARE(library.at(0).screenFileExtension, std::optional<QString>("mp4"));
        QCOMPARE(library.at(0).transcript, std::nullopt);
        QVERIFY(!library.at(0).preferences.storeTranscriptInCloud);
        QCOMPARE(library.at(1).id, shared);
        QCOMPARE(library.at(1).transcript, std::optional<QString>("cloud words"));
        QCOMPARE(library.at(1).insights.title, QStringLiteral("Cloud meeting"));
        QCOMPARE(library.at(1).localAudioPath, local.localAudioPath);
        QCOMPARE(library.at(1).webhookDeliveryStatus, std::optional(WebhookDeliveryStatus::failed));
        QCOMPARE(library.at(2).id, localOnly);
    }

    void refreshFallsBackToThisComputer_data() {
        QTest::addColumn<QList<TestReply>>("replies");
        QTest::addColumn<QString>("reason");
        QTest::newRow("401") << QList<TestReply>{TestReply::json(401,
                                                                 QJsonObject{{"error", "Session revoked"}})}
                             << "Request failed (401): Session revoked";
        QTest::newRow("offset that does not grow")
            << QList<TestReply>{page({}, 0)}
            << "Murlane Cloud returned a meeting list page that does not move forward.";
        QTest::newRow("undecodable") << QList<TestReply>{TestReply::json(200, QJsonObject{{"items", 1}})}
                                     << "The data couldn’t be read because it isn’t in the correct format.";
    }

    void refreshFallsBackToThisComputer() {
        QFETCH(QList<TestReply>, replies);
        QFETCH(QString, reason);
        const MeetingRecord local = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::managed);
        writeMeetingFile(local);
        m_server->enqueue("GET", "/v1/meetings", replies);
        const auto manager = makeManager();
        QCoro::waitFor(manager->refreshLibrary());
        QCOMPARE(manager->libraryMeetings(), QList<MeetingRecord>{local});
        QCOMPARE(manager->libraryError(),
                 std::optional<QString>(
                     "Cloud meetings could not be refreshed. Showing this Mac’s meetings. " + reason));
        QVERIFY(!manager->isLoadingLibrary());
        QVERIFY(m_server->requests().size() <= 1);
    }

    void refreshWithoutSessionAsksNobody() {
        m_secrets->write(QString(), tokenAccount);
        writeMeetingFile(record(QUuid::createUuid(), "2024-01-01T10:00:00Z"));
        writeMeetingFile(record(QUuid::createUuid(), "2024-03-01T10:00:00Z"));
        const auto manager = makeManager();
        manager->setLibraryError(QStringLiteral("old problem"));
        QCoro::waitFor(manager->refreshLibrary());
        QCOMPARE(m_server->requests().size(), 0);
        QCOMPARE(manager->libraryError(), std::nullopt);
        QCOMPARE(manager->libraryMeetings().size(), 2);
        QVERIFY(manager->libraryMeetings().at(0).startedAt > manager->libraryMeetings().at(1).startedAt);
    }

    void secondRefreshReturnsAtOnce() {
        TestReply slow = page({});
        slow.delayMs = 300;
        m_server->enqueue("GET", "/v1/meetings", {slow});
        const auto manager = makeManager();
        QCoro::Task<> first = manager->refreshLibrary();
        QVERIFY(manager->isLoadingLibrary());
        QCoro::Task<> second = manager->refreshLibrary();
        QVERIFY(second.isReady());
        QCoro::waitFor(first);
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(!manager->isLoadingLibrary());
    }

    void searchSendsTheTrimmedQuery() {
        const QUuid hit = QUuid::createUuid();
        m_server->enqueue("GET", "/v1/meetings", {page({cloudMeeting(hit, "2024-01-01T10:00:00Z")})});
        const auto manager = makeManager();
        QVERIFY(QCoro::waitFor(manager->searchManagedMeetings(QStringLiteral(" \n\t"))).isEmpty());
        QCOMPARE(m_server->requests().size(), 0);

        const QList<MeetingRecord> hits =
            QCoro::waitFor(manager->searchManagedMeetings(QStringLiteral(" budget & plans ")));
        QCOMPARE(hits.size(), 1);
        QCOMPARE(hits.first().id, hit);
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().rawQuery, QByteArray("offset=0&q=budget%20%26%20plans"));
        QCOMPARE(m_server->requests().first().query.queryItemValue("q", QUrl::FullyDecoded),
                 QStringLiteral("budget & plans"));

        manager->setMode(StorageMode::ownR2);
        QVERIFY(QCoro::waitFor(manager->searchManagedMeetings(QStringLiteral("budget"))).isEmpty());
        QCOMPARE(m_server->requests().size(), 1);
    }

    void searchFailureReachesTheCaller() {
        m_server->enqueue("GET", "/v1/meetings",
                          {TestReply::json(500, QJsonObject{{"error", "Index down"}})});
        const auto manager = makeManager();
        QCOMPARE(messageOf(failureOf(manager->searchManagedMeetings(QStringLiteral("budget")))),
                 QStringLiteral("Request failed (500): Index down"));
    }

    // One meeting

    void detailIsSkippedWhenNothingApplies_data() {
        QTest::addColumn<StorageMode>("mode");
        QTest::addColumn<MeetingSaveStatus>("status");
        QTest::addColumn<bool>("session");
        QTest::newRow("own R2") << StorageMode::ownR2 << MeetingSaveStatus::saved << true;
        QTest::newRow("failed save") << StorageMode::managed << MeetingSaveStatus::failed << true;
        QTest::newRow("no session") << StorageMode::managed << MeetingSaveStatus::saved << false;
    }

    void detailIsSkippedWhenNothingApplies() {
        QFETCH(StorageMode, mode);
        QFETCH(MeetingSaveStatus, status);
        QFETCH(bool, session);
        if (!session)
            m_secrets->write(QString(), tokenAccount);
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", mode);
        meeting.saveStatus = status;
        const auto manager = makeManager();
        QCOMPARE(QCoro::waitFor(manager->refreshManagedMeetingDetail(meeting)), meeting);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void detailMergesTheCloudCopy() {
        const QUuid id = QUuid::createUuid();
        MeetingRecord local = record(id, "2024-01-01T10:00:00Z", StorageMode::managed);
        local.localScreenPath = path(QStringLiteral("recordings/s.mp4"));
        local.webhookDeliveryStatus = WebhookDeliveryStatus::failed;
        local.webhookErrorMessage = QStringLiteral("Endpoint down");
        writeMeetingFile(local);
        const QString resource = "/v1/meetings/" + id.toString(QUuid::WithoutBraces).toLower();
        m_server->enqueue(
            "GET", resource,
            {TestReply::json(
                200, QJsonObject{{"meeting", cloudMeeting(id, "2024-01-01T10:00:00Z", "cloud text")}})});
        const auto manager = makeManager();
        const MeetingRecord result = QCoro::waitFor(manager->refreshManagedMeetingDetail(local));
        QCOMPARE(result.transcript, std::optional<QString>("cloud text"));
        QCOMPARE(result.insights.summary, QStringLiteral("From the cloud"));
        QCOMPARE(result.localScreenPath, local.localScreenPath);
        QCOMPARE(result.webhookErrorMessage, local.webhookErrorMessage);
        QCOMPARE(manager->libraryMeetings(), QList<MeetingRecord>{result});
        QCOMPARE(m_server->requests().first().header("Authorization"), "Bearer " + token.toUtf8());
        // The file on disk is not rewritten by a detail refresh.
        QCOMPARE(*LocalMeetingsStore::readFile(meetingFile(id), StorageMode::managed), local);
    }

    void detailAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("otherId");
        QTest::addColumn<QString>("failure"); // empty: the record comes back unchanged
        QTest::newRow("unknown to the cloud") << 404 << false << QString();
        QTest::newRow("another meeting")
            << 200 << true << "Murlane Cloud returned a different meeting than the one requested.";
        QTest::newRow("server error") << 503 << false << "Request failed (503): Unknown error (HTTP 503)";
    }

    void detailAnswers() {
        QFETCH(int, status);
        QFETCH(bool, otherId);
        QFETCH(QString, failure);
        const QUuid id = QUuid::createUuid();
        const MeetingRecord local = record(id, "2024-01-01T10:00:00Z", StorageMode::managed);
        writeMeetingFile(local);
        const QJsonObject body{
            {"meeting", cloudMeeting(otherId ? QUuid::createUuid() : id, "2024-01-01T10:00:00Z")}};
        m_server->routePrefix("GET", "/v1/meetings/", [&](const RecordedRequest&) {
            return status == 200 ? TestReply::json(200, body) : TestReply::text(status, QByteArray());
        });
        const auto manager = makeManager();
        auto task = manager->refreshManagedMeetingDetail(local);
        if (failure.isEmpty()) {
            QCOMPARE(QCoro::waitFor(std::move(task)), local);
        } else {
            QCOMPARE(messageOf(failureOf(std::move(task))), failure);
        }
        QCOMPARE(manager->libraryMeetings(), QList<MeetingRecord>{local});
    }

    void managedDeleteRemovesCloudThenLocal_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::newRow("deleted") << 204 << QString();
        QTest::newRow("already gone") << 404 << QString();
        QTest::newRow("refused") << 500 << "Request failed (500): Storage offline";
    }

    void managedDeleteRemovesCloudThenLocal() {
        QFETCH(int, status);
        QFETCH(QString, failure);
        const QString screen = path(QStringLiteral("recordings/call/recording.mp4"));
        touch(screen);
        QTemporaryDir elsewhere;
        const QString foreignAudio = elsewhere.filePath(QStringLiteral("keep.m4a"));
        touch(foreignAudio);
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::managed);
        meeting.localScreenPath = screen;
        meeting.localAudioPath = foreignAudio;
        writeMeetingFile(meeting);
        const QString resource = "/v1/meetings/" + meeting.id.toString(QUuid::WithoutBraces).toLower();
        m_server->enqueue("DELETE", resource,
                          {status == 500 ? TestReply::json(500, QJsonObject{{"error", "Storage offline"}})
                                         : TestReply::text(status, QByteArray())});
        const auto manager = makeManager();
        QCOMPARE(manager->libraryMeetings().size(), 1);

        const QString message = messageOf(failureOf(manager->deleteLibraryMeeting(meeting)));
        QCOMPARE(message, failure);
        QCOMPARE(m_server->requests("DELETE", resource).size(), 1);
        QCOMPARE(m_server->requests().first().header("Authorization"), "Bearer " + token.toUtf8());
        const bool deleted = failure.isEmpty();
        QCOMPARE(QFile::exists(meetingFile(meeting.id)), !deleted);
        QCOMPARE(QFile::exists(screen), !deleted);
        QVERIFY(QFile::exists(foreignAudio));
        QCOMPARE(manager->libraryMeetings().size(), deleted ? 0 : 1);
    }

    void managedDeleteNeedsASession() {
        m_secrets->write(QString(), tokenAccount);
        const MeetingRecord meeting =
            record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::managed);
        writeMeetingFile(meeting);
        const auto manager = makeManager();
        QCOMPARE(messageOf(failureOf(manager->deleteLibraryMeeting(meeting))),
                 QStringLiteral("Your Murlane Cloud session expired. Sign in again."));
        QVERIFY(QFile::exists(meetingFile(meeting.id)));
        QCOMPARE(m_server->requests().size(), 0);
    }

    void ownR2DeleteOfTranscriptOnlyMeetingGoesOnWithoutSettings() {
        const QString screen = path(QStringLiteral("recordings/gone.mp4"));
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::ownR2);
        meeting.localScreenPath = screen;
        writeMeetingFile(meeting);
        const auto manager = makeManager();
        QCoro::waitFor(manager->deleteLibraryMeeting(meeting));
        QVERIFY(!QFile::exists(meetingFile(meeting.id)));
        QVERIFY(manager->libraryMeetings().isEmpty());

        MeetingRecord withMedia = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::ownR2);
        withMedia.hasAudioRecording = true;
        manager->saveLocalMeeting(withMedia);
        QCOMPARE(messageOf(failureOf(manager->deleteLibraryMeeting(withMedia))),
                 QStringLiteral("Complete the R2 account, bucket, access key, and secret key fields."));
        QVERIFY(QFile::exists(meetingFile(withMedia.id)));
        QCOMPARE(manager->libraryMeetings().size(), 1);
    }

    void discardAbandonedMeeting_data() {
        QTest::addColumn<StorageMode>("mode");
        QTest::addColumn<QString>("contextToken"); // the token of the given context; "-": no context given
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("requests");
        QTest::newRow("own R2 sends nothing") << StorageMode::ownR2 << "" << 0 << QString() << 0;
        QTest::newRow("managed deleted") << StorageMode::managed << "-" << 204 << QString() << 1;
        QTest::newRow("managed already gone") << StorageMode::managed << "-" << 404 << QString() << 1;
        QTest::newRow("managed refused")
            << StorageMode::managed << "-" << 500 << "Request failed (500): Unknown error (HTTP 500)" << 1;
        QTest::newRow("managed empty token")
            << StorageMode::managed << "" << 0
            << "Your Murlane Cloud session expired before the empty recording could be cleaned up." << 0;
    }

    void discardAbandonedMeeting() {
        QFETCH(StorageMode, mode);
        QFETCH(QString, contextToken);
        QFETCH(int, status);
        QFETCH(QString, failure);
        QFETCH(int, requests);
        const MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", mode);
        writeMeetingFile(meeting);
        m_server->routePrefix("DELETE", "/v1/meetings/",
                              [&](const RecordedRequest&) { return TestReply::text(status, QByteArray()); });
        const auto manager = makeManager();
        std::optional<CloudStorageContext> context;
        if (contextToken != QLatin1StringView("-")) {
            context = CloudStorageContext{};
            context->mode = mode;
            if (mode == StorageMode::managed) {
                context->managedBaseURL = m_server->baseUrl();
                context->managedToken = contextToken;
            }
        }
        QCOMPARE(messageOf(failureOf(manager->discardAbandonedMeeting(meeting.id, mode, context))), failure);
        QCOMPARE(m_server->requests().size(), requests);
        if (requests)
            QCOMPARE(m_server->requests().first().path,
                     "/v1/meetings/" + meeting.id.toString(QUuid::WithoutBraces).toLower());
        QCOMPARE(QFile::exists(meetingFile(meeting.id)), !failure.isEmpty());
        QCOMPARE(manager->libraryMeetings().size(), failure.isEmpty() ? 0 : 1);
    }

    void discardWithoutStorageSettingsFails() {
        const auto manager = makeManager();
        QCOMPARE(
            messageOf(failureOf(manager->discardAbandonedMeeting(QUuid::createUuid(), StorageMode::ownR2))),
            QStringLiteral("Complete the R2 account, bucket, access key, and secret key fields."));
        QCOMPARE(QCoro::waitFor([&]() -> QCoro::Task<bool> {
                     co_await manager->discardAbandonedMeeting(QUuid::createUuid(), StorageMode::managed);
                     co_return true;
                 }()),
                 true);
    }

    // Cloud copies

    void managedCopyIsPutWithTheTranscriptOnlyWhenStored_data() {
        QTest::addColumn<bool>("storesTranscript");
        QTest::addColumn<QString>("transcript");
        QTest::newRow("kept on this computer") << false << "";
        QTest::newRow("stored in the cloud") << true << "Everything we said";
    }

    void managedCopyIsPutWithTheTranscriptOnlyWhenStored() {
        QFETCH(bool, storesTranscript);
        QFETCH(QString, transcript);
        const QUuid id = QUuid::createUuid();
        const QString resource = "/v1/meetings/" + id.toString(QUuid::WithoutBraces).toLower();
        m_server->enqueue("PUT", resource, {TestReply::text(204, QByteArray())});
        const auto manager = makeManager();
        waitForTask(
            manager->persistMeeting(payload(id, "2024-01-01T10:00:00Z"), storesTranscript, true, true, true));
        const QList<RecordedRequest> requests = m_server->requests("PUT", resource);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().header("Authorization"), "Bearer " + token.toUtf8());
        QCOMPARE(requests.first().header("Content-Type"), QByteArray("application/json"));
        const QJsonObject body = json::objectFromBytes(requests.first().body);
        QCOMPARE(body.value("id").toString(), id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(body.value("transcript").toString(), transcript);
        QVERIFY(body.contains("transcript"));
        QVERIFY(!body.contains("callApp") && !body.contains("callTitle") &&
                !body.contains("hasScreenRecording"));
        QVERIFY(requests.first().body.startsWith("{\n    \"durationSeconds\": 300,\n"));
    }

    void managedCopyFailures() {
        m_server->routePrefix("PUT", "/v1/meetings/", [](const RecordedRequest&) {
            return TestReply::json(500, QJsonObject{{"error", "Database unavailable"}});
        });
        const auto manager = makeManager();
        QCOMPARE(messageOf(failureOf(manager->persistMeeting(
                     payload(QUuid::createUuid(), "2024-01-01T10:00:00Z"), true, false, false, false))),
                 QStringLiteral("Request failed (500): Database unavailable"));
        QCOMPARE(m_server->requests().size(), 1);

        CloudStorageContext noToken;
        noToken.mode = StorageMode::managed;
        noToken.managedBaseURL = m_server->baseUrl();
        QCOMPARE(
            messageOf(failureOf(manager->persistMeeting(payload(QUuid::createUuid(), "2024-01-01T10:00:00Z"),
                                                        true, false, false, false, std::nullopt, noToken))),
            QStringLiteral("Sign in with Google before storing transcripts in the cloud."));
        CloudStorageContext noSigner;
        noSigner.mode = StorageMode::ownR2;
        QCOMPARE(
            messageOf(failureOf(manager->persistMeeting(payload(QUuid::createUuid(), "2024-01-01T10:00:00Z"),
                                                        true, false, false, false, std::nullopt, noSigner))),
            QStringLiteral("The R2 recording context is unavailable."));
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(m_s3->requests().isEmpty());
    }

    void ownR2ManifestIsMergedAndWritten() {
        useOwnR2();
        const auto manager = makeManager();
        const QUuid id = QUuid::createUuid();
        const QString prefix = "meetings/" + id.toString(QUuid::WithoutBraces).toLower();
        waitForTask(manager->persistMeeting(payload(id, "2024-01-01T10:00:00Z"), true, true, true, false));
        OwnR2MeetingManifest manifest =
            waitForTask(manager->fetchOwnR2Manifest(id, *manager->r2SignerFromSettings()));
        QCOMPARE(manifest.schemaVersion, 2);
        QCOMPARE(manifest.payload.transcript, QString());
        QVERIFY(!manifest.storesTranscript);
        QVERIFY(!manifest.isComplete);
        QCOMPARE(manifest.updatedAt, fixedNow);
        QCOMPARE(manifest.media.size(), 2);
        QCOMPARE(manifest.media.at(0).kind, QStringLiteral("screen"));
        QCOMPARE(manifest.media.at(0).objectKey, prefix + "/recording.mp4");
        QCOMPARE(manifest.media.at(0).contentType, QStringLiteral("video/mp4"));
        QCOMPARE(manifest.media.at(0).byteCount, std::nullopt);
        QCOMPARE(manifest.media.at(1).kind, QStringLiteral("audio"));
        QCOMPARE(manifest.media.at(1).objectKey, prefix + "/audio.m4a");

        // A finished upload's counts survive; a recording no longer kept leaves the list.
        manifest.media[0].byteCount = 1234;
        manifest.media[0].partCount = 1;
        const QByteArray document = manifest.toDocument();
        const R2RequestSigner signer = *manager->r2SignerFromSettings();
        const HttpResponse stored = waitForTask(m_http->send([&] {
            const R2SignedRequest put =
                signer.putRequest(prefix + "/meeting.json", "application/json", sha256Hex(document),
                                  QDateTime::currentDateTimeUtc());
            HttpRequest request;
            request.method = put.method;
            request.url = put.url;
            request.headers = put.headers;
            request.body = document;
            return request;
        }()));
        QCOMPARE(stored.statusCode, 200);
        waitForTask(manager->persistMeeting(payload(id, "2024-01-01T10:00:00Z"), false, true, false, true));
        manifest = waitForTask(manager->fetchOwnR2Manifest(id, signer));
        QCOMPARE(manifest.media.size(), 1);
        QCOMPARE(manifest.media.first().byteCount, std::optional<qint64>(1234));
        QVERIFY(manifest.isComplete);
        QVERIFY(manifest.hasScreenRecording && !manifest.hasAudioRecording);

        waitForTask(manager->persistMeeting(payload(id, "2024-01-01T10:00:00Z"), false, false, false, true));
        QVERIFY(waitForTask(manager->fetchOwnR2Manifest(id, signer)).media.isEmpty());
    }

    void missingManifestIsTheNotFoundFailure() {
        useOwnR2();
        const auto manager = makeManager();
        const std::exception_ptr failure =
            failureOf(manager->fetchOwnR2Manifest(QUuid::createUuid(), *manager->r2SignerFromSettings()));
        QVERIFY(messageOf(failure).startsWith(QStringLiteral("Request failed (404): ")));
    }

    // The library in the user's own bucket

    void ownR2LibraryReadsEveryManifestAcrossPages() {
        useOwnR2();
        m_s3->configure(5 * 1024 * 1024, 2);
        const auto manager = makeManager();
        const QUuid older = QUuid::createUuid(), newer = QUuid::createUuid(), broken = QUuid::createUuid();
        waitForTask(
            manager->persistMeeting(payload(older, "2024-01-01T10:00:00Z"), true, false, false, true));
        waitForTask(manager->persistMeeting(payload(newer, "2024-05-01T10:00:00Z"), true, false, true, true));
        const R2RequestSigner signer = *manager->r2SignerFromSettings();
        // A manifest that is not JSON, and a recording without a manifest.
        for (const QString& key :
             {"meetings/" + broken.toString(QUuid::WithoutBraces).toLower() + "/meeting.json",
              QStringLiteral("meetings/0000/recording.mp4")}) {
            const QByteArray body("not a manifest");
            const R2SignedRequest put =
                signer.putRequest(key, "text/plain", sha256Hex(body), QDateTime::currentDateTimeUtc());
            HttpRequest request;
            request.method = put.method;
            request.url = put.url;
            request.headers = put.headers;
            request.body = body;
            QCOMPARE(waitForTask(m_http->send(request)).statusCode, 200);
        }
        const int before = int(m_s3->requests().size());

        const QList<MeetingRecord> records = waitForTask(manager->loadOwnR2Library());
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).id, newer);
        QCOMPARE(records.at(0).hasAudioRecording, true);
        QCOMPARE(records.at(1).id, older);
        const QJsonArray requests = m_s3->requests();
        int listings = 0, reads = 0;
        for (qsizetype index = before; index < requests.size(); ++index) {
            const QString op = requests.at(index)[QLatin1String("op")].toString();
            listings += op == QLatin1String("list");
            reads += op == QLatin1String("get");
        }
        QCOMPARE(listings, 2);
        QCOMPARE(reads, 3);
    }

    void emptyBucketIsOneListing() {
        useOwnR2();
        const auto manager = makeManager();
        QVERIFY(waitForTask(manager->loadOwnR2Library()).isEmpty());
        QCOMPARE(s3Requests(), QStringList{QStringLiteral("list ")});
    }

    void ownR2ListingFailures_data() {
        QTest::addColumn<QList<QJsonObject>>("faults");
        QTest::addColumn<QString>("message");
        QTest::newRow("truncated without token")
            << QList<QJsonObject>{{{"status", 200},
                                   {"body",
                                    "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>"}}}
            << "R2 truncated the meeting list without a continuation token.";
        QTest::newRow("repeated token")
            << QList<QJsonObject>{{{"truncatedListing", true}}, {{"truncatedListing", true}}}
            << "R2 repeated a continuation token while listing meetings.";
        QTest::newRow("refused") << QList<QJsonObject>{{{"status", 403},
                                                        {"code", "AccessDenied"},
                                                        {"message", "No."}}}
                                 << "Request failed (403): ";
    }

    void ownR2ListingFailures() {
        QFETCH(QList<QJsonObject>, faults);
        QFETCH(QString, message);
        useOwnR2();
        m_s3->addFaults(QStringLiteral("list"), faults);
        const MeetingRecord local = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        writeMeetingFile(local);
        const auto manager = makeManager();
        QVERIFY(messageOf(failureOf(manager->loadOwnR2Library())).startsWith(message));
        QCOMPARE(s3Requests(QStringLiteral("get")).size(), 0);

        m_s3->addFaults(QStringLiteral("list"), faults);
        waitForTask(manager->refreshLibrary());
        QCOMPARE(manager->libraryMeetings(), QList<MeetingRecord>{local});
        QVERIFY(manager->libraryError()->startsWith(
            QStringLiteral("Cloud meetings could not be refreshed. Showing this Mac’s meetings. ") +
            message));
    }

    void ownR2RefreshMergesTheBucket() {
        useOwnR2();
        const auto manager = makeManager();
        const QUuid shared = QUuid::createUuid();
        MeetingRecord local = record(shared, "2024-01-01T10:00:00Z");
        local.localScreenPath = path(QStringLiteral("recordings/call.mp4"));
        local.transcript = QStringLiteral("kept on this computer");
        manager->saveLocalMeeting(local);
        waitForTask(
            manager->persistMeeting(payload(shared, "2024-01-01T10:00:00Z"), true, true, false, true));
        waitForTask(manager->refreshLibrary());
        QCOMPARE(manager->libraryError(), std::nullopt);
        QCOMPARE(manager->libraryMeetings().size(), 1);
        const MeetingRecord merged = manager->libraryMeetings().first();
        QCOMPARE(merged.insights.title, QStringLiteral("Stored in R2"));
        QCOMPARE(merged.transcript, local.transcript);
        QCOMPARE(merged.localScreenPath, local.localScreenPath);
        QVERIFY(merged.hasScreenRecording);
    }

    void ownR2DeleteRemovesObjectsInOrder() {
        useOwnR2();
        const auto manager = makeManager();
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        meeting.hasScreenRecording = true;
        meeting.hasAudioRecording = true;
        manager->saveLocalMeeting(meeting);
        waitForTask(
            manager->persistMeeting(payload(meeting.id, "2024-01-01T10:00:00Z"), false, true, true, true));
        m_s3->reset();

        const QString prefix = "meetings/" + meeting.id.toString(QUuid::WithoutBraces).toLower();
        m_s3->addFault(QStringLiteral("delete"), {{"status", 500}}, prefix + "/audio.m4a");
        QCOMPARE(messageOf(failureOf(manager->deleteLibraryMeeting(meeting))).left(20),
                 QStringLiteral("Request failed (500)"));
        QCOMPARE(s3Requests(),
                 (QStringList{"delete " + prefix + "/recording.mp4", "delete " + prefix + "/audio.m4a"}));
        QVERIFY(QFile::exists(meetingFile(meeting.id)));
        QCOMPARE(manager->libraryMeetings().size(), 1);

        m_s3->reset();
        waitForTask(manager->deleteLibraryMeeting(meeting));
        QCOMPARE(s3Requests(),
                 (QStringList{"delete " + prefix + "/recording.mp4", "delete " + prefix + "/audio.m4a",
                              "delete " + prefix + "/transcript.txt", "delete " + prefix + "/meeting.json"}));
        for (const QJsonValue& request : m_s3->requests())
            QVERIFY(request[QLatin1String("authenticated")].toBool());
        QVERIFY(!QFile::exists(meetingFile(meeting.id)));
        QVERIFY(manager->libraryMeetings().isEmpty());
    }

    // Playback and webhook links

    void playbackPrefersTheLocalFile() {
        useOwnR2();
        const auto manager = makeManager();
        const QString screen = path(QStringLiteral("recordings/call/recording_1.mp4"));
        touch(screen);
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        meeting.hasScreenRecording = true;
        meeting.localScreenPath = screen;
        QCOMPARE(waitForTask(manager->mediaURL(meeting, MeetingMediaKind::screen)),
                 QUrl::fromLocalFile(screen));
        QVERIFY(m_s3->requests().isEmpty());

        meeting.hasAudioRecording = true;
        meeting.localAudioPath = path(QStringLiteral("recordings/call/deleted.m4a"));
        const QUrl link = waitForTask(manager->mediaURL(meeting, MeetingMediaKind::audio));
        QCOMPARE(link.host(), QStringLiteral("127.0.0.1"));
        QVERIFY(link.path().endsWith("/audio.m4a"));
        QCOMPARE(QUrlQuery(link).queryItemValue(QStringLiteral("X-Amz-Expires")), QStringLiteral("3600"));
        const HttpResponse fetched = waitForTask(m_http->send([&] {
            HttpRequest request;
            request.url = link;
            return request;
        }()));
        QCOMPARE(fetched.statusCode, 404); // signed correctly; nothing was uploaded
    }

    void playbackOfAMissingRecordingFails() {
        const auto manager = makeManager();
        QTemporaryDir elsewhere;
        const QString foreign = elsewhere.filePath(QStringLiteral("secret.m4a"));
        touch(foreign);
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        meeting.localAudioPath = foreign;
        QCOMPARE(messageOf(failureOf(manager->mediaURL(meeting, MeetingMediaKind::audio))),
                 QStringLiteral("This meeting has no voice recording."));
        QCOMPARE(messageOf(failureOf(manager->mediaURL(meeting, MeetingMediaKind::screen))),
                 QStringLiteral("This meeting has no screen recording."));
    }

    void playbackUsesTheRecordsStorageMode() {
        const auto manager = makeManager(); // managed is the current mode
        useOwnR2();
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z", StorageMode::ownR2);
        meeting.hasScreenRecording = true;
        const QUrl link = waitForTask(manager->mediaURL(meeting, MeetingMediaKind::screen));
        QCOMPARE(link.port(), m_s3->port());
        QVERIFY(link.path().endsWith("/recording.mp4"));
    }

    void webhookLinks() {
        const auto manager = makeManager();
        const QString audio = path(QStringLiteral("recordings/webhook/audio.m4a"));
        touch(audio);
        MeetingRecord meeting = record(QUuid::createUuid(), "2024-01-01T10:00:00Z");
        meeting.localAudioPath = audio;
        meeting.localScreenPath = path(QStringLiteral("recordings/webhook/gone.mp4"));
        WebhookMediaURLs urls = waitForTask(manager->webhookMediaURLs(meeting));
        QCOMPARE(urls.screen, std::nullopt);
        QCOMPARE(urls.audio, std::optional<QUrl>(QUrl::fromLocalFile(audio)));

        useOwnR2();
        meeting.hasScreenRecording = true;
        urls = waitForTask(manager->webhookMediaURLs(meeting, manager->recordingContext(StorageMode::ownR2)));
        QVERIFY(urls.screen && urls.screen->path().endsWith("/recording.mp4"));
        QCOMPARE(urls.audio, std::optional<QUrl>(QUrl::fromLocalFile(audio)));
    }

    void transportFactory() {
        const auto manager = makeManager();
        CloudStorageContext context;
        context.mode = StorageMode::managed;
        context.managedBaseURL = m_server->baseUrl();
        context.managedToken = QString();
        context.r2Signer = R2RequestSigner("0123456789abcdef0123456789abcdef", "media", "key", "secret");
        try {
            manager->makeStreamingTransport(context);
            QFAIL("a transport was made without a token");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.message(), QStringLiteral("Your Murlane Cloud session expired. Sign in again."));
        }
        context.managedToken = token;
        QVERIFY(
            dynamic_cast<ManagedMediaStreamingTransport*>(manager->makeStreamingTransport(context).get()));
        context.mode = StorageMode::ownR2;
        QVERIFY(dynamic_cast<OwnR2MediaStreamingTransport*>(manager->makeStreamingTransport(context).get()));
        context.r2Signer.reset();
        try {
            manager->makeStreamingTransport(context);
            QFAIL("a transport was made without a signer");
        } catch (const MurlaneError& error) {
            QCOMPARE(error.message(), QStringLiteral("The R2 recording context is unavailable."));
        }
    }

    // The R2 connection test

    void connectionTestWritesReadsAndDeletes() {
        useOwnR2();
        const auto manager = makeManager();
        waitForTask(manager->testR2Connection());
        const QJsonArray requests = m_s3->requests();
        QStringList ops;
        QSet<QString> keys;
        for (const QJsonValue& request : requests) {
            ops.append(request[QLatin1String("op")].toString());
            keys.insert(request[QLatin1String("key")].toString());
            QVERIFY(request[QLatin1String("authenticated")].toBool());
        }
        QCOMPARE(ops, (QStringList{"create", "part", "complete", "get", "delete"}));
        QCOMPARE(keys.size(), 1);
        const QString key = *keys.cbegin();
        QVERIFY(key.startsWith(QStringLiteral("_murlane/connection-tests/")) &&
                key.endsWith(QStringLiteral(".txt")));
        QVERIFY(m_s3->objects().isEmpty());
        QVERIFY(m_s3->openUploads().isEmpty());

        m_s3->reset();
        waitForTask(manager->testR2Connection());
        QVERIFY(!s3Requests().contains("delete " + key));
    }

    void connectionTestFailures_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("ops");
        QTest::newRow("part without ETag") << "part" << QJsonObject{{"omitEtag", true}}
                                           << "R2 did not return an ETag for the multipart connection test."
                                           << QStringList{"create", "part", "abort"};
        QTest::newRow("completion refused")
            << "complete" << QJsonObject{{"status", 400}, {"code", "InvalidPart"}, {"message", "Bad part"}}
            << "Request failed (400): " << QStringList{"create", "part", "complete", "abort"};
        // S3 may say 200 and then report that the completion failed in the body.
        QTest::newRow("error document in a 200 completion")
            << "complete"
            << QJsonObject{{"status", 200},
                           {"body",
                            "  \n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InternalError"
                            "</Code><Message>Please try again.</Message></Error>"}}
            << "R2 request failed (200) [InternalError]: Please try again."
            << QStringList{"create", "part", "complete", "abort"};
        QTest::newRow("other bytes read back")
            << "get" << QJsonObject{{"status", 200}, {"body", ""}}
            << "R2 returned different bytes after completing the multipart test."
            << QStringList{"create", "part", "complete", "get", "delete"};
        QTest::newRow("no upload ID")
            << "create" << QJsonObject{{"status", 200}, {"body", "<InitiateMultipartUploadResult/>"}}
            << "R2 did not return a multipart upload ID." << QStringList{"create"};
        QTest::newRow("delete refused")
            << "delete" << QJsonObject{{"status", 403}, {"code", "AccessDenied"}}
            << "Request failed (403): " << QStringList{"create", "part", "complete", "get", "delete"};
    }

    void connectionTestFailures() {
        QFETCH(QString, op);
        QFETCH(QJsonObject, fault);
        QFETCH(QString, message);
        QFETCH(QStringList, ops);
        useOwnR2();
        m_s3->addFault(op, fault);
        const auto manager = makeManager();
        QVERIFY2(messageOf(failureOf(manager->testR2Connection())).startsWith(message),
                 qPrintable(messageOf(failureOf(manager->testR2Connection()))));
        QStringList sent;
        for (qsizetype index = 0; index < ops.size(); ++index)
            sent.append(m_s3->requests().at(index)[QLatin1String("op")].toString());
        QCOMPARE(sent, ops);
    }

    void connectionTestWithWrongKeysCleansNothing() {
        useOwnR2(QStringLiteral("not-the-secret"));
        const auto manager = makeManager();
        QVERIFY(messageOf(failureOf(manager->testR2Connection()))
                    .startsWith(QStringLiteral("Request failed (403)")));
        QCOMPARE(m_s3->requests().size(), 1);
    }

    void connectionTestNeedsOwnR2AndAllFourValues() {
        auto manager = makeManager();
        QCOMPARE(
            messageOf(failureOf(manager->testR2Connection())),
            QStringLiteral("Choose your own R2 bucket as the storage before testing the R2 connection."));
        useOwnR2();
        m_secrets->write(QString(), SecretAccount::r2SecretAccessKey);
        manager = makeManager();
        QCOMPARE(messageOf(failureOf(manager->testR2Connection())),
                 QStringLiteral("Complete all four R2 fields before testing the connection."));
        QVERIFY(m_s3->requests().isEmpty());
    }

    void endpointErrorsAreReworded_data() {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("host not found")
            << int(TransportFailure::hostNotFound)
            << "Couldn't resolve your R2 endpoint. Check the Account ID and your network connection.";
        QTest::newRow("TLS")
            << int(TransportFailure::tlsFailure)
            << "Couldn't open a secure connection to your R2 endpoint. Double-check the Account ID — "
               "it's the 32-character ID shown on the Cloudflare R2 overview page, not the Access Key "
               "ID or a token ID. If it's correct, a VPN or proxy may be intercepting TLS.";
        QTest::newRow("timed out") << int(TransportFailure::timedOut) << "as it was";
    }

    void endpointErrorsAreReworded() {
        QFETCH(int, failure);
        QFETCH(QString, message);
        const std::exception_ptr original =
            std::make_exception_ptr(TransportError(TransportFailure(failure), QStringLiteral("as it was")));
        QCOMPARE(messageOf(CloudStorageManager::r2EndpointError(original)), message);
        const std::exception_ptr own = std::make_exception_ptr(MurlaneError::invalidResponse("kept"));
        QCOMPARE(messageOf(CloudStorageManager::r2EndpointError(own)), QStringLiteral("kept"));
    }

    void tlsFailureOfTheEndpointIsExplained() {
        useOwnR2();
        auto configuration = this->configuration();
        // A TLS server that this client does not trust stands in for an intercepted endpoint.
        HttpClient untrusting;
        configuration.http = &untrusting;
        StorageSettings settings(
            *m_defaults, *m_secrets,
            R2Endpoint{QStringLiteral("https"), QStringLiteral("127.0.0.1"), m_server->port()});
        configuration.settings = &settings;
        CloudStorageManager manager(configuration);
        QVERIFY(messageOf(failureOf(manager.testR2Connection()))
                    .startsWith(QStringLiteral("Couldn't open a secure connection")));
    }
};

QTEST_GUILESS_MAIN(tst_CloudStorageManager)
#include "tst_CloudStorageManager.moc"
