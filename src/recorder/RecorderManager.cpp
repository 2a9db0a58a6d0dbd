#include "recorder/RecorderManager.h"

#include "cloud/StorageSettings.h"
#include "cloud/calendars/CalendarMeetingSuggester.h"
#include "cloud/calendars/EvolutionCalendarStore.h"
#include "core/HttpClient.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "core/UserReadableError.h"
#include "recorder/CallNaming.h"
#include "recorder/RecorderLogging.h"
#include "recorder/RecordingOverlayWindow.h"
#include "recorder/RecordingStarter.h"
#include "recorder/SavePipeline.h"
#include "recorder/SaveRetries.h"
#include "recorder/WebhookRedelivery.h"
#include "services/Services.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookSettings.h"
#include "upload/InterruptedUploadRecovery.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtConcurrent>

namespace murlane {

RecorderManager::RecorderManager(Services& services, Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_configuration(std::move(configuration))
    , m_run(std::make_unique<RecordingRun>(*this, m_status)) {
    UserDefaults& settings = m_services.defaults();

    m_savePipeline =
        m_configuration.savePipeline ? m_configuration.savePipeline : std::make_shared<SavePipeline>();
    m_sleeper = m_configuration.sleeper ? m_configuration.sleeper : realSleeper();
    m_meetingChanges = new MeetingChangeGate(this);
    if (!m_configuration.ownWindows)
        m_configuration.ownWindows = std::make_shared<OwnWindowRegistry>();
    // The real border needs a windowing system; a run without one (a
    // command-line tool, a headless test) gets a border that draws nothing.
    if (m_configuration.border)
        m_border = m_configuration.border;
    else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        m_border = std::make_shared<RecordingOverlayWindow>(m_configuration.ownWindows);
    else
        m_border = std::make_shared<NullRecordingBorder>();
    if (!m_configuration.captureFactory) {
        ScreenRecorder::Platform platform;
        platform.ownWindows = m_configuration.ownWindows;
        platform.screenCastTokens = ScreenCastTokens::inSettings(defaults());
        m_configuration.captureFactory = ScreenRecorderCapture::factory(platform);
    }
    if (!m_configuration.listMicrophones)
        m_configuration.listMicrophones = [] {
            return listMicrophones();
        };
    m_naming = std::make_unique<CallNaming>(*this);

    // The settings: anything but a stored Bool counts as on.
    m_showRecordingBorder = settings.boolValue(QString::fromLatin1(showBorderKey)).value_or(true);
    m_callDetectionEnabled = settings.boolValue(QString::fromLatin1(callDetectionKey)).value_or(true);
    m_callPreferences = loadCallPreferences();
    if (const std::optional<QString> name = savedClientName())
        m_clientNameInput = *name;

    refreshMicrophones();

    // Every new list of the library brings the waiting clean-ups in line with it.
    connect(&m_services.cloudStorage(), &CloudStorageManager::libraryMeetingsChanged, this,
            &RecorderManager::reconcileDeferredMediaCleanups, Qt::QueuedConnection);
    reconcileDeferredMediaCleanups();
    refreshSuggestedMeetingName();
}

RecorderManager::~RecorderManager() {
    for (const QUuid& id : m_savePipeline->scheduledDeferredMediaCleanups())
        m_savePipeline->cancelDeferredMediaCleanup(id);
}

TranscriptionManager* RecorderManager::transcriptionManager() const {
    return &m_services.transcription();
}
CloudStorageManager* RecorderManager::cloudStorage() const {
    return &m_services.cloudStorage();
}
WebhookSettings* RecorderManager::webhookSettings() const {
    return &m_services.webhookSettings();
}
CalendarMeetingSuggester& RecorderManager::calendarSuggester() const {
    return m_services.calendarSuggester();
}
UserDefaults& RecorderManager::defaults() const {
    return m_services.defaults();
}
SecretStore& RecorderManager::secrets() const {
    return m_services.secrets();
}
StorageSettings& RecorderManager::storageSettings() const {
    return m_services.storageSettings();
}
HttpClient* RecorderManager::http() const {
    return &m_services.http();
}
MediaStreamingUploadJournal& RecorderManager::journal() const {
    return m_services.journal();
}
QDateTime RecorderManager::now() const {
    return m_services.now();
}
WallClock RecorderManager::clock() const {
    return m_services.clock();
}
WebhookDeliveryService RecorderManager::webhookDelivery() const {
    return m_services.webhookDelivery();
}

QString RecorderManager::describe(std::exception_ptr error) {
    if (!error)
        return QStringLiteral("An unknown error occurred.");
    return userReadableText(error);
}

// Published state

namespace {

// True when the value changed (and was announced).
template <typename T, typename Signal>
bool assign(RecorderManager* self, T& field, const T& value, Signal signal) {
    if (field == value)
        return false;
    field = value;
    Q_EMIT(self->*signal)();
    return true;
}

} // namespace

void RecorderManager::setClientNameInput(const QString& text) {
    assign(this, m_clientNameInput, text, &RecorderManager::clientNameInputChanged);
}
void RecorderManager::setShowRecordingBorder(bool show) {
    assign(this, m_showRecordingBorder, show, &RecorderManager::showRecordingBorderChanged);
    m_services.defaults().setBool(QString::fromLatin1(showBorderKey), show);
    if (show && isRecording())
        m_border->show(recorder() ? recorder()->recordingDisplayID() : std::nullopt);
    else
        m_border->hide();
}
void RecorderManager::setCallDetectionEnabled(bool enabled) {
    const bool changed = m_callDetectionEnabled != enabled;
    m_callDetectionEnabled = enabled;
    m_services.defaults().setBool(QString::fromLatin1(callDetectionKey), enabled);
    if (changed)
        Q_EMIT callDetectionEnabledChanged();
}
void RecorderManager::selectMicrophone(const QString& id) {
    const std::optional<QString> value = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    if (value)
        m_services.defaults().setString(QString::fromLatin1(selectedMicrophoneKey), *value);
    assign(this, m_selectedMicrophoneID, value, &RecorderManager::selectedMicrophoneIDChanged);
}
void RecorderManager::setCallPreferences(const CallPreferences& preferences) {
    const bool changed = !(m_callPreferences == preferences);
    m_callPreferences = preferences;
    m_services.defaults().setBytes(QString::fromLatin1(callPreferencesKey), preferences.toStoredDefault());
    if (changed)
        Q_EMIT callPreferencesChanged();
}
void RecorderManager::setActiveCallPreference(CallPreferenceFlag flag, bool value) {
    std::optional<CallPreferences>& active = m_run->activeCallPreferences();
    if (!active)
        return;
    CallPreferences& preferences = *active;
    switch (flag) {
    case CallPreferenceFlag::keepScreenRecording:
        preferences.keepScreenRecording = value;
        break;
    case CallPreferenceFlag::keepAudioRecording:
        preferences.keepAudioRecording = value;
        break;
    case CallPreferenceFlag::storeTranscriptInCloud:
        preferences.storeTranscriptInCloud = value;
        break;
    case CallPreferenceFlag::sendToWebhook:
        preferences.sendToWebhook = value;
        break;
    }
    // A toggle that snapped back in the view is redrawn from this value.
    Q_EMIT activeCallPreferencesChanged();
}

bool RecorderManager::canRecoverLegacyRecording() const {
    const std::optional<LegacyRecordingArtifacts>& artifacts = lastArtifacts();
    return artifacts && QFileInfo(artifacts->screenURL.toLocalFile()).isFile() && isIdle();
}

// Settings

CallPreferences RecorderManager::loadCallPreferences() const {
    return CallPreferences::fromStoredDefault(
        m_services.defaults().bytesValue(QString::fromLatin1(callPreferencesKey)).value_or(QByteArray()));
}

std::optional<QString> RecorderManager::savedClientName() const {
    const QString name = m_services.defaults()
                             .stringValue(QString::fromLatin1(lastClientNameKey))
                             .value_or(QString())
                             .trimmed();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

// Microphones

QCoro::Task<> RecorderManager::refreshMicrophones() {
    // Asking the sound server blocks; the windows must not wait for it.
    const QPointer<RecorderManager> self(this);
    const std::function<std::vector<MicrophoneDevice>()> list = m_configuration.listMicrophones;
    QFuture<std::vector<MicrophoneDevice>> work = QtConcurrent::run([list] { return list(); });
    const std::vector<MicrophoneDevice> devices = co_await work;
    if (self)
        self->applyMicrophones(devices);
}

void RecorderManager::applyMicrophones(const std::vector<MicrophoneDevice>& devices) {
    const QList<MicrophoneDevice> list(devices.begin(), devices.end());
    assign(this, m_microphoneDevices, list, &RecorderManager::microphoneDevicesChanged);
    // The stored choice while its source exists; otherwise (unplugged, or
    // never chosen) the server's first microphone, without forgetting the
    // stored choice, so the microphone is used again once it is back.
    const std::optional<QString> stored =
        m_services.defaults().stringValue(QString::fromLatin1(selectedMicrophoneKey));
    std::optional<QString> chosen;
    if (stored &&
        std::any_of(list.begin(), list.end(), [&](const MicrophoneDevice& d) { return d.id == *stored; }))
        chosen = stored;
    else if (!list.isEmpty())
        chosen = list.first().id;
    assign(this, m_selectedMicrophoneID, chosen, &RecorderManager::selectedMicrophoneIDChanged);
}

std::optional<MicrophoneDevice> RecorderManager::selectedMicrophoneDevice() const {
    if (!m_selectedMicrophoneID)
        return std::nullopt;
    for (const MicrophoneDevice& device : m_microphoneDevices) {
        if (device.id == *m_selectedMicrophoneID)
            return device;
    }
    return std::nullopt;
}

// Recording

RecordingRun& RecorderManager::beginRun() {
    auto fresh = std::make_unique<RecordingRun>(*this, m_status);
    fresh->takeOver(*m_run);
    m_endedRuns.push_back(std::exchange(m_run, std::move(fresh)));
    QMetaObject::invokeMethod(
        this, [this] { m_endedRuns.clear(); }, Qt::QueuedConnection);
    return *m_run;
}

QCoro::Task<> RecorderManager::startRecording(std::optional<DetectedCall> call) {
    if (call)
        m_run->setDetectedCall(call);
    co_await RecordingStarter::run(*m_run);
}

void RecorderManager::stopRecording(const QDateTime& end) {
    m_run->stop(end);
}

void RecorderManager::stop() {
    m_run->stopNow();
}

void RecorderManager::discardRecording() {
    m_run->discard();
}

void RecorderManager::resetRecordingState() {
    m_run->reset();
}

// Deferred clean-ups

void RecorderManager::reconcileDeferredMediaCleanups() {
    QSet<QUuid> inLibrary;
    QList<MeetingRecord> withDates;
    for (const MeetingRecord& record : m_services.cloudStorage().libraryMeetings()) {
        inLibrary.insert(record.id);
        if (record.screenDeletionScheduledAt || record.audioDeletionScheduledAt)
            withDates.append(record);
    }
    for (const QUuid& id : m_savePipeline->scheduledDeferredMediaCleanups()) {
        if (!inLibrary.contains(id))
            m_savePipeline->cancelDeferredMediaCleanup(id);
    }
    for (const MeetingRecord& record : std::as_const(withDates)) {
        if (!m_savePipeline->isDeferredMediaCleanupScheduled(record.id))
            m_savePipeline->scheduleDeferredMediaCleanup(*this, record);
    }
}

void RecorderManager::scheduleDeferredMediaCleanup(const MeetingRecord& record) {
    m_savePipeline->scheduleDeferredMediaCleanup(*this, record);
}

// Naming and events

void RecorderManager::refreshSuggestedMeetingName() {
    m_naming->refreshSuggestedMeetingName();
}

const QList<UpcomingCalendarEvent>& RecorderManager::upcomingEvents() const {
    return m_naming->upcomingEvents();
}

bool RecorderManager::isLoadingUpcomingEvents() const {
    return m_naming->isLoadingUpcomingEvents();
}

bool RecorderManager::googleCalendarActive() const {
    return m_naming->googleCalendarActive();
}

void RecorderManager::refreshUpcomingEvents(int days) {
    m_naming->refreshUpcomingEvents(days);
}

void RecorderManager::selectUpcomingEvent(const UpcomingCalendarEvent& event) {
    m_naming->selectUpcomingEvent(event);
}

QList<UpcomingCalendarEvent>
RecorderManager::dedupeUpcomingEvents(const QList<UpcomingCalendarEvent>& events) {
    return CallNaming::dedupeUpcomingEvents(events);
}

// Saves and retries

void RecorderManager::retryMeeting(const MeetingRecord& record) {
    qCInfo(lcRecorder).noquote() << "Retrying the save of meeting"
                                 << record.id.toString(QUuid::WithoutBraces);
    SaveRetries::retryMeeting(*m_run, record);
}

void RecorderManager::retryWebhookDelivery(const MeetingRecord& record) {
    qCInfo(lcRecorder).noquote() << "Retrying the webhook delivery of meeting"
                                 << record.id.toString(QUuid::WithoutBraces);
    WebhookRedelivery::retry(*m_run, record);
}

void RecorderManager::retryLastRecording() {
    qCInfo(lcRecorder) << "Retrying the save of the last recording";
    SaveRetries::retryLastRecording(*m_run);
}

} // namespace murlane
