#include "app/StatusIcon.h"

#include "app/WaveformGlyph.h"

#include <QApplication>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

namespace murlane {

namespace {

// The tray's recording red: the same red the panel's record button uses.
const QColor recordingRed(255, 59, 48);

} // namespace

StatusIcon::StatusIcon(QObject* parent)
    : QObject(parent)
    , m_menu(std::make_unique<QMenu>())
    , m_tray(new QSystemTrayIcon(this)) {
    // The commands of the program's main menu live here, with the shortcuts
    // the windows answer too.
    QAction* open = m_menu->addAction(tr("Show Murlane"));
    connect(open, &QAction::triggered, this, &StatusIcon::showControlWindowRequested);
    m_menu->addSeparator();
    QAction* about = m_menu->addAction(tr("About Murlane"));
    connect(about, &QAction::triggered, this, &StatusIcon::aboutRequested);
    m_menu->addSeparator();
    QAction* settings = m_menu->addAction(tr("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &StatusIcon::settingsRequested);
    QAction* meetings = m_menu->addAction(tr("Meetings…"));
    meetings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(meetings, &QAction::triggered, this, &StatusIcon::meetingsRequested);
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(tr("Quit Murlane"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &StatusIcon::quitRequested);

    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT activated();
    });
    redraw();
}

StatusIcon::~StatusIcon() {
    m_tray->hide();
}

bool StatusIcon::trayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusIcon::show() {
    m_tray->show();
}

void StatusIcon::setRecording(bool recording) {
    if (m_recording == recording)
        return;
    m_recording = recording;
    redraw();
}

QString StatusIcon::toolTip() const {
    return m_recording ? tr("Murlane is recording") : QStringLiteral("Murlane");
}

void StatusIcon::redraw() {
    // Idle, the glyph takes the panel's text colour like the tray's other
    // icons; recording, it turns red.
    const QColor ink = m_recording ? recordingRed : QApplication::palette().color(QPalette::WindowText);
    m_tray->setIcon(WaveformGlyph::icon(ink));
    m_tray->setToolTip(toolTip());
}

} // namespace murlane
