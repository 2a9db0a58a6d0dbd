#include "ui/panel/FloatingPanelController.h"

#include "cloud/CloudStorageManager.h"
#include "recorder/RecorderManager.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookSettings.h"
#include "ui/panel/CloudUploadStatus.h"
#include "ui/panel/PanelLogging.h"

#include <QCoreApplication>

namespace murlane {

FloatingPanelController::FloatingPanelController(RecorderManager& recorder,
                                                 TranscriptionManager& transcription,
                                                 CloudStorageManager& cloud, WebhookSettings& webhookSettings,
                                                 WindowState& windowState, QObject* parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_cloud(cloud)
    , m_webhookSettings(webhookSettings)
    , m_windowState(windowState)
    , m_panel(new ControlPanelModel(this))
    , m_keepOptions(new KeepOptionsModel(this))
    , m_meetingMemory(new MeetingMemoryModel(transcription, windowState, this))
    , m_microphones(new MicrophoneListModel(this)) {
    followRecorder();
    followChoicesAndWindow();
    paceLevels();
    followKeepOptions();
    takePanelActions();

    refreshPanelState();
    refreshKeepOptions();
    refreshMicrophones();
}

// The recorder's state, as the panel shows it.
void FloatingPanelController::followRecorder() {
    RecorderManager* r = &m_recorder;
    const auto stateChanged = [this] {
        refreshPanelState();
        Q_EMIT recorderStateChanged();
    };
    connect(r, &RecorderManager::isRecordingChanged, this, stateChanged);
    connect(r, &RecorderManager::isRecordingChanged, this, [this] {
        // A recording that ended by itself leaves nothing to discard.
        if (!m_recorder.isRecording())
            setDiscardStep(DiscardStep::NoDiscard);
    });
    connect(r, &RecorderManager::isProcessingChanged, this, stateChanged);
    connect(r, &RecorderManager::isStartingChanged, this, stateChanged);
    connect(r, &RecorderManager::savePhaseChanged, this, &FloatingPanelController::refreshPanelState);
    connect(r, &RecorderManager::durationChanged, this, &FloatingPanelController::refreshPanelState);
    connect(r, &RecorderManager::canRecoverLegacyRecordingChanged, this,
            &FloatingPanelController::refreshPanelState);
    connect(r, &RecorderManager::lastErrorMessageChanged, this, &FloatingPanelController::refreshPanelState);
    connect(r, &RecorderManager::lastSavedMeetingIDChanged, this,
            &FloatingPanelController::refreshPanelState);
    connect(r, &RecorderManager::cloudUploadProgressChanged, this,
            &FloatingPanelController::cloudUploadChanged);
    // A stopped recording opens the side panel for its save; a discarded
    // one leaves nothing to show there.
    connect(r, &RecorderManager::recordingStopped, this,
            [this](bool discarded) { m_windowState.setShowPanel(!discarded); });
}

// The user's choices for the next call and the window's own state.
void FloatingPanelController::followChoicesAndWindow() {
    RecordingChoices* choices = &m_recorder.choices();
    connect(choices, &RecordingChoices::clientNameInputChanged, this,
            &FloatingPanelController::clientNameInputChanged);
    connect(choices, &RecordingChoices::showRecordingBorderChanged, this,
            &FloatingPanelController::showRecordingBorderChanged);
    connect(&m_windowState, &WindowState::readyUpdateChanged, this,
            &FloatingPanelController::readyUpdateChanged);
    connect(choices, &RecordingChoices::microphoneDevicesChanged, this,
            &FloatingPanelController::refreshMicrophones);
    connect(choices, &RecordingChoices::selectedMicrophoneIDChanged, this,
            &FloatingPanelController::refreshMicrophones);
    connect(m_microphones, &MicrophoneListModel::selectRequested, this,
            [choices](const QString& id) { choices->selectMicrophone(id); });
    connect(&m_windowState, &WindowState::isCollapsedChanged, this, [this] {
        Q_EMIT collapsedChanged();
        Q_EMIT transcriptPanelChanged();
    });
    connect(&m_windowState, &WindowState::showPanelChanged, this,
            &FloatingPanelController::transcriptPanelChanged);
}

void FloatingPanelController::paceLevels() {
    RecorderManager* r = &m_recorder;
    // The capture reports levels with every audio packet, about a hundred
    // times a second, and every change the meter shows costs frames of the
    // whole window. A person reads a meter at ten changes a second: the
    // meter hears of the latest levels at most that often, and of a burst
    // (both levels of one report) once.
    m_levelPace.setSingleShot(true);
    connect(&m_levelPace, &QTimer::timeout, this, &FloatingPanelController::tellLevels);
    connect(r, &RecorderManager::micLevelChanged, this, &FloatingPanelController::levelsArrived);
    connect(r, &RecorderManager::systemLevelChanged, this, &FloatingPanelController::levelsArrived);
}

// The keep toggles follow the call's choices, the storage and the webhook,
// and change the running call's choices.
void FloatingPanelController::followKeepOptions() {
    RecorderManager* r = &m_recorder;
    RecordingChoices* choices = &m_recorder.choices();
    connect(choices, &RecordingChoices::callPreferencesChanged, this,
            &FloatingPanelController::refreshKeepOptions);
    connect(r, &RecorderManager::activeCallPreferencesChanged, this,
            &FloatingPanelController::refreshKeepOptions);
    connect(&m_cloud, &CloudStorageManager::modeChanged, this, &FloatingPanelController::refreshKeepOptions);
    connect(&m_cloud, &CloudStorageManager::storageConfigurationChanged, this,
            &FloatingPanelController::refreshKeepOptions);
    connect(&m_webhookSettings, &WebhookSettings::changed, this,
            &FloatingPanelController::refreshKeepOptions);
    connect(m_keepOptions, &KeepOptionsModel::changeRequested, this,
            [this](KeepOptionsModel::Option option, bool value) {
                // Only the running call's choices change; the defaults for
                // new calls stay as the settings have them.
                using Flag = RecorderManager::CallPreferenceFlag;
                switch (option) {
                case KeepOptionsModel::Option::KeepScreenRecording:
                    m_recorder.setActiveCallPreference(Flag::keepScreenRecording, value);
                    return;
                case KeepOptionsModel::Option::KeepAudioRecording:
                    m_recorder.setActiveCallPreference(Flag::keepAudioRecording, value);
                    return;
                case KeepOptionsModel::Option::StoreTranscriptInCloud:
                    m_recorder.setActiveCallPreference(Flag::storeTranscriptInCloud, value);
                    return;
                case KeepOptionsModel::Option::SendToWebhook:
                    m_recorder.setActiveCallPreference(Flag::sendToWebhook, value);
                    return;
                }
            });
}

// The panel's buttons.
void FloatingPanelController::takePanelActions() {
    connect(m_panel, &ControlPanelModel::startRequested, this, [this] { m_recorder.startRecording(); });
    connect(m_panel, &ControlPanelModel::stopRequested, this, [this] { m_recorder.stop(); });
    connect(m_panel, &ControlPanelModel::retryRequested, this, [this] { m_recorder.retryLastRecording(); });
    connect(m_panel, &ControlPanelModel::openMeetingsRequested, this,
            [this] { Q_EMIT openLibraryRequested(true); });
    connect(m_panel, &ControlPanelModel::viewMeetingRequested, this,
            [this] { Q_EMIT openLibraryRequested(true); });
}

FloatingPanelController::~FloatingPanelController() = default;

bool FloatingPanelController::isRecording() const {
    return m_recorder.isRecording();
}

bool FloatingPanelController::isProcessing() const {
    return m_recorder.isProcessing();
}

bool FloatingPanelController::isStarting() const {
    return m_recorder.isStarting();
}

float FloatingPanelController::micLevel() const {
    return m_recorder.micLevel();
}

float FloatingPanelController::systemLevel() const {
    return m_recorder.systemLevel();
}

void FloatingPanelController::levelsArrived() {
    m_levelsPending = true;
    if (m_levelPace.isActive())
        return;
    // Once the interval since the last change told is over, the change is
    // told on the next turn of the loop (which needs no wake-up of its own);
    // otherwise when it is over. The recorder hands levels over an interval
    // apart already, give or take its timers' slack, which is why a tenth
    // of it counts as over: a timer set after every change would wake the
    // GUI thread once more for every level, to find nothing to tell.
    const qint64 wait = m_sinceLevelsTold.isValid() ? levelIntervalMs - m_sinceLevelsTold.elapsed() : 0;
    m_levelPace.start(wait > levelIntervalMs / 10 ? int(wait) : 0);
}

void FloatingPanelController::tellLevels() {
    if (!m_levelsPending)
        return;
    m_levelsPending = false;
    m_sinceLevelsTold.start();
    Q_EMIT levelsChanged();
}

bool FloatingPanelController::transcriptPanelRequested() const {
    return m_windowState.showPanel();
}

void FloatingPanelController::openSettings() {
    if (settingsEnabled())
        Q_EMIT openSettingsRequested();
}

void FloatingPanelController::toggleCollapsed() {
    m_windowState.toggleCollapsed();
}

void FloatingPanelController::quit() {
    Q_EMIT quitRequested();
}

void FloatingPanelController::toggleTranscriptPanel() {
    m_windowState.setShowPanel(!m_windowState.showPanel());
}

QString FloatingPanelController::cloudUploadStatusText() const {
    return CloudUploadStatus::text(m_recorder.cloudUploadProgress());
}

bool FloatingPanelController::isCloudUploadBehind() const {
    return CloudUploadStatus::isBehind(m_recorder.cloudUploadProgress());
}

bool FloatingPanelController::cloudUploadFailed() const {
    const std::optional<MediaStreamingProgress>& progress = m_recorder.cloudUploadProgress();
    return progress && progress->state.is(MediaStreamingState::Phase::failed);
}

QString FloatingPanelController::cloudUploadNotice() const {
    const std::optional<MediaStreamingProgress>& progress = m_recorder.cloudUploadProgress();
    return progress && progress->noticeHeadline ? *progress->noticeHeadline : QString();
}

QString FloatingPanelController::clientNameInput() const {
    return m_recorder.choices().clientNameInput();
}

void FloatingPanelController::setClientNameInput(const QString& text) {
    m_recorder.choices().setClientNameInput(text);
}

bool FloatingPanelController::showRecordingBorder() const {
    return m_recorder.choices().showRecordingBorder();
}

void FloatingPanelController::setShowRecordingBorder(bool show) {
    m_recorder.choices().setShowRecordingBorder(show);
}

QString FloatingPanelController::readyUpdateVersion() const {
    return m_windowState.readyUpdateVersion();
}

QString FloatingPanelController::versionText() {
    static const QString text = [] {
        const QString version = QCoreApplication::applicationVersion();
        return version.isEmpty() ? tr("dev build") : QStringLiteral("v") + version;
    }();
    return text;
}

QString FloatingPanelController::updateHelp() {
    // Installing opens the update's release page or shows the package in its
    // folder; the program itself keeps running and restarts nothing.
    return tr("Open the downloaded update to install it");
}

void FloatingPanelController::stop() {
    m_recorder.stop();
}

void FloatingPanelController::requestDiscard() {
    if (m_recorder.isRecording())
        setDiscardStep(DiscardStep::Confirm);
}

void FloatingPanelController::answerDiscard(bool discard) {
    if (!discard || !m_recorder.isRecording()) {
        setDiscardStep(DiscardStep::NoDiscard);
        return;
    }
    switch (m_discardStep) {
    case DiscardStep::NoDiscard:
        return;
    case DiscardStep::Confirm:
        setDiscardStep(DiscardStep::ConfirmAgain);
        return;
    case DiscardStep::ConfirmAgain:
        setDiscardStep(DiscardStep::NoDiscard);
        m_recorder.discardRecording();
        return;
    }
}

void FloatingPanelController::openMeetings() {
    Q_EMIT openLibraryRequested(false);
}

void FloatingPanelController::installUpdate() {
    if (m_windowState.hasReadyUpdate())
        Q_EMIT installUpdateRequested();
}

void FloatingPanelController::setDiscardStep(DiscardStep step) {
    if (step == m_discardStep)
        return;
    m_discardStep = step;
    Q_EMIT discardStepChanged();
}

void FloatingPanelController::refreshMicrophones() {
    m_microphones->setDevices(m_recorder.choices().microphoneDevices(),
                              m_recorder.choices().selectedMicrophoneID());
}

void FloatingPanelController::refreshPanelState() {
    PanelState state;
    state.isRecording = m_recorder.isRecording();
    state.isProcessing = m_recorder.isProcessing();
    state.isStarting = m_recorder.isStarting();
    state.savePhase = m_recorder.savePhase();
    state.duration = m_recorder.duration();
    state.lastErrorMessage = m_recorder.lastErrorMessage();
    state.hasLastSavedMeeting = m_recorder.lastSavedMeetingID().has_value();
    state.canRecoverLegacyRecording = m_recorder.canRecoverLegacyRecording();
    logShownError(state);
    m_panel->setState(state);
    m_meetingMemory->setRecording(state.isRecording);
    m_meetingMemory->setSaveFailed(state.saveFailed());
}

void FloatingPanelController::logShownError(const PanelState& state) {
    const std::optional<QString>& error = state.lastErrorMessage;
    if (error == m_loggedError)
        return;
    m_loggedError = error;
    // A save's own ending is in the recorder's log already; what is left is a
    // start that failed or a recording that stopped on its own.
    if (!error || error->isEmpty() || *error == state.savePhase.message())
        return;
    qCInfo(lcPanel).noquote() << "The panel shows an error:" << *error;
}

void FloatingPanelController::refreshKeepOptions() {
    m_keepOptions->setPreferences(m_recorder.activeCallPreferences(), m_recorder.choices().callPreferences());
    m_keepOptions->setStorage(m_cloud.mode(), m_cloud.hasManagedSession());
    m_keepOptions->setWebhookConfigured(m_webhookSettings.isConfigured());
}

} // namespace murlane
