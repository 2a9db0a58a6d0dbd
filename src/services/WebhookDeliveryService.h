#pragma once

#include "core/Clock.h"
#include "core/HttpClient.h"
#include "model/MeetingPayload.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QFile;

namespace murlane {

class SecretStore;
class WebhookSettings;

// Posts one meeting to the user's webhook, as a JSON envelope with links or as
// multipart form data with the recordings, or sends the "connection.test" event.
// Built for one delivery; never retries. Keep it alive while awaiting it.
class WebhookDeliveryService {
public:
    WebhookDeliveryService(QUrl url, QString secret, HttpClient* session);
    // From the stored address, trimmed as WebhookSettings reads it, so an address that
    // counts as configured is the address that receives the delivery.
    WebhookDeliveryService(const QString& storedAddress, QString secret, HttpClient* session);

    // The delivery the user configured: the stored address (trimmed) and the secret
    // stored under SecretAccount::webhookSecret (empty when none is stored).
    static WebhookDeliveryService configured(const WebhookSettings& settings, SecretStore& secrets,
                                             HttpClient* session);

    const QUrl& url() const { return m_url; }
    const QString& secret() const { return m_secret; }
    void setClock(WallClock now) { m_now = std::move(now); }
    // Where multipart bodies are written; bodyFolder() unless a test points elsewhere.
    void setBodyFolder(QString folder) { m_bodyFolder = std::move(folder); }

    QCoro::Task<void> deliverJSON(MeetingPayload meeting, std::optional<QUrl> screenURL,
                                  std::optional<QUrl> audioURL) const;
    // The recordings are streamed into a private temporary body file off the GUI
    // thread and uploaded from it; the file is gone after every outcome.
    QCoro::Task<void> deliverMultipart(MeetingPayload meeting, std::optional<QUrl> screenFileURL,
                                       std::optional<QUrl> audioFileURL) const;
    QCoro::Task<void> sendTestEvent() const;

    static void checkWebhookReply(const HttpResponse& response);

    // Writes the whole multipart body into a new file in `folder` and returns its
    // path; on any failure the file is removed and the error thrown (FileSystemError).
    static QString buildMultipartBody(const MeetingPayload& meeting, const std::optional<QUrl>& screenFileURL,
                                      const std::optional<QUrl>& audioFileURL, const QString& boundary,
                                      const QString& folder = bodyFolder());
    static void appendFilePart(const QString& name, const QUrl& fileURL, const QString& boundary,
                               QFile& body);
    static void removeTemporaryFile(const QString& path);

    // The folder of the body files: readable by the user alone, created on demand.
    static QString bodyFolder();
    // Deletes body files that an earlier run left behind when it ended mid-delivery.
    static void removeLeftoverBodyFiles(const QString& folder = bodyFolder());

    static constexpr qint64 copyChunkSize = 1024 * 1024;

private:
    // The scheme check, an address and a secret that a request can carry.
    void checkBeforeSending() const;
    QList<QPair<QByteArray, QByteArray>> headers(const QByteArray& contentType, const QByteArray& event,
                                                 const QByteArray& deliveryId) const;

    QUrl m_url;
    QString m_secret;
    HttpClient* m_session;
    // False when the stored address spelt the scheme in another letter case.
    bool m_schemeWrittenExactly = true;
    // The stored address holds a line break or another control character.
    bool m_addressBreaksItsLine = false;
    WallClock m_now = systemClock();
    QString m_bodyFolder;
};

} // namespace murlane
