/*
 * Builds the long-lived services in the order they depend on each other, and makes deliveries and
 * uploaders on request. The storage settings come first because the recovery hooks and the cloud
 * storage use them; settling interrupted saves comes last. Recovery reports through handlers that
 * are set only after construction, so its callbacks hold a shared block in which the handlers are
 * looked up later. Gaps in the configuration are filled with defaults on the way.
 */
#include "services/Services.h"

#include "cloud/StorageSettings.h"
#include "cloud/calendars/CalendarMeetingSuggester.h"
#include "cloud/calendars/EvolutionCalendarStore.h"
#include "core/HttpClient.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookDeliveryService.h"
#include "services/WebhookSettings.h"
#include "upload/InterruptedUploadRecovery.h"
#include "upload/MediaStreamingUploadJournal.h"
#include "upload/RecordingFileUploader.h"

#include <QPointer>

namespace murlane {

Services::Services(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration)) {
    // Q_ASSERT is normally absent from release builds, and these pointers are dereferenced right
    // below. The caller has to supply all three and keep them alive, as they are not owned here.
    Q_ASSERT(m_configuration.defaults && m_configuration.secrets && m_configuration.http);
    UserDefaults& settings = *m_configuration.defaults;
    m_storageSettings =
        std::make_unique<StorageSettings>(settings, *m_configuration.secrets, m_configuration.r2Endpoint);
    m_transcription =
        std::make_unique<TranscriptionManager>(m_configuration.http, settings, *m_configuration.secrets);
    // An empty address is skipped, so the default the manager was constructed with stays in place.
    if (!m_configuration.assemblyAIBaseURL.isEmpty())
        m_transcription->setAssemblyAIBaseURL(m_configuration.assemblyAIBaseURL);
    if (!m_configuration.openAIBaseURL.isEmpty())
        m_transcription->setOpenAIBaseURL(m_configuration.openAIBaseURL);

    // A copy is completed and then moved into the manager. The storage settings are always
    // replaced, while the client, recovery and clock are filled in only where the caller left them
    // empty.
    CloudStorageManager::Configuration cloud = m_configuration.cloud;
    cloud.settings = m_storageSettings.get();
    if (!cloud.http)
        cloud.http = m_configuration.http;
    if (!cloud.interruptedUploadRecovery) {
        // What a recovery saved of a crashed recording, and what waits on
        // this computer, is told to whoever keeps the meeting records (the
        // recorder sets its handlers); a journal it had to set aside is
        // told where the library tells its problems.
        const std::shared_ptr<SalvageHandlers> handlers = m_salvageHandlers;
        InterruptedUploadRecovery::Reporting reporting;
        // The lambda holds the block itself, which keeps it alive and lets setSalvageHandlers()
        // fill it later. An unset handler is skipped.
        reporting.salvaged = [handlers](const QUuid& meetingID, const QList<MediaStreamingMediaResult>& media,
                                        std::optional<double> keptSeconds, const QString& dropped) {
            if (handlers->salvaged)
                handlers->salvaged(meetingID, media, keptSeconds, dropped);
        };
        reporting.keptLocally = [handlers](const QUuid& meetingID) {
            if (handlers->keptLocally)
                handlers->keptLocally(meetingID);
        };
        // The pointer turns null once this object is gone, and a late notice is then dropped. The
        // cloud storage is created further down, so a notice must not arrive before that.
        const QPointer<Services> self(this);
        reporting.notice = [self](const QString& notice) {
            if (self)
                self->cloudStorage().setLibraryError(notice);
        };
        // The reporting is passed on unmoved here and moved by the next call; the other order
        // would leave this sender with emptied callbacks.
        m_sendLocalCopy = InterruptedUploadRecovery::copySender(this, *m_storageSettings, journal(),
                                                                TransportEnvironment{m_configuration.http},
                                                                m_configuration.instanceLock, reporting);
        cloud.interruptedUploadRecovery = InterruptedUploadRecovery::settingsHook(
            this, *m_storageSettings, journal(), TransportEnvironment{m_configuration.http},
            m_configuration.instanceLock, std::move(reporting));
    }
    if (!cloud.clock)
        cloud.clock = m_configuration.clock;
    // The configuration is used up here, so its defaults have to be in place by now.
    m_cloudStorage = std::make_unique<CloudStorageManager>(std::move(cloud));
    m_webhookSettings =
        std::make_unique<WebhookSettings>(settings, nullptr, m_configuration.webhookBodyFolder);
    std::shared_ptr<LocalCalendarStore> calendars = m_configuration.calendarStore;
    if (!calendars)
        calendars = std::make_shared<EvolutionCalendarStore>();
    m_calendarSuggester = std::make_unique<CalendarMeetingSuggester>(calendars, m_configuration.clock);

    // Meetings an earlier run left half saved are settled before anything
    // reads the library.
    m_cloudStorage->normalizeInterruptedSaves();
}

// Defined here because destroying the unique_ptr members needs complete types, and the header only
// forward-declares several of them.
Services::~Services() = default;

MediaStreamingUploadJournal& Services::journal() const {
    return m_configuration.journal ? *m_configuration.journal : MediaStreamingUploadJournal::shared();
}

// now() calls the result at once, so an empty configured clock is replaced instead of being
// returned.
WallClock Services::clock() const {
    return m_configuration.clock ? m_configuration.clock : systemClock();
}

// Reads the address and the secret anew at each call, so a change to either shows in the next
// delivery asked for.
WebhookDeliveryService Services::webhookDelivery() const {
    WebhookDeliveryService delivery(m_webhookSettings->urlString(),
                                    m_configuration.secrets->read(SecretAccount::webhookSecret),
                                    m_configuration.http);
    if (!m_configuration.webhookBodyFolder.isEmpty())
        delivery.setBodyFolder(m_configuration.webhookBodyFolder);
    if (m_configuration.clock)
        delivery.setClock(m_configuration.clock);
    return delivery;
}

void Services::setSalvageHandlers(InterruptedUploadRecovery::SalvageHandler salvaged,
                                  InterruptedUploadRecovery::KeptLocallyHandler keptLocally) {
    // Fills the existing block instead of replacing it, because the recovery callbacks captured
    // that one; with a new block they would go on using the old handlers.
    m_salvageHandlers->salvaged = std::move(salvaged);
    m_salvageHandlers->keptLocally = std::move(keptLocally);
}

QCoro::Task<> Services::sendLocalCopy(const QUuid& meetingID) {
    // The function is set only in the constructor's recovery branch, and calling an empty
    // std::function would throw.
    if (m_sendLocalCopy)
        co_await m_sendLocalCopy(meetingID);
}

// The settings are lent as a raw pointer; ownership stays with the services.
RecordingFileUploader Services::fileUploader() const {
    return RecordingFileUploader(TransportEnvironment{m_configuration.http}, m_storageSettings.get());
}

} // namespace murlane
