#pragma once

#include "model/SavePhase.h"

#include <QString>

#include <optional>

namespace murlane {

// What the control panel shows of the recorder at one moment, and every
// decision it makes from that: which primary control it offers, what that
// control does and the texts around it. The recorder's view-model fills one
// of these from its published values; the views only lay out the answers.
struct PanelState {
    bool isRecording = false;
    bool isProcessing = false;
    bool isStarting = false;
    SavePhase savePhase;
    // The last recording's local files exist and nothing is recording,
    // starting or saving, so its save can be run again.
    bool canRecoverLegacyRecording = false;
    double duration = 0;
    // The text of a failed start or save, or a save's joined warnings.
    std::optional<QString> lastErrorMessage;
    // A save or a recovery has completed in this run.
    bool hasLastSavedMeeting = false;

    // What sits in the primary control's place.
    enum class Control {
        spinner,      // a start or a save is running: no button
        stop,         // recording: the stop mark on a dim disc
        retry,        // failed save, local files present: the retry mark
        openMeetings, // failed save, nothing local: the exclamation mark
        record,       // ready: the record mark on a red disc
    };
    // What pressing the primary button does.
    enum class Action { none, start, stop, retry, openMeetings };

    // The idle panel's status line under the record button.
    enum class StatusLine {
        elapsed,          // recording: the running time over the level bars
        blank,            // a start or a save runs: the step shows above
        saved,            // "Saved to Meetings"
        savedWithWarning, // "Saved with a warning" and the warning
        error,            // the last error in red
        start,            // "Start Recording"
    };
    // The idle panel's row under the status line.
    enum class ActionRow { none, retry, viewMeeting };

    bool saveFailed() const { return savePhase.kind() == SavePhase::Kind::failed; }
    bool busy() const { return isProcessing || isStarting; }

    // The compact row's control and action.
    Control compactControl() const;
    Action compactAction() const;
    // The compact row's first line: the save step, "Starting…", "Save failed",
    // "Recording" or "Ready".
    QString compactStatusText() const;
    // Its second line: the retry hint after a failed save, else the elapsed
    // time.
    QString compactHintText() const;

    // The idle panel's record button: start, or stop while recording;
    // nothing while a start or a save runs (the spinner stands in its place).
    Action recordButtonAction() const;
    StatusLine statusLine() const;
    // The status line's text of its own: the warning, or the error.
    QString statusMessage() const;
    ActionRow actionRow() const;
    // The idle panel's top section is taller while an error is shown, so
    // several lines of it fit.
    bool tallTopSection() const { return lastErrorMessage.has_value(); }

    // The text under the idle panel's spinner: the save step while saving,
    // else "Starting…".
    QString progressText() const;

    // The side panel's placeholder line while it has nothing to show.
    QString emptyStateMessage() const;
    // The empty state shows the spinner rather than the waveform symbol.
    bool emptyStateShowsSpinner() const { return busy(); }
    // The empty state offers Retry (only after a failed save that can be
    // redone from local files).
    bool emptyStateOffersRetry() const { return saveFailed() && canRecoverLegacyRecording; }
};

} // namespace murlane
