/*
 * Supplies storage manager tests with sample meetings, a scripted TLS server in the managed
 * service's place and a local S3 server in R2's. startS3() has to succeed before setUp() or
 * configuration(), since both use that server without a check. configuration() ties the account's
 * parts together through plain pointers, and makeManager() wraps it, so managers must be destroyed
 * before tearDown(). Time is fixed and upload recovery is merely counted, which keeps results
 * repeatable.
 */
#include "StorageManagerFixture.h"

#include "cloud/library/MeetingFileCoder.h"
#include "model/JsonCoding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace murlane {

const QString StorageManagerFixture::tokenAccount = SecretAccount::managedSessionToken;
const QString StorageManagerFixture::token = QStringLiteral("session-token-7f3a");
const QDateTime StorageManagerFixture::fixedNow = QDateTime(QDate(2025, 6, 1), QTime(12, 0, 0), Qt::UTC);

// Text without an offset or a trailing Z is read as local time and then converted, so fixtures
// should carry one to mean the same instant on every machine. Unparsable text gives an invalid
// date.
QDateTime StorageManagerFixture::at(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toUTC();
}

// A finished, saved meeting of 900 seconds: one started at 10:00 ends at 10:15, which also becomes
// its creation and update time.
MeetingRecord StorageManagerFixture::record(const QUuid& id, const char* startedAt, StorageMode mode) {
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

// The extra field at the end means that a reader which rejects unknown keys would fail on these
// meetings.
QJsonObject StorageManagerFixture::cloudMeeting(const QUuid& id, const char* startedAt,
                                                const QString& transcript) {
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

// An undefined offset leaves the key out, while a null one is sent as JSON null, so tests can
// produce both forms of a page without a number.
TestReply StorageManagerFixture::page(const QJsonArray& meetings, const QJsonValue& nextOffset) {
    QJsonObject body{{"meetings", meetings}};
    if (!nextOffset.isUndefined())
        body.insert("nextOffset", nextOffset);
    return TestReply::json(200, body);
}

// Creates missing parent folders and replaces existing content. QVERIFY returns from this helper
// alone, so the calling test carries on after a failure.
void StorageManagerFixture::touch(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

MeetingPayload StorageManagerFixture::payload(const QUuid& id, const char* startedAt) {
    MeetingPayload payload;
    payload.id = id;
    payload.startedAt = at(startedAt);
    payload.endedAt = payload.startedAt.addSecs(300);
    payload.durationSeconds = 300;
    payload.transcript = QStringLiteral("Everything we said");
    payload.insights.title = QStringLiteral("Stored in R2");
    return payload;
}

bool StorageManagerFixture::startS3() {
    m_s3 = std::make_unique<S3TestServer>();
    return m_s3->start();
}

void StorageManagerFixture::stopS3() {
    m_s3.reset();
}

bool StorageManagerFixture::setUp() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_defaults = std::make_unique<UserDefaults>(path(QStringLiteral("settings.json")));
    m_secrets = std::make_unique<MemorySecretStore>();
    m_http = std::make_unique<HttpClient>();
    m_http->setSslConfiguration(TestHttpServer::clientSslConfiguration());
    m_server = std::make_unique<TestHttpServer>(TestHttpServer::Mode::tls);
    if (!m_server->listen())
        return false;
    m_defaults->setString(QStringLiteral("ManagedAPIBaseURL"), m_server->baseUrl().toString());
    m_defaults->setString(QStringLiteral("RecordingsDirectory"), path(QStringLiteral("recordings")));
    m_secrets->write(token, tokenAccount);
    m_recoveryRuns = 0;
    // The S3 server is reset and not recreated, so it keeps running across tests until stopS3().
    m_s3->reset();
    return true;
}

void StorageManagerFixture::tearDown() {
    m_server.reset();
    m_http.reset();
    // The settings hold on to the defaults and secrets they were built from, so they are dropped
    // before those.
    m_settings.clear();
    m_secrets.reset();
    m_defaults.reset();
    m_dir.reset();
}

QString StorageManagerFixture::meetingFile(const QUuid& id) const {
    // The file name is optional and is dereferenced unchecked, so the id must be one the coder
    // accepts.
    return QDir(meetingsFolder()).filePath(*MeetingFileCoder::meetingFileName(id));
}

CloudStorageManager::Configuration StorageManagerFixture::configuration() {
    // Sends R2 traffic to the local server over plain HTTP. The port is read on each call, and a
    // new settings object is added without disturbing those that earlier managers point to.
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

std::unique_ptr<CloudStorageManager> StorageManagerFixture::makeManager() {
    return std::make_unique<CloudStorageManager>(configuration());
}

// Bucket and access key match the S3 test server, while the secret is the caller's, so a test can
// also pass a wrong one.
void StorageManagerFixture::useOwnR2(const QString& secret) {
    m_defaults->setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
    m_defaults->setString(QStringLiteral("R2AccountID"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    m_defaults->setString(QStringLiteral("R2Bucket"), QLatin1String(S3TestServer::bucket));
    m_secrets->write(QLatin1String(S3TestServer::accessKeyID), SecretAccount::r2AccessKeyID);
    m_secrets->write(secret, SecretAccount::r2SecretAccessKey);
}

// Gives each request as operation, space, key, in the order the server lists them. An empty op
// selects all of them, and a request without a key keeps the trailing space.
QStringList StorageManagerFixture::s3Requests(const QString& op) {
    QStringList result;
    const QJsonArray requests = op.isEmpty() ? m_s3->requests() : m_s3->requests(op);
    for (const QJsonValue& request : requests)
        result.append(request[QLatin1String("op")].toString() + QLatin1Char(' ') +
                      request[QLatin1String("key")].toString());
    return result;
}

// Writes where meetingFile() looks and in the coder's own format, so a manager using the same
// support folder can find the meeting as if stored earlier.
void StorageManagerFixture::writeMeetingFile(const MeetingRecord& meeting) {
    QDir().mkpath(meetingsFolder());
    QFile file(meetingFile(meeting.id));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(MeetingFileCoder::encode(meeting));
}

} // namespace murlane
