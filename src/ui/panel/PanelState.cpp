/*
 * Turns one snapshot of the recorder's flags and save phase into the panel's controls, actions and
 * texts. The methods are const and keep nothing, so equal snapshots give equal answers. Where
 * several flags hold at once, the order of the tests decides, because the first match returns.
 */
#include "ui/panel/PanelState.h"

#include "ui/panel/ElapsedTime.h"

namespace murlane {

PanelState::Control PanelState::compactControl() const {
    if (busy()) {
        return Control::spinner;
    }
    if (isRecording) {
        return Control::stop;
    }
    if (saveFailed()) {
        return canRecoverLegacyRecording ? Control::retry : Control::openMeetings;
    }
    return Control::record;
}

PanelState::Action PanelState::compactAction() const {
    // No button is shown while a start or a save runs, so nothing can be
    // started twice.
    if (busy()) {
        return Action::none;
    }
    if (saveFailed()) {
        return canRecoverLegacyRecording ? Action::retry : Action::openMeetings;
    }
    if (isRecording) {
        return Action::stop;
    }
    return Action::start;
}

// If both isProcessing and isStarting are set, the save step is the one shown.
QString PanelState::compactStatusText() const {
    if (isProcessing) {
        return savePhase.title();
    }
    if (isStarting) {
        return QStringLiteral("Starting\u2026");
    }
    if (saveFailed()) {
        return QStringLiteral("Save failed");
    }
    if (isRecording) {
        return QStringLiteral("Recording");
    }
    return QStringLiteral("Ready");
}

QString PanelState::compactHintText() const {
    if (saveFailed()) {
        return canRecoverLegacyRecording ? QStringLiteral("Click to retry")
                                         : QStringLiteral("Open Meetings for recovery");
    }
    return formatElapsed(duration);
}

// A failed save plays no part here, unlike in compactAction(): the idle panel offers the retry in
// its own row through actionRow(), so this button can still start a new recording.
PanelState::Action PanelState::recordButtonAction() const {
    if (busy()) {
        return Action::none;
    }
    return isRecording ? Action::stop : Action::start;
}

PanelState::StatusLine PanelState::statusLine() const {
    // Recording is tested before busy(), so the running time stays up even if a start or save flag
    // is also set.
    if (isRecording) {
        return StatusLine::elapsed;
    }
    if (busy()) {
        return StatusLine::blank;
    }
    // A completed save's outcome stays on screen even when a later start
    // failed its checks; that start's text waits until the outcome is gone.
    if (savePhase.kind() == SavePhase::Kind::complete) {
        return StatusLine::saved;
    }
    if (savePhase.kind() == SavePhase::Kind::completeWithWarning) {
        return StatusLine::savedWithWarning;
    }
    // For example, a complete phase with an error text has already returned saved, while a failed
    // phase with an error text gives error. A failed phase without one falls through to start.
    if (lastErrorMessage) {
        return StatusLine::error;
    }
    return StatusLine::start;
}

// Goes through statusLine() so the text belongs to the line really shown: with a
// completeWithWarning phase and a lastErrorMessage, it gives the phase's message. Lines with fixed
// wording give an empty string.
QString PanelState::statusMessage() const {
    switch (statusLine()) {
    case StatusLine::savedWithWarning:
        return savePhase.message();
    case StatusLine::error:
        return lastErrorMessage.value_or(QString());
    default:
        return {};
    }
}

PanelState::ActionRow PanelState::actionRow() const {
    if (saveFailed() && canRecoverLegacyRecording) {
        return ActionRow::retry;
    }
    const bool saved = savePhase.kind() == SavePhase::Kind::complete ||
                       savePhase.kind() == SavePhase::Kind::completeWithWarning;
    // A completed phase is not enough by itself; without hasLastSavedMeeting the row stays empty.
    if (saved && hasLastSavedMeeting) {
        return ActionRow::viewMeeting;
    }
    return ActionRow::none;
}

// Meant for use while busy() holds: with neither flag set it would still say "Starting…".
QString PanelState::progressText() const {
    return isProcessing ? savePhase.title() : QStringLiteral("Starting\u2026");
}

// The three running states are tested before the save phase, so an outcome left from an earlier
// save does not show through during a new recording.
QString PanelState::emptyStateMessage() const {
    if (isProcessing) {
        return savePhase.title();
    }
    if (isStarting) {
        return QStringLiteral("Starting recording\u2026");
    }
    if (isRecording) {
        return QStringLiteral("Listening for the conversation\u2026");
    }
    switch (savePhase.kind()) {
    case SavePhase::Kind::complete:
        return QStringLiteral("No speech was detected in this call.");
    case SavePhase::Kind::completeWithWarning:
        // A save that warned may have lost its transcript to the warning
        // (a failed transcription, for one): say what happened rather than
        // claim that nobody spoke.
        return savePhase.message().isEmpty() ? QStringLiteral("No speech was detected in this call.")
                                             : savePhase.message();
    case SavePhase::Kind::failed:
        return QStringLiteral("Meeting notes could not be completed.");
    default:
        return QStringLiteral("Meeting notes will appear here.");
    }
}

} // namespace murlane
