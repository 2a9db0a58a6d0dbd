#pragma once

#include <QObject>
#include <QtQmlIntegration>

#include <functional>

namespace murlane {

// Whether the control panel shows its one-line compact form. The panel and
// the program's window code both watch it: the panel swaps its content, the
// window resizes itself through the hook.
class WindowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program owns the panel's window state")
    Q_PROPERTY(bool isCollapsed READ isCollapsed WRITE setCollapsed NOTIFY isCollapsedChanged)

public:
    explicit WindowState(QObject* parent = nullptr);

    bool isCollapsed() const { return m_isCollapsed; }
    // Stores the value, tells the watchers when it changed, then calls the
    // hook with the stored value on every store, also when nothing changed:
    // the window re-applies its size even for a repeated store.
    void setCollapsed(bool collapsed);
    // Flips the state through setCollapsed (the header's chevron).
    Q_INVOKABLE void toggleCollapsed() { setCollapsed(!m_isCollapsed); }

    // Called after every store with the value now held; empty: no call.
    std::function<void(bool)> onCollapseChange;
    void setOnCollapseChange(std::function<void(bool)> hook) { onCollapseChange = std::move(hook); }

Q_SIGNALS:
    void isCollapsedChanged();

private:
    bool m_isCollapsed = false;
};

} // namespace murlane
