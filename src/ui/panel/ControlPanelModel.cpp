/*
 * Holds one snapshot of the recorder's state and translates it for the views. A new snapshot
 * replaces the old one whole and is announced by a single signal, after which the views read every
 * property again. Presses travel the other way: they are checked against the snapshot held at that
 * moment and leave as request signals, without changing the state here. What the panel shows next
 * therefore depends on the owner handing in another snapshot.
 */
#include "ui/panel/ControlPanelModel.h"

#include "ui/panel/ElapsedTime.h"

namespace murlane {

ControlPanelModel::ControlPanelModel(QObject* parent)
    : QObject(parent) {}

// Stores before it signals, so that handlers read the new values. Equal states are not filtered
// out: each call signals.
void ControlPanelModel::setState(const PanelState& state) {
    m_state = state;
    Q_EMIT changed();
}

ControlPanelModel::PrimaryControl ControlPanelModel::primaryControl() const {
    switch (m_state.compactControl()) {
    case PanelState::Control::spinner:
        return PrimaryControl::Spinner;
    case PanelState::Control::stop:
        return PrimaryControl::Stop;
    case PanelState::Control::retry:
        return PrimaryControl::Retry;
    case PanelState::Control::openMeetings:
        return PrimaryControl::OpenMeetings;
    case PanelState::Control::record:
        return PrimaryControl::Record;
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new control is left out.
    return PrimaryControl::Record;
}

QString ControlPanelModel::elapsedText() const {
    // A duration of 3725.9 seconds shows as 1:02:05.
    return formatElapsed(m_state.duration);
}

ControlPanelModel::StatusLine ControlPanelModel::statusLine() const {
    switch (m_state.statusLine()) {
    case PanelState::StatusLine::elapsed:
        return StatusLine::ElapsedLine;
    case PanelState::StatusLine::blank:
        return StatusLine::BlankLine;
    case PanelState::StatusLine::saved:
        return StatusLine::SavedLine;
    case PanelState::StatusLine::savedWithWarning:
        return StatusLine::WarningLine;
    case PanelState::StatusLine::error:
        return StatusLine::ErrorLine;
    case PanelState::StatusLine::start:
        return StatusLine::StartLine;
    }
    return StatusLine::StartLine;
}

ControlPanelModel::ActionRow ControlPanelModel::actionRow() const {
    switch (m_state.actionRow()) {
    case PanelState::ActionRow::none:
        return ActionRow::NoAction;
    case PanelState::ActionRow::retry:
        return ActionRow::RetryAction;
    case PanelState::ActionRow::viewMeeting:
        return ActionRow::ViewMeetingAction;
    }
    return ActionRow::NoAction;
}

void ControlPanelModel::activatePrimary() {
    // The button's look comes from compactControl() and its effect from compactAction(), so a
    // change to one must be matched in the other.
    request(m_state.compactAction());
}

void ControlPanelModel::activateRecordButton() {
    request(m_state.recordButtonAction());
}

void ControlPanelModel::request(PanelState::Action action) {
    switch (action) {
    case PanelState::Action::none:
        return;
    case PanelState::Action::start:
        Q_EMIT startRequested();
        return;
    case PanelState::Action::stop:
        Q_EMIT stopRequested();
        return;
    case PanelState::Action::retry:
        Q_EMIT retryRequested();
        return;
    case PanelState::Action::openMeetings:
        Q_EMIT openMeetingsRequested();
        return;
    }
}

void ControlPanelModel::retry() {
    // Asks the state again at the press, so one that arrives after the offer has gone is dropped.
    if (m_state.emptyStateOffersRetry()) {
        Q_EMIT retryRequested();
    }
}

void ControlPanelModel::viewMeeting() {
    if (m_state.actionRow() == PanelState::ActionRow::viewMeeting) {
        Q_EMIT viewMeetingRequested();
    }
}

} // namespace murlane
