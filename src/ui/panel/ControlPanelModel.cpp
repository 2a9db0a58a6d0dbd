#include "ui/panel/ControlPanelModel.h"

namespace murlane {

ControlPanelModel::ControlPanelModel(QObject* parent)
    : QObject(parent) {}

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
    return PrimaryControl::Record;
}

void ControlPanelModel::activatePrimary() {
    switch (m_state.compactAction()) {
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
    if (m_state.emptyStateOffersRetry()) {
        Q_EMIT retryRequested();
    }
}

} // namespace murlane
