#pragma once

#include "ui/panel/ControlPanelModel.h"
#include "ui/panel/KeepOptionsModel.h"
#include "ui/panel/MeetingMemoryModel.h"
#include "ui/panel/MicrophoneListModel.h"
#include "ui/panel/WindowState.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQmlIntegration>

namespace murlane {

class CloudStorageManager;
class RecorderManager;
class TranscriptionManager;
class WebhookSettings;

// The object behind the control panel: it turns the recorder's published
// values into the panel's view-models and carries the panel's presses back to
// the recorder. The views see only this object and its models; the recorder
// and its services stay in C++.
class FloatingPanelController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program creates the panel's controller")

public:
    // Where the two questions before a discard stand.
    enum class DiscardStep { NoDiscard, Confirm, ConfirmAgain };
    Q_ENUM(DiscardStep)

private:
    // The panel's models, owned here for the controller's life.
    Q_PROPERTY(murlane::ControlPanelModel* panel READ panel CONSTANT)
    Q_PROPERTY(murlane::KeepOptionsModel* keepOptions READ keepOptions CONSTANT)
    Q_PROPERTY(murlane::WindowState* windowState READ windowState CONSTANT)
    Q_PROPERTY(murlane::MeetingMemoryModel* meetingMemory READ meetingMemory CONSTANT)
    Q_PROPERTY(murlane::MicrophoneListModel* microphones READ microphones CONSTANT)

    Q_PROPERTY(bool isRecording READ isRecording NOTIFY recorderStateChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY recorderStateChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY recorderStateChanged)
    Q_PROPERTY(bool isCollapsed READ isCollapsed NOTIFY collapsedChanged)
    // The live levels, 0 to 1, for the level meter. Read, they are the
    // recorder's latest; their change is told at most every 0.1 s.
    Q_PROPERTY(float micLevel READ micLevel NOTIFY levelsChanged)
    Q_PROPERTY(float systemLevel READ systemLevel NOTIFY levelsChanged)
    // The settings button works unless a recording runs or is being saved.
    Q_PROPERTY(bool settingsEnabled READ settingsEnabled NOTIFY recorderStateChanged)
    // The meeting memory side panel is beside the column: asked for, and the
    // panel is not collapsed.
    Q_PROPERTY(bool showsTranscriptPanel READ showsTranscriptPanel NOTIFY transcriptPanelChanged)
    // Whether the side panel is asked for (the sidebar button's brightness).
    Q_PROPERTY(bool transcriptPanelRequested READ transcriptPanelRequested NOTIFY transcriptPanelChanged)

    // The recording controls' cloud glyph: its tooltip, orange while the
    // upload falls behind or failed, slashed when it failed.
    Q_PROPERTY(QString cloudUploadStatusText READ cloudUploadStatusText NOTIFY cloudUploadChanged)
    Q_PROPERTY(bool isCloudUploadBehind READ isCloudUploadBehind NOTIFY cloudUploadChanged)
    Q_PROPERTY(bool cloudUploadFailed READ cloudUploadFailed NOTIFY cloudUploadChanged)
    // A line under the recording controls: the copy on disk stopped, or the
    // upload paused and the call is kept on this computer. Empty otherwise.
    Q_PROPERTY(QString cloudUploadNotice READ cloudUploadNotice NOTIFY cloudUploadChanged)
    Q_PROPERTY(DiscardStep discardStep READ discardStep NOTIFY discardStepChanged)

    // The idle panel's fields.
    Q_PROPERTY(
        QString clientNameInput READ clientNameInput WRITE setClientNameInput NOTIFY clientNameInputChanged)
    Q_PROPERTY(bool showRecordingBorder READ showRecordingBorder WRITE setShowRecordingBorder NOTIFY
                   showRecordingBorderChanged)
    // The version of a downloaded update waiting to be installed ("" when none).
    Q_PROPERTY(QString readyUpdateVersion READ readyUpdateVersion NOTIFY readyUpdateChanged)
    // "v" and the program's version, or "dev build" without one.
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    // The update button's help: what pressing it does here.
    Q_PROPERTY(QString updateHelp READ updateHelp CONSTANT)

public:
    // The shortest time between two level changes told to the meter.
    static constexpr int levelIntervalMs = 100;

