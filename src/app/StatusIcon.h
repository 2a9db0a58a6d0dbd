#pragma once

#include <QObject>

#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace murlane {

// The program's place in the desktop's tray: the waveform glyph (red while a
// recording runs), its tool tip, a click that opens the control window and a
// menu with the program's own commands. Without a tray host Qt shows nothing
// and says nothing, so the icon tells whether a tray is there; the owner then
// keeps the control window reachable by other means.
class StatusIcon : public QObject {
    Q_OBJECT
public:
    explicit StatusIcon(QObject* parent = nullptr);
    ~StatusIcon() override;

    // Whether a tray host is there to show the icon.
    static bool trayAvailable();

    void show();
    void setRecording(bool recording);
    bool isRecording() const { return m_recording; }
    QString toolTip() const;

    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* trayIcon() const { return m_tray; }

Q_SIGNALS:
    // A click on the icon.
    void activated();
    void showControlWindowRequested();
    void aboutRequested();
    void settingsRequested();
    void meetingsRequested();
    void quitRequested();

private:
    void redraw();

    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray;
    bool m_recording = false;
};

} // namespace murlane
