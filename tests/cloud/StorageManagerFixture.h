#pragma once

#include "MemorySecretStore.h"
#include "S3TestServer.h"
#include "TestHttpServer.h"
#include "cloud/CloudStorageManager.h"
#include "cloud/StorageSettings.h"
#include "core/HttpClient.h"
#include "core/UserDefaults.h"
#include "model/MeetingPayload.h"
#include "model/MeetingRecord.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <vector>

namespace murlane {

// The storage manager's world as its suites meet it: a private folder and
// settings, a signed-in Murlane Cloud session on a local managed service
// (TLS), the user's own bucket on the S3 test server (chosen with useOwnR2()),
// and a fixed clock. Suites derive from it and call its set-up and tear-down
// from their own slots.
class StorageManagerFixture : public QObject {
protected:
    static const QString tokenAccount;
    static const QString token;
    static const QDateTime fixedNow;

    static QDateTime at(const char* text);
    // A saved meeting of a storage mode, fifteen minutes long.
    static MeetingRecord record(const QUuid& id, const char* startedAt,
                                StorageMode mode = StorageMode::ownR2);
    // A meeting as the managed service lists it.
    static QJsonObject cloudMeeting(const QUuid& id, const char* startedAt,
                                    const QString& transcript = QString());
    // One page of the managed meeting list.
    static TestReply page(const QJsonArray& meetings, const QJsonValue& nextOffset = QJsonValue());
    static void touch(const QString& path, const QByteArray& bytes = "media");
    static MeetingPayload payload(const QUuid& id, const char* startedAt);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<MemorySecretStore> m_secrets;
    // One per manager, each reading the settings as a new launch would.
    std::vector<std::unique_ptr<StorageSettings>> m_settings;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<S3TestServer> m_s3;
    int m_recoveryRuns = 0;

    // initTestCase / cleanupTestCase / init / cleanup of the suites. False:
    // a server did not come up (the S3 server's reason in its errorText()).
    bool startS3();
    void stopS3();
    bool setUp();
    void tearDown();

    QString path(const QString& relative) const { return m_dir->filePath(relative); }
    QString meetingsFolder() const { return path(QStringLiteral("support/Meetings")); }
    QString meetingFile(const QUuid& id) const;

    CloudStorageManager::Configuration configuration();
    std::unique_ptr<CloudStorageManager> makeManager();

    // The user's own bucket on the S3 test server, chosen as the storage.
    void useOwnR2(const QString& secret = QLatin1String(S3TestServer::secretAccessKey));
    // "op key" of every request the S3 test server received.
    QStringList s3Requests(const QString& op = {});
    void writeMeetingFile(const MeetingRecord& meeting);
};

} // namespace murlane
