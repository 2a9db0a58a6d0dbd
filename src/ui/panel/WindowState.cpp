/*
 * Stores the window's three values and signals real changes; setCollapsed also runs a hook, after
 * the signal.
 */
#include "ui/panel/WindowState.h"

namespace murlane {

WindowState::WindowState(QObject* parent)
    : QObject(parent) {}

void WindowState::setCollapsed(bool collapsed) {
    if (m_isCollapsed != collapsed) {
        m_isCollapsed = collapsed;
        Q_EMIT isCollapsedChanged();
    }
    // The member is passed, not the argument: a slot may have called setCollapsed again during the
    // signal.
    if (onCollapseChange) {
        onCollapseChange(m_isCollapsed);
    }
}

void WindowState::setShowPanel(bool show) {
    if (show == m_showPanel)
        return;
    m_showPanel = show;
    Q_EMIT showPanelChanged();
}

void WindowState::setReadyUpdateVersion(const QString& version) {
    if (version == m_readyUpdateVersion)
        return;
    m_readyUpdateVersion = version;
    Q_EMIT readyUpdateChanged();
}

} // namespace murlane
