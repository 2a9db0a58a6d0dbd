#include "ui/panel/WindowState.h"

namespace murlane {

WindowState::WindowState(QObject* parent)
    : QObject(parent) {}

void WindowState::setCollapsed(bool collapsed) {
    if (m_isCollapsed != collapsed) {
        m_isCollapsed = collapsed;
        Q_EMIT isCollapsedChanged();
    }
    if (onCollapseChange) {
        onCollapseChange(m_isCollapsed);
    }
}

} // namespace murlane
