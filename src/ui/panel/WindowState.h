#pragma once

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <functional>

namespace murlane {

// What shapes the control panel's window besides the recorder's state:
// whether the panel shows its one-line compact form, whether the meeting
// memory side panel is wanted beside it, and the version of a downloaded
// update whose row it shows. The panel and the program's window code both
// watch it: the panel swaps its content, the window resizes itself through
// the hook and the signals.
class WindowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program owns the panel's window state")
    Q_PROPERTY(bool isCollapsed READ isCollapsed WRITE setCollapsed NOTIFY isCollapsedChanged)
    // Whether the meeting memory side panel is wanted. The program opens it
    // when a recording stops and when a transcription starts while nothing
    // records, and shuts it on a discard; the panel's sidebar button flips
    // it and the side panel's close button shuts it. A collapsed panel hides
    // the side panel whatever this says.
    Q_PROPERTY(bool showPanel READ showPanel WRITE setShowPanel NOTIFY showPanelChanged)
    // The version of the update the program downloaded; "" when none.
    Q_PROPERTY(QString readyUpdateVersion READ readyUpdateVersion NOTIFY readyUpdateChanged)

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

    bool showPanel() const { return m_showPanel; }
    void setShowPanel(bool show);

    const QString& readyUpdateVersion() const { return m_readyUpdateVersion; }
    bool hasReadyUpdate() const { return !m_readyUpdateVersion.isEmpty(); }
    // Set by the program once an update is downloaded.
    void setReadyUpdateVersion(const QString& version);

Q_SIGNALS:
    void isCollapsedChanged();
    void showPanelChanged();
    void readyUpdateChanged();

private:
    bool m_isCollapsed = false;
    bool m_showPanel = false;
    QString m_readyUpdateVersion;
};

} // namespace murlane