    // The meeting memory reads the transcription; the keep toggles follow
    // the storage and the webhook settings.
    FloatingPanelController(RecorderManager& recorder, TranscriptionManager& transcription,
                            CloudStorageManager& cloud, WebhookSettings& webhookSettings,
                            WindowState& windowState, QObject* parent = nullptr);
    ~FloatingPanelController() override;

    RecorderManager& recorder() const { return m_recorder; }
    ControlPanelModel* panel() const { return m_panel; }
    KeepOptionsModel* keepOptions() const { return m_keepOptions; }
    WindowState* windowState() const { return &m_windowState; }
    MeetingMemoryModel* meetingMemory() const { return m_meetingMemory; }
    MicrophoneListModel* microphones() const { return m_microphones; }

    bool isRecording() const;
    bool isProcessing() const;
    bool isStarting() const;
    bool isCollapsed() const { return m_windowState.isCollapsed(); }
    float micLevel() const;
    float systemLevel() const;
    bool settingsEnabled() const { return !isRecording() && !isProcessing(); }
    bool showsTranscriptPanel() const { return !isCollapsed() && transcriptPanelRequested(); }
    bool transcriptPanelRequested() const;
    QString cloudUploadStatusText() const;
    bool isCloudUploadBehind() const;
    bool cloudUploadFailed() const;
    QString cloudUploadNotice() const;
    DiscardStep discardStep() const { return m_discardStep; }
    QString clientNameInput() const;
    void setClientNameInput(const QString& text);
    bool showRecordingBorder() const;
    void setShowRecordingBorder(bool show);
    QString readyUpdateVersion() const;
    static QString versionText();
    static QString updateHelp();

    // The header's buttons.
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void toggleCollapsed();
    Q_INVOKABLE void quit();
    // The sidebar button: opens or closes the meeting memory side panel.
    Q_INVOKABLE void toggleTranscriptPanel();
    // The recording controls' stop: ends the recording now and stops the
    // capture; nothing when no recording runs.
    Q_INVOKABLE void stop();
    // The trash button: the first of two questions. Only while recording.
    Q_INVOKABLE void requestDiscard();
    // The answer to the question on screen: true goes on to the second
    // question, and from there discards; false keeps the recording.
    Q_INVOKABLE void answerDiscard(bool discard);
    // "Meetings": the library without a selection.
    Q_INVOKABLE void openMeetings();
    // The ready update's button: asks the program to install the update,
    // when one is ready.
    Q_INVOKABLE void installUpdate();

Q_SIGNALS:
    void openSettingsRequested();
    // True asks the library to select a meeting: the program picks the one
    // whose save failed when there is one, else the one saved last.
    void openLibraryRequested(bool selectLastSaved);
    // The quit button; whether and when the program quits is the program's
    // decision (a running save holds it back).
    void quitRequested();
    // The update button; the program, which downloaded the update, installs it.
    void installUpdateRequested();

    void recorderStateChanged();
    void collapsedChanged();
    void levelsChanged();
    void transcriptPanelChanged();
    void cloudUploadChanged();
    void discardStepChanged();
    void clientNameInputChanged();
    void showRecordingBorderChanged();
    void readyUpdateChanged();

private:
    // The constructor's wiring, in steps.
    void followRecorder();
    void followChoicesAndWindow();
    void paceLevels();
    void followKeepOptions();
    void takePanelActions();

    void refreshPanelState();
    void refreshKeepOptions();
    void refreshMicrophones();
    void setDiscardStep(DiscardStep step);
    void logShownError(const PanelState& state);
    void levelsArrived();
    void tellLevels();

    RecorderManager& m_recorder;
    CloudStorageManager& m_cloud;
    WebhookSettings& m_webhookSettings;
    WindowState& m_windowState;
    ControlPanelModel* m_panel;
    KeepOptionsModel* m_keepOptions;
    MeetingMemoryModel* m_meetingMemory;
    MicrophoneListModel* m_microphones;
    // Holds the next level change back until levelIntervalMs after the last.
    QTimer m_levelPace;
    QElapsedTimer m_sinceLevelsTold;
    bool m_levelsPending = false;
    DiscardStep m_discardStep = DiscardStep::NoDiscard;
    // The error line last written to the log, so a refresh does not repeat it.
    std::optional<QString> m_loggedError;
};

} // namespace murlane
