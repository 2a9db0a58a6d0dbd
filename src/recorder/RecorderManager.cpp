#include "recorder/RecorderManager.h"

#include "cloud/CalendarMeetingSuggester.h"
#include "cloud/EvolutionCalendarStore.h"
#include "cloud/StorageSettings.h"
#include "core/HttpClient.h"
#include "core/SecretStore.h"
#include "core/UserDefaults.h"
#include "core/UserReadableError.h"
#include "recorder/CallNaming.h"
#include "recorder/LegacyRecordingSave.h"
#include "recorder/RecorderLogging.h"
#include "recorder/RecordingOverlayWindow.h"
#include "recorder/RecordingStarter.h"
#include "recorder/SavePipeline.h"
#include "recorder/SaveRetries.h"
#include "recorder/SaveSteps.h"
#include "recorder/WebhookRedelivery.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookSettings.h"
#include "upload/InterruptedUploadRecovery.h"
#include "upload/MediaStreamingSession.h"
#include "upload/MediaStreamingUploadJournal.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QGuiApplication>
#include <QtConcurrent>

#include <cmath>

namespace murlane {

RecorderManager::RecorderManager(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration)) {
    Q_ASSERT(m_configuration.defaults && m_configuration.secrets && m_configuration.http);
    UserDefaults& settings = *m_configuration.defaults;

    // The services, each for the whole run.
    m_storageSettings =
        std::make_unique<StorageSettings>(settings, *m_configuration.secrets, m_configuration.r2Endpoint);
    m_transcriptionManager =
        std::make_unique<TranscriptionManager>(m_configuration.http, settings, *m_configuration.secrets);
    if (!m_configuration.assemblyAIBaseURL.isEmpty())
        m_transcriptionManager->setAssemblyAIBaseURL(m_configuration.assemblyAIBaseURL);
    if (!m_configuration.openAIBaseURL.isEmpty())
        m_transcriptionManager->setOpenAIBaseURL(m_configuration.openAIBaseURL);
    CloudStorageManager::Configuration cloud = m_configuration.cloud;
    cloud.settings = m_storageSettings.get();
    if (!cloud.http)
        cloud.http = m_configuration.http;
    if (!cloud.interruptedUploadRecovery) {
        // What a recovery saved of a crashed recording shows in the library as
        // a failed meeting that can be finished; a journal it had to set
        // aside is told where the library tells its problems.
        const QPointer<RecorderManager> self(this);
        InterruptedUploadRecovery::Reporting reporting;
        reporting.salvaged = [self](const QUuid& meetingID, const QList<MediaStreamingMediaResult>& media,
                                    std::optional<double> keptSeconds) {
            if (self)
                InterruptedUploadRecovery::markInterrupted(*self->cloudStorage(), meetingID, media,
                                                           keptSeconds);
        };
        reporting.notice = [self](const QString& notice) {
            if (self)
                self->cloudStorage()->setLibraryError(notice);
        };
        cloud.interruptedUploadRecovery = InterruptedUploadRecovery::settingsHook(
            this, *m_storageSettings, journal(), TransportEnvironment{m_configuration.http},
            m_configuration.instanceLock, std::move(reporting));
    }
    if (!cloud.clock)
        cloud.clock = m_configuration.clock;
    m_cloudStorage = std::make_unique<CloudStorageManager>(std::move(cloud));
    m_webhookSettings =
        std::make_unique<WebhookSettings>(settings, nullptr, m_configuration.webhookBodyFolder);
    std::shared_ptr<LocalCalendarStore> calendars = m_configuration.calendarStore;
    if (!calendars)
        calendars = std::make_shared<EvolutionCalendarStore>();
    m_calendarSuggester = std::make_unique<CalendarMeetingSuggester>(calendars, m_configuration.clock);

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

    m_durationTimer.setInterval(1000);
    connect(&m_durationTimer, &QTimer::timeout, this, &RecorderManager::tickDuration);

    // The settings: anything but a stored Bool counts as on.
    m_showRecordingBorder = settings.boolValue(QString::fromLatin1(showBorderKey)).value_or(true);
    m_callDetectionEnabled = settings.boolValue(QString::fromLatin1(callDetectionKey)).value_or(true);
    m_callPreferences = loadCallPreferences();
    if (const std::optional<QString> name = savedClientName())
        m_clientNameInput = *name;

    refreshMicrophones();

    // Meetings an earlier run left half saved are settled before anything
    // reads the library; from then on every new list brings the waiting
    // clean-ups in line with it.
    m_cloudStorage->normalizeInterruptedSaves();
    connect(m_cloudStorage.get(), &CloudStorageManager::libraryMeetingsChanged, this,
            &RecorderManager::reconcileDeferredMediaCleanups, Qt::QueuedConnection);
    reconcileDeferredMediaCleanups();
    refreshSuggestedMeetingName();
}

