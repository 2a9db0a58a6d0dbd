#pragma once

#include "ui/panel/PanelState.h"

#include <QObject>
#include <QtQmlIntegration>

namespace murlane {

// The recorder as the control panel's views see it: the recorder's published
// values go in as one PanelState, and every decision and text the views show
// comes out as a property. Presses come back as requests that the owner (the
// window, which holds the recorder) carries out.
class ControlPanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The control window hands the panel its model")

public:
    // What sits in the primary control's place (see PanelState::Control).
    enum class PrimaryControl { Spinner, Stop, Retry, OpenMeetings, Record };
    Q_ENUM(PrimaryControl)
    // The idle panel's status line (see PanelState::StatusLine).
    enum class StatusLine { ElapsedLine, BlankLine, SavedLine, WarningLine, ErrorLine, StartLine };
    Q_ENUM(StatusLine)
    // The idle panel's row under it (see PanelState::ActionRow).
    enum class ActionRow { NoAction, RetryAction, ViewMeetingAction };
    Q_ENUM(ActionRow)

private:
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY changed)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY changed)
    // A start or a save runs: spinners instead of buttons.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool saveFailed READ saveFailed NOTIFY changed)
    // The text a failed save carries ("" otherwise).
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
    Q_PROPERTY(PrimaryControl primaryControl READ primaryControl NOTIFY changed)
    Q_PROPERTY(QString compactStatusText READ compactStatusText NOTIFY changed)
    Q_PROPERTY(QString compactHintText READ compactHintText NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString emptyStateMessage READ emptyStateMessage NOTIFY changed)
    Q_PROPERTY(bool emptyStateShowsSpinner READ emptyStateShowsSpinner NOTIFY changed)
    Q_PROPERTY(bool emptyStateOffersRetry READ emptyStateOffersRetry NOTIFY changed)
    // The running (or last) recording's time, "mm:ss" or "h:mm:ss".
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY changed)
    Q_PROPERTY(StatusLine statusLine READ statusLine NOTIFY changed)
    // The warning or the error the status line shows ("" otherwise).
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(ActionRow actionRow READ actionRow NOTIFY changed)
    Q_PROPERTY(bool tallTopSection READ tallTopSection NOTIFY changed)

public:
    explicit ControlPanelModel(QObject* parent = nullptr);

    const PanelState& state() const { return m_state; }
    void setState(const PanelState& state);

    bool isRecording() const { return m_state.isRecording; }
    bool isProcessing() const { return m_state.isProcessing; }
    bool isStarting() const { return m_state.isStarting; }
    bool busy() const { return m_state.busy(); }
    bool saveFailed() const { return m_state.saveFailed(); }
    QString failureMessage() const { return saveFailed() ? m_state.savePhase.message() : QString(); }
    PrimaryControl primaryControl() const;
    QString compactStatusText() const { return m_state.compactStatusText(); }
    QString compactHintText() const { return m_state.compactHintText(); }
    QString progressText() const { return m_state.progressText(); }
    QString emptyStateMessage() const { return m_state.emptyStateMessage(); }
    bool emptyStateShowsSpinner() const { return m_state.emptyStateShowsSpinner(); }
    bool emptyStateOffersRetry() const { return m_state.emptyStateOffersRetry(); }
    QString elapsedText() const;
    StatusLine statusLine() const;
    QString statusMessage() const { return m_state.statusMessage(); }
    ActionRow actionRow() const;
    bool tallTopSection() const { return m_state.tallTopSection(); }

    // The compact row's primary button: start, stop, retry or open the
    // meetings library, whichever the state asks for; nothing while busy.
    Q_INVOKABLE void activatePrimary();
    // The idle panel's record button: start, or stop while recording;
    // nothing while a start or a save runs.
    Q_INVOKABLE void activateRecordButton();
    // Retry of the empty state and of the idle panel's action row; only
    // while it is offered.
    Q_INVOKABLE void retry();
    // "View meeting" after a save; only while it is offered.
    Q_INVOKABLE void viewMeeting();

Q_SIGNALS:
    void changed();
    void startRequested();
    void stopRequested();
    void retryRequested();
    // Open the library on the meeting whose save failed.
    void openMeetingsRequested();
    // Open the library on the meeting saved last.
    void viewMeetingRequested();

private:
    void request(PanelState::Action action);

    PanelState m_state;
};

} // namespace murlane
