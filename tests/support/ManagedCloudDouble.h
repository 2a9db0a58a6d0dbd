#pragma once

#include "TestHttpServer.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

// Murlane Cloud's meeting and media routes over TLS on 127.0.0.1, as a test
// double that keeps what it is sent: meeting records, multipart uploads with
// their parts, finished objects and time-limited links that it serves itself.
// Every route checks the bearer token; faults are scripted per operation.
class ManagedCloudDouble {
public:
    static constexpr auto token = "managed-session-token-for-tests";

    // basePath: the API's own path in front of "v1/" ("/api" or empty).
    explicit ManagedCloudDouble(const QString& basePath = QString());

    bool listen();
    // The API base URL the transport is given (https://127.0.0.1:<port><basePath>).
    QUrl baseUrl() const;
    murlane::TestHttpServer& server() { return m_server; }

    // The next requests of an operation ("register", "begin", "part", "complete", "abort",
    // "discard", "delete", "access") get these replies instead, one each, in order.
    void addFaults(const QString& op, const QList<murlane::TestReply>& replies);

    QHash<QString, QJsonObject> meetings; // lower-case id -> record
    QMap<QString, QByteArray> objects;    // object key -> bytes
    // The time-limited links serve their files in pieces of this many bytes,
    // one every fileChunkIntervalMs (0: the whole file at once).
    int fileChunkSize = 0;
    int fileChunkIntervalMs = 0;
    QStringList openUploads() const { return m_uploads.keys(); } // upload IDs
    int requestCount(const QString& op) const { return m_counts.value(op); }

private:
    struct Upload {
        QString meetingID;
        QString kind;
        QMap<int, QPair<QByteArray, QString>> parts; // number -> (bytes, etag)
    };

    murlane::TestReply handle(const murlane::RecordedRequest& request);
    murlane::TestReply serveFile(const murlane::RecordedRequest& request);
    murlane::TestReply operate(const QString& op, const murlane::RecordedRequest& request,
                               const QStringList& segments);

    murlane::TestHttpServer m_server{murlane::TestHttpServer::Mode::tls};
    QString m_basePath;
    QHash<QString, Upload> m_uploads;
    QHash<QString, QList<murlane::TestReply>> m_faults;
    QHash<QString, int> m_counts;
    int m_nextUpload = 1;
};
