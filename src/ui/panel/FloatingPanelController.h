#pragma once

#include "ui/panel/ControlPanelModel.h"
#include "ui/panel/KeepOptionsModel.h"
#include "ui/panel/WindowState.h"

#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQmlIntegration>

#include <optional>

namespace murlane {

class RecorderManager;

// The object behind the control panel: it turns the recorder's published
// values into the panel's view-models and carries the panel's presses back to
// the recorder. The views see only this object and its models; the recorder
// and its services stay in C++.
class FloatingPanelController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program creates the panel's controller")

    // The panel's models, owned here for the controller's life.
    Q_PROPERTY(murlane::ControlPanelModel* panel READ panel CONSTANT)
    Q_PROPERTY(murlane::KeepOptionsModel* keepOptions READ keepOptions CONSTANT)
    Q_PROPERTY(murlane::WindowState* windowState READ windowState CONSTANT)

    Q_PROPERTY(bool isRecording READ isRecording NOTIFY recorderStateChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY recorderStateChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY recorderStateChanged)
    Q_PROPERTY(bool isCollapsed READ isCollapsed NOTIFY collapsedChanged)
    // The live levels, 0 to 1, for the level meter.
    Q_PROPERTY(float micLevel READ micLevel NOTIFY levelsChanged)
    Q_PROPERTY(float systemLevel READ systemLevel NOTIFY levelsChanged)
    // The settings button works unless a recording runs or is being saved.
    Q_PROPERTY(bool settingsEnabled READ settingsEnabled NOTIFY recorderStateChanged)
    // The meeting memory side panel is beside the column: asked for, and the
    // panel is not collapsed.
    Q_PROPERTY(bool showsTranscriptPanel READ showsTranscriptPanel NOTIFY transcriptPanelChanged)
    // Whether the side panel is asked for (the sidebar button's brightness).
    Q_PROPERTY(bool transcriptPanelRequested READ transcriptPanelRequested NOTIFY transcriptPanelChanged)

public:
    FloatingPanelController(RecorderManager& recorder, WindowState& windowState, QObject* parent = nullptr);
    ~FloatingPanelController() override;

    RecorderManager& recorder() const { return m_recorder; }
    ControlPanelModel* panel() const { return m_panel; }
    KeepOptionsModel* keepOptions() const { return m_keepOptions; }
    WindowState* windowState() const { return &m_windowState; }

    bool isRecording() const;
    bool isProcessing() const;
    bool isStarting() const;
    bool isCollapsed() const { return m_windowState.isCollapsed(); }
    float micLevel() const;
    float systemLevel() const;
    bool settingsEnabled() const { return !isRecording() && !isProcessing(); }
    bool showsTranscriptPanel() const { return !isCollapsed() && transcriptPanelRequested(); }
    bool transcriptPanelRequested() const;

    // The meeting the library should select when the panel opens it with
    // openLibraryRequested(true): after a failed save the meeting that
    // failed, so its recovery is one click away; otherwise the one saved last.
    std::optional<QUuid> meetingToSelect() const;

    // The header's buttons.
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void toggleCollapsed();
    Q_INVOKABLE void quit();
    // The sidebar button: opens or closes the meeting memory side panel.
    Q_INVOKABLE void toggleTranscriptPanel();

Q_SIGNALS:
    void openSettingsRequested();
    void openLibraryRequested(bool selectLastSaved);
    // The quit button; whether and when the program quits is the program's
    // decision (a running save holds it back).
    void quitRequested();

    void recorderStateChanged();
    void collapsedChanged();
    void levelsChanged();
    void transcriptPanelChanged();

private:
    void refreshPanelState();
    void refreshKeepOptions();

    RecorderManager& m_recorder;
    WindowState& m_windowState;
    ControlPanelModel* m_panel;
    KeepOptionsModel* m_keepOptions;
};

} // namespace murlane