RecorderManager::~RecorderManager() {
    for (const QUuid& id : m_savePipeline->scheduledDeferredMediaCleanups())
        m_savePipeline->cancelDeferredMediaCleanup(id);
}

MediaStreamingUploadJournal& RecorderManager::journal() const {
    return m_configuration.journal ? *m_configuration.journal : MediaStreamingUploadJournal::shared();
}

QDateTime RecorderManager::now() const {
    return m_configuration.clock ? m_configuration.clock() : QDateTime::currentDateTimeUtc();
}

WebhookDeliveryService RecorderManager::webhookDelivery() const {
    WebhookDeliveryService delivery(m_webhookSettings->urlString(),
                                    m_configuration.secrets->read(SecretAccount::webhookSecret),
                                    m_configuration.http);
    if (!m_configuration.webhookBodyFolder.isEmpty())
        delivery.setBodyFolder(m_configuration.webhookBodyFolder);
    if (m_configuration.clock)
        delivery.setClock(m_configuration.clock);
    return delivery;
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

// The three phases also decide whether a left recording can be retried.
void RecorderManager::setRecording(bool value) {
    if (assign(this, m_isRecording, value, &RecorderManager::isRecordingChanged))
        Q_EMIT canRecoverLegacyRecordingChanged();
}
void RecorderManager::setProcessing(bool value) {
    if (assign(this, m_isProcessing, value, &RecorderManager::isProcessingChanged))
        Q_EMIT canRecoverLegacyRecordingChanged();
}
void RecorderManager::setStarting(bool value) {
    if (assign(this, m_isStarting, value, &RecorderManager::isStartingChanged))
        Q_EMIT canRecoverLegacyRecordingChanged();
}
void RecorderManager::setDuration(double seconds) {
    assign(this, m_duration, seconds, &RecorderManager::durationChanged);
}
void RecorderManager::setLevels(float mic, float system) {
    assign(this, m_micLevel, mic, &RecorderManager::micLevelChanged);
    assign(this, m_systemLevel, system, &RecorderManager::systemLevelChanged);
}
void RecorderManager::setClientNameInput(const QString& text) {
    assign(this, m_clientNameInput, text, &RecorderManager::clientNameInputChanged);
}
void RecorderManager::setLastErrorMessage(const std::optional<QString>& message) {
    assign(this, m_lastErrorMessage, message, &RecorderManager::lastErrorMessageChanged);
}
void RecorderManager::setSavePhase(const SavePhase& phase) {
    // Every save publishes how it ended here, so this is where a failed or
    // incomplete save reaches the log. At info level: the panel already tells
    // the user, and a save that fails is not a fault of the program.
    if (phase.kind() == SavePhase::Kind::failed && m_savePhase != phase)
        qCInfo(lcRecorder).noquote() << "Save failed:" << phase.message();
    else if (phase.kind() == SavePhase::Kind::completeWithWarning && m_savePhase != phase)
        qCInfo(lcRecorder).noquote() << "Save completed with a warning:" << phase.message();
    assign(this, m_savePhase, phase, &RecorderManager::savePhaseChanged);
}
void RecorderManager::setShowRecordingBorder(bool show) {
    assign(this, m_showRecordingBorder, show, &RecorderManager::showRecordingBorderChanged);
    m_configuration.defaults->setBool(QString::fromLatin1(showBorderKey), show);
    if (show && m_isRecording)
        m_border->show(m_recorder ? m_recorder->recordingDisplayID() : std::nullopt);
    else
        m_border->hide();
}
void RecorderManager::setCallDetectionEnabled(bool enabled) {
    const bool changed = m_callDetectionEnabled != enabled;
    m_callDetectionEnabled = enabled;
    m_configuration.defaults->setBool(QString::fromLatin1(callDetectionKey), enabled);
    if (changed)
        Q_EMIT callDetectionEnabledChanged();
}
void RecorderManager::setSelectedMicrophoneIDText(const QString& id) {
    const std::optional<QString> value = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    if (value)
        m_configuration.defaults->setString(QString::fromLatin1(selectedMicrophoneKey), *value);
    assign(this, m_selectedMicrophoneID, value, &RecorderManager::selectedMicrophoneIDChanged);
}
void RecorderManager::setCallPreferences(const CallPreferences& preferences) {
    const bool changed = !(m_callPreferences == preferences);
    m_callPreferences = preferences;
    m_configuration.defaults->setBytes(QString::fromLatin1(callPreferencesKey),
                                       preferences.toStoredDefault());
    if (changed)
        Q_EMIT callPreferencesChanged();
}
void RecorderManager::setActiveCallPreferences(const std::optional<CallPreferences>& preferences) {
    assign(this, m_activeCallPreferences, preferences, &RecorderManager::activeCallPreferencesChanged);
}
void RecorderManager::setActiveCallPreference(CallPreferenceFlag flag, bool value) {
    if (!m_activeCallPreferences)
        return;
    CallPreferences& preferences = *m_activeCallPreferences;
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
void RecorderManager::setLastArtifacts(const std::optional<LegacyRecordingArtifacts>& artifacts) {
    lastArtifacts = artifacts;
    Q_EMIT canRecoverLegacyRecordingChanged();
}
void RecorderManager::setDetectedCall(const std::optional<DetectedCall>& call) {
    assign(this, m_detectedCall, call, &RecorderManager::detectedCallChanged);
}
void RecorderManager::setLastSavedMeetingID(const std::optional<QUuid>& id) {
    assign(this, m_lastSavedMeetingID, id, &RecorderManager::lastSavedMeetingIDChanged);
}
void RecorderManager::setCloudUploadProgress(const std::optional<MediaStreamingProgress>& progress) {
    assign(this, m_cloudUploadProgress, progress, &RecorderManager::cloudUploadProgressChanged);
}
void RecorderManager::setUpcomingEvents(const QList<UpcomingCalendarEvent>& events) {
    assign(this, m_upcomingEvents, events, &RecorderManager::upcomingEventsChanged);
}
void RecorderManager::setLoadingUpcomingEvents(bool value) {
    assign(this, m_isLoadingUpcomingEvents, value, &RecorderManager::isLoadingUpcomingEventsChanged);
}
void RecorderManager::setGoogleCalendarActive(bool value) {
    assign(this, m_googleCalendarActive, value, &RecorderManager::googleCalendarActiveChanged);
}

bool RecorderManager::canRecoverLegacyRecording() const {
    return lastArtifacts && QFileInfo(lastArtifacts->screenURL.toLocalFile()).isFile() && isIdle();
}

// Settings

CallPreferences RecorderManager::loadCallPreferences() const {
    return CallPreferences::fromStoredDefault(
        m_configuration.defaults->bytesValue(QString::fromLatin1(callPreferencesKey)).value_or(QByteArray()));
}

std::optional<QString> RecorderManager::savedClientName() const {
    const QString name = m_configuration.defaults->stringValue(QString::fromLatin1(lastClientNameKey))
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
        m_configuration.defaults->stringValue(QString::fromLatin1(selectedMicrophoneKey));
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

QCoro::Task<> RecorderManager::startRecording() {
    co_await RecordingStarter::run(*this);
}

void RecorderManager::startDurationTimer(const QDateTime& startTime) {
    m_recordingStartTime = startTime;
    m_durationTimer.start();
}

void RecorderManager::tickDuration() {
    if (m_recordingStartTime)
        setDuration(double(m_recordingStartTime->msecsTo(now())) / 1000.0);
}

void RecorderManager::stopCapture() {
    if (m_recorder)
        m_recorder->stop();
}

void RecorderManager::stop() {
    if (!m_isRecording)
        return;
    stopRecording(now());
    stopCapture();
}

void RecorderManager::savePendingMeetingRecord(const QDateTime& startedAt, const QDateTime& endedAt,
                                               qint64 durationSeconds, const QDateTime& at) {
    if (!m_pending.id)
        return;
    try {
        m_cloudStorage->saveLocalMeeting(
            m_pending.inProgressRecord(m_detectedCall, startedAt, endedAt, durationSeconds, at));
    } catch (...) {
        // The library misses this state for now; the save writes the record again.
    }
}

void RecorderManager::stopRecording(const QDateTime& end) {
    if (!m_isRecording)
        return;
    const QDateTime start =
        m_recordingStartTime ? *m_recordingStartTime : end.addMSecs(-qint64(std::llround(m_duration * 1000)));
    m_durationTimer.stop();
    // The choices the user made while recording are frozen for the save.
    m_pending.preferences = m_activeCallPreferences.value_or(m_callPreferences);
    setActiveCallPreferences(std::nullopt);
    const double seconds = double(start.msecsTo(end)) / 1000.0;
    const qint64 rounded = std::llround(seconds);
    m_pending.duration = rounded < 1 ? 0 : rounded;
    m_pending.startedAt = start;
    m_pending.endedAt = end;
    if (!m_pending.id)
        m_pending.id = QUuid::createUuid();
    savePendingMeetingRecord(start, end, m_pending.duration, end);
    setRecording(false);
    setProcessing(true);
    setSavePhase(SavePhase::finalizing());
    setDuration(0);
    setLevels(0, 0);
    m_recordingStartTime.reset();
    Q_EMIT recordingStateChange(false);
    m_border->hide();
    m_transcriptionManager->setShowPanel(true);
}

void RecorderManager::discardRecording() {
    if (!m_isRecording)
        return;
    m_discardRecorderOnCompletion = true;
    stopRecording(now());
    m_transcriptionManager->setShowPanel(false);
    m_transcriptionManager->reset();
    stopCapture();
}

void RecorderManager::resetRecordingState() {
    m_startupCancellationRequested = false;
    m_discardRecorderOnCompletion = false;
    setStarting(false);
    setRecording(false);
    setProcessing(false);
    setSavePhase(SavePhase::idle());
    setActiveCallPreferences(std::nullopt);
    m_recorder.reset();
    if (!m_pending.id)
        m_pending.clearDatesNameAndContext();
    m_durationTimer.stop();
    m_recordingStartTime.reset();
    setDuration(0);
    setLevels(0, 0);
    // The call of this recording must not name the next one.
    setDetectedCall(std::nullopt);
    Q_EMIT recordingStateChange(false);
    m_border->hide();
    Q_EMIT processingComplete();
}

// Endings

void RecorderManager::saveFailedMeetingRecord(const QString& message) {
    if (!m_pending.id)
        return;
    std::optional<MeetingRecord> record = m_cloudStorage->meeting(*m_pending.id);
    if (!record) {
        const QDateTime start = m_pending.startedAt.value_or(now());
        record = m_pending.inProgressRecord(m_detectedCall, start, m_pending.endedAt.value_or(start),
                                            m_pending.duration, now());
    }
    record->saveStatus = MeetingSaveStatus::failed;
    record->errorMessage = message;
    record->updatedAt = now();
    try {
        m_cloudStorage->saveLocalMeeting(*record);
    } catch (...) {
        // Nothing more can be done for the record; the message is shown all the same.
    }
}

void RecorderManager::failProcessing(const QString& message, bool saveRecord) {
    setProcessing(false);
    setLastErrorMessage(message);
    setSavePhase(SavePhase::failed(message));
    m_border->hide();
    if (saveRecord)
        saveFailedMeetingRecord(message);
    // The call of this recording must not name the next one.
    setDetectedCall(std::nullopt);
    Q_EMIT processingComplete();
}

void RecorderManager::completeSave(const QUuid& meetingID, const QStringList& warnings) {
    setProcessing(false);
    m_recorder.reset();
    m_session.reset();
    m_mediaAppendError = nullptr;
    const QString joined = SaveSteps::joinedWarnings(warnings);
    if (joined.isEmpty()) {
        setSavePhase(SavePhase::complete());
        setLastErrorMessage(std::nullopt);
    } else {
        setSavePhase(SavePhase::completeWithWarning(joined));
        setLastErrorMessage(joined);
    }
    setLastSavedMeetingID(meetingID);
    m_pending.id.reset();
    m_pending.clearDatesNameAndContext();
    setDetectedCall(std::nullopt);
    Q_EMIT processingComplete();
}

void RecorderManager::finishProcessing(const std::optional<QUuid>& savedMeetingID) {
    setProcessing(false);
    if (savedMeetingID)
        setLastSavedMeetingID(savedMeetingID);
    m_pending.id.reset();
    m_pending.clearDatesNameAndContext();
    setDetectedCall(std::nullopt);
    Q_EMIT processingComplete();
}

QCoro::Task<> RecorderManager::abandonPendingMeeting(QString reason) {
    if (!m_pending.id)
        co_return;
    const QPointer<RecorderManager> self(this);
    const QUuid id = *m_pending.id;
    std::exception_ptr failure;
    try {
        co_await m_cloudStorage->discardAbandonedMeeting(id, m_pending.storageMode, m_pending.storageContext);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_pending.id != id)
        co_return; // another meeting became pending meanwhile: it is not ours to touch
    if (!failure) {
        m_pending.id.reset();
        m_pending.clearDatesNameAndContext();
        co_return;
    }
    saveFailedMeetingRecord(reason + QStringLiteral(" Cleanup also failed: ") + describe(failure));
}

QCoro::Task<> RecorderManager::failKeepingUploadedMedia(QString message) {
    const QPointer<RecorderManager> self(this);
    // Every segment the engine delivered goes into the upload first.
    const std::shared_ptr<MediaAppendGroup> group = m_mediaAppendGroup;
    co_await group->waitUntilEmpty();
    if (!self)
        co_return;
    const std::shared_ptr<MediaStreamingSession> session = m_session;
    QList<MeetingMediaKind> completed;
    if (session) {
        // What arrived is a playable stream up to its last whole segment:
        // complete it rather than throw it away.
        try {
            co_await session->finish();
        } catch (...) {
        }
        completed = session->completedKinds();
        // Uploads that could not be completed are aborted; completed objects stay.
        if (completed.size() < 2)
            co_await session->cancel(false);
        if (!self)
            co_return;
    }
    m_session.reset();
    m_recorder.reset();
    if (m_pending.id) {
        std::optional<MeetingRecord> record = m_cloudStorage->meeting(*m_pending.id);
        if (!record) {
            const QDateTime start = m_pending.startedAt.value_or(now());
            record = m_pending.inProgressRecord(m_detectedCall, start, m_pending.endedAt.value_or(start),
                                                m_pending.duration, now());
        }
        record->hasScreenRecording = completed.contains(MeetingMediaKind::screen);
        record->hasAudioRecording = completed.contains(MeetingMediaKind::audio);
        record->startedAt = m_pending.startedAt.value_or(record->startedAt);
        record->endedAt = m_pending.endedAt.value_or(record->endedAt);
        record->durationSeconds = m_pending.duration;
        record->saveStatus = MeetingSaveStatus::failed;
        record->errorMessage = message;
        record->updatedAt = now();
        try {
            m_cloudStorage->saveLocalMeeting(*record);
        } catch (...) {
        }
    }
    failProcessing(message, false);
}

// Deferred clean-ups

void RecorderManager::reconcileDeferredMediaCleanups() {
    QSet<QUuid> inLibrary;
    QList<MeetingRecord> withDates;
    for (const MeetingRecord& record : m_cloudStorage->libraryMeetings()) {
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

QCoro::Task<> RecorderManager::processLegacyRecording(LegacyRecordingArtifacts artifacts) {
    co_await LegacyRecordingSave::run(*this, std::move(artifacts));
}

void RecorderManager::retryMeeting(const MeetingRecord& record) {
    qCInfo(lcRecorder).noquote() << "Retrying the save of meeting"
                                 << record.id.toString(QUuid::WithoutBraces);
    SaveRetries::retryMeeting(*this, record);
}

void RecorderManager::retryWebhookDelivery(const MeetingRecord& record) {
    qCInfo(lcRecorder).noquote() << "Retrying the webhook delivery of meeting"
                                 << record.id.toString(QUuid::WithoutBraces);
    WebhookRedelivery::retry(*this, record);
}

void RecorderManager::retryLastRecording() {
    qCInfo(lcRecorder) << "Retrying the save of the last recording";
    SaveRetries::retryLastRecording(*this);
}

} // namespace murlane
