#pragma once

#include "cloud/CloudStorageManager.h"
#include "cloud/r2/R2Endpoint.h"
#include "core/Clock.h"
#include "upload/InterruptedUploadRecovery.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace murlane {

class CalendarMeetingSuggester;
class HttpClient;
class LocalCalendarStore;
class MediaStreamingUploadJournal;
class RecordingFileUploader;
class SecretStore;
class SingleInstanceLock;
class StorageSettings;
class TranscriptionManager;
class UserDefaults;
class WebhookDeliveryService;
class WebhookSettings;

// The program-wide services, built once at launch before anything that uses
// them: the storage settings and the cloud storage behind them (with the
// recovery of uploads an earlier run left open), the transcription and
// meeting notes, the webhook settings and the calendar suggester, on the
// settings, secure store, HTTP client, upload journal and clock they share.
// The program hands each window's object, and the recorder, the ones it
// uses; none of them builds or owns a service.
class Services : public QObject {
    Q_OBJECT

public:
    struct Configuration {
        UserDefaults* defaults = nullptr; // required
        SecretStore* secrets = nullptr;   // required
        HttpClient* http = nullptr;       // required
        // Where R2 requests go instead of the account's own endpoint (tests).
        std::optional<R2Endpoint> r2Endpoint;
        // The storage manager's own configuration; its storage settings and
        // client are these, and the recovery of interrupted uploads runs on
        // this journal unless a recovery is given.
        CloudStorageManager::Configuration cloud;
        // Held while the recovery touches the journal; null: no lock.
        SingleInstanceLock* instanceLock = nullptr;
        // Empty: the real services.
        QUrl assemblyAIBaseURL;
        QUrl openAIBaseURL;
        // Where webhook bodies are written; empty: the delivery's own folder.
        QString webhookBodyFolder;
        // The desktop's calendars; empty: Evolution Data Server.
        std::shared_ptr<LocalCalendarStore> calendarStore;
        // The upload journal; null: the program's shared journal.
        MediaStreamingUploadJournal* journal = nullptr;
        // The current time; empty: the system clock.
        WallClock clock;
    };

    explicit Services(Configuration configuration, QObject* parent = nullptr);
    ~Services() override;

    UserDefaults& defaults() const { return *m_configuration.defaults; }
    SecretStore& secrets() const { return *m_configuration.secrets; }
    HttpClient& http() const { return *m_configuration.http; }
    StorageSettings& storageSettings() const { return *m_storageSettings; }
    CloudStorageManager& cloudStorage() const { return *m_cloudStorage; }
    TranscriptionManager& transcription() const { return *m_transcription; }
    WebhookSettings& webhookSettings() const { return *m_webhookSettings; }
    CalendarMeetingSuggester& calendarSuggester() const { return *m_calendarSuggester; }
    MediaStreamingUploadJournal& journal() const;
    // The clock every service dates by.
    WallClock clock() const;
    QDateTime now() const { return clock()(); }

    // The webhook delivery the user configured (address and secret).
    WebhookDeliveryService webhookDelivery() const;
    // Uploads of a recording's local files to the storage of a given context.
    RecordingFileUploader fileUploader() const;
    // Sends the copy of a meeting's recording that waits on this computer,
    // and marks the meeting as the upload ends (interrupted, or kept on this
    // computer). Does nothing when the configuration gave its own recovery.
    QCoro::Task<> sendLocalCopy(const QUuid& meetingID);
    // Who hears what the recovery of interrupted uploads kept of a meeting,
    // and of a meeting whose recording waits on this computer: the keeper of
    // the meeting records. Unset, the recovery tells no one.
    void setSalvageHandlers(InterruptedUploadRecovery::SalvageHandler salvaged,
                            InterruptedUploadRecovery::KeptLocallyHandler keptLocally);

private:
    struct SalvageHandlers {
        InterruptedUploadRecovery::SalvageHandler salvaged;
        InterruptedUploadRecovery::KeptLocallyHandler keptLocally;
    };
    Configuration m_configuration;
    std::unique_ptr<StorageSettings> m_storageSettings;
    std::unique_ptr<TranscriptionManager> m_transcription;
    std::unique_ptr<CloudStorageManager> m_cloudStorage;
    std::unique_ptr<WebhookSettings> m_webhookSettings;
    std::unique_ptr<CalendarMeetingSuggester> m_calendarSuggester;
    std::function<QCoro::Task<>(QUuid)> m_sendLocalCopy;
    // Shared with the recovery's runs, which may outlive a handler's owner's
    // interest but never read it after the services are gone.
    std::shared_ptr<SalvageHandlers> m_salvageHandlers = std::make_shared<SalvageHandlers>();
};

} // namespace murlane
