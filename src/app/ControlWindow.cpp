/*
 * Keeps the panel's window at the size its callback asks for, and finds out whether windows can be
 * translucent. scheduleResize only restarts a timer; resizeNow does the work, setting the new
 * frame directly while hidden and animating to it while visible. The compositor is asked for once,
 * at construction, and that answer holds for the window's life.
 */
#include "app/ControlWindow.h"

#include "app/ControlWindowSize.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QSurfaceFormat>
#include <QVariantAnimation>

#include <xcb/xcb.h>

namespace murlane {

namespace {

QEasingCurve resizeCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.2, 0), QPointF(0, 1), QPointF(1, 1));
    return curve;
}

} // namespace

// The base class is initialised before m_targetSize, so targetSize() is called before it is moved
// from. It must already give a usable size at this point.
ControlWindow::ControlWindow(QQmlEngine* engine, std::function<QSize()> targetSize, QWindow* parent)
    : ShellWindow(engine, {QStringLiteral("Murlane"), targetSize(), {}, {}}, parent)
    , m_targetSize(std::move(targetSize))
    , m_translucent(compositorIsRunning()) {
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (m_translucent) {
        QSurfaceFormat surface = format();
        surface.setAlphaBufferSize(8);
        setFormat(surface);
        setColor(Qt::transparent);
    }
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(resizeDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &ControlWindow::resizeNow);
}

ControlWindow::~ControlWindow() {
    if (m_animation)
        m_animation->stop();
}

// Starting a running timer restarts it: requests at 0, 10 and 15 ms give one resize at 35 ms.
void ControlWindow::scheduleResize() {
    m_debounce.start();
}

bool ControlWindow::isResizing() const {
    return m_debounce.isActive() || (m_animation && m_animation->state() == QAbstractAnimation::Running);
}

void ControlWindow::resizeNow() {
    m_debounce.stop();
    const QSize target = m_targetSize();
    const QRect current = geometry();
    const QRect wanted = ControlWindowSize::keepingTopEdge(current, target);
    // This comes before the comparison below, since a window already at the new target must not be
    // carried on to the old one.
    if (m_animation) {
        // A new target replaces the one under way, from where the window is now.
        m_animation->stop();
        delete m_animation;
    }
    if (wanted == current)
        return;
    if (!isVisible()) {
        setGeometry(wanted);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(resizeDurationMs);
    animation->setEasingCurve(resizeCurve());
    animation->setStartValue(current);
    animation->setEndValue(wanted);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setGeometry(value.toRect()); });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ControlWindow::mousePressEvent(QMouseEvent* event) {
    ShellWindow::mousePressEvent(event);
    // A press that no control took lands on the card's background: it drags the window.
    if (!event->isAccepted() && event->button() == Qt::LeftButton)
        startSystemMove();
}

// Asks the X server in two round trips, and answers false on another platform or when the atom
// request fails.
bool ControlWindow::compositorIsRunning() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t* connection = x11->connection();
    const int screenNumber = 0;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    // The 1 means only if it exists: the atom is not created by asking, and XCB_ATOM_NONE then
    // means no client has used the name. Replies are allocated by xcb and freed here.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()),
        nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    // The atom outlives a compositor that has quit, so only a current owner counts.
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return owned;
}

} // namespace murlane
