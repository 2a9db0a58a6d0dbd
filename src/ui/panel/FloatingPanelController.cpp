#include "ui/panel/FloatingPanelController.h"

#include "recorder/RecorderManager.h"
#include "services/TranscriptionManager.h"
#include "services/WebhookSettings.h"

#include <QFileInfo>

namespace murlane {

FloatingPanelController::FloatingPanelController(RecorderManager& recorder, WindowState& windowState,
                                                 QObject* parent)
    : QObject(parent)
    , m_recorder(recorder)
    , m_windowState(windowState)
    , m_panel(new ControlPanelModel(this))
    , m_keepOptions(new KeepOptionsModel(this)) {
    RecorderManager* r = &m_recorder;
    const auto stateChanged = [this] {
        refreshPanelState();
        Q_EMIT recorderStateChanged();
    };
    connect(r, &RecorderManager::isRecordingChanged, this, stateChanged);
    connect(r, &RecorderManager::isProcessingChanged, this, stateChanged);
    connect(r, &RecorderManager::isStartingChanged, this, stateChanged);
    connect(r, &RecorderManager::savePhaseChanged, this, &FloatingPanelController::refreshPanelState);
    connect(r, &RecorderManager::durationChanged, this, &FloatingPanelController::refreshPanelState);
    connect(&m_windowState, &WindowState::isCollapsedChanged, this, [this] {
        Q_EMIT collapsedChanged();
        Q_EMIT transcriptPanelChanged();
    });
    connect(r->transcriptionManager(), &TranscriptionManager::showPanelChanged, this,
            &FloatingPanelController::transcriptPanelChanged);

    // Levels go straight to the meter, which redraws only when one changes.
    connect(r, &RecorderManager::micLevelChanged, this, &FloatingPanelController::levelsChanged);
    connect(r, &RecorderManager::systemLevelChanged, this, &FloatingPanelController::levelsChanged);

    connect(r, &RecorderManager::callPreferencesChanged, this, &FloatingPanelController::refreshKeepOptions);
    connect(r, &RecorderManager::activeCallPreferencesChanged, this,
            &FloatingPanelController::refreshKeepOptions);
    connect(r->cloudStorage(), &CloudStorageManager::modeChanged, this,
            &FloatingPanelController::refreshKeepOptions);
    connect(r->cloudStorage(), &CloudStorageManager::storageConfigurationChanged, this,
            &FloatingPanelController::refreshKeepOptions);
    connect(r->webhookSettings(), &WebhookSettings::changed, this,
            &FloatingPanelController::refreshKeepOptions);
    connect(m_keepOptions, &KeepOptionsModel::changeRequested, this,
            [this](KeepOptionsModel::Option option, bool value) {
                std::optional<CallPreferences> active = m_recorder.activeCallPreferences();
                // Only the running call's choices change; the defaults for
                // new calls stay as the settings have them.
                if (!active)
                    return;
                switch (option) {
                case KeepOptionsModel::Option::KeepScreenRecording:
                    active->keepScreenRecording = value;
                    break;
                case KeepOptionsModel::Option::KeepAudioRecording:
                    active->keepAudioRecording = value;
                    break;
                case KeepOptionsModel::Option::StoreTranscriptInCloud:
                    active->storeTranscriptInCloud = value;
                    break;
                case KeepOptionsModel::Option::SendToWebhook:
                    active->sendToWebhook = value;
                    break;
                }
                m_recorder.setActiveCallPreferences(active);
            });

    connect(m_panel, &ControlPanelModel::startRequested, this, [this] { m_recorder.startRecording(); });
    connect(m_panel, &ControlPanelModel::stopRequested, this, [this] { m_recorder.stop(); });
    connect(m_panel, &ControlPanelModel::retryRequested, this, [this] { m_recorder.retryLastRecording(); });
    connect(m_panel, &ControlPanelModel::openMeetingsRequested, this,
            [this] { Q_EMIT openLibraryRequested(true); });

    refreshPanelState();
    refreshKeepOptions();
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

bool FloatingPanelController::transcriptPanelRequested() const {
    return m_recorder.transcriptionManager()->showPanel();
}

std::optional<QUuid> FloatingPanelController::meetingToSelect() const {
    if (m_recorder.savePhase().kind() == SavePhase::Kind::failed && m_recorder.pending().id)
        return m_recorder.pending().id;
    return m_recorder.lastSavedMeetingID();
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
    TranscriptionManager* transcription = m_recorder.transcriptionManager();
    transcription->setShowPanel(!transcription->showPanel());
}

void FloatingPanelController::refreshPanelState() {
    PanelState state;
    state.isRecording = m_recorder.isRecording();
    state.isProcessing = m_recorder.isProcessing();
    state.isStarting = m_recorder.isStarting();
    state.savePhase = m_recorder.savePhase();
    state.duration = m_recorder.duration();
    const std::optional<LegacyRecordingArtifacts>& artifacts = m_recorder.lastArtifacts;
    state.canRecoverLegacyRecording =
        m_recorder.isIdle() && artifacts && QFileInfo::exists(artifacts->screenURL.toLocalFile());
    m_panel->setState(state);
}

void FloatingPanelController::refreshKeepOptions() {
    m_keepOptions->setPreferences(m_recorder.activeCallPreferences(), m_recorder.callPreferences());
    m_keepOptions->setStorage(m_recorder.cloudStorage()->mode(),
                              m_recorder.cloudStorage()->hasManagedSession());
    m_keepOptions->setWebhookConfigured(m_recorder.webhookSettings()->isConfigured());
}

} // namespace murlane
