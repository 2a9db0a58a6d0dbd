/*
 * Places the call prompt at the right edge of the primary screen and moves it in and out. The
 * model's shown and hidden signals drive slideIn and slideOut, and both call stopSliding first, so
 * at most one animation, held in m_slide, moves the window at a time. restingFrame reads the panel
 * size from the model afresh for each slide-in, so the size given at construction is only a start.
 */
#include "app/CallPromptWindow.h"

#include "app/ControlWindow.h"
#include "app/X11Desktops.h"
#include "ui/components/Theme.h"
#include "ui/shell/CallPromptModel.h"

#include <QEasingCurve>
#include <QGuiApplication>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSurfaceFormat>

namespace murlane {

namespace {

QEasingCurve bezier(QPointF first, QPointF second) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(first, second, QPointF(1, 1));
    return curve;
}

int pixels(qreal points) {
    return Theme::pixels(points);
}

} // namespace

CallPromptWindow::CallPromptWindow(QQmlEngine* engine, CallPromptModel& model, QWindow* parent)
    : ShellWindow(engine,
                  {QStringLiteral("Murlane"),
                   QSize(pixels(model.panelWidth()), pixels(CallPromptModel::heightWithoutParticipants)),
                   {},
                   {}},
                  parent)
    , m_model(model) {
    // Above the call's window, out of the taskbar, and never the focus: the
    // user keeps typing in the call while the prompt is up.
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    // The alpha channel has to be in the surface format before the native window is created, so it
    // is asked for here, ahead of the first show.
    if (ControlWindow::compositorIsRunning()) {
        QSurfaceFormat surface = format();
        surface.setAlphaBufferSize(8);
        setFormat(surface);
        setColor(Qt::transparent);
    } else {
        // Without a compositor the round corners would be black; the
        // card's own colour fills them.
        setColor(QColor::fromRgbF(0.12f, 0.125f, 0.13f));
    }
    load(QUrl(QStringLiteral("qrc:/qt/qml/Murlane/Shell/CallPromptView.qml")),
         {{QStringLiteral("prompt"), QVariant::fromValue(static_cast<QObject*>(&model))}});
    connect(&model, &CallPromptModel::shown, this, &CallPromptWindow::slideIn);
    connect(&model, &CallPromptModel::hidden, this, &CallPromptWindow::slideOut);
}

CallPromptWindow::~CallPromptWindow() {
    stopSliding();
}

// QRect::right() is the last column inside the rectangle, hence the + 1: with 1920 free pixels
// from x = 0, a 300 pixel wide panel and an 18 pixel margin, x is 1919 + 1 - 300 - 18 = 1602.
// Without a screen the result is empty, which slideIn takes as a reason to stay hidden.
QRect CallPromptWindow::restingFrame() const {
    const QSize size(pixels(m_model.panelWidth()), pixels(m_model.panelHeight()));
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect free = screen->availableGeometry();
    return {
        QPoint(free.right() + 1 - size.width() - pixels(edgeMargin), free.center().y() - size.height() / 2),
        size};
}

bool CallPromptWindow::isSliding() const {
    return m_slide && m_slide->state() == QAbstractAnimation::Running;
}

// Stopping an animation before its end does not emit finished(), so an interrupted slideOut never
// reaches its hide() and setOpacity(1); slideIn does both itself. The delete clears m_slide at
// once instead of waiting for the deferred deletion.
void CallPromptWindow::stopSliding() {
    if (m_slide) {
        m_slide->stop();
        delete m_slide;
    }
}

void CallPromptWindow::slideIn() {
    // The prompt of an earlier call goes at once.
    stopSliding();
    hide();
    const QRect frame = restingFrame();
    if (frame.isEmpty())
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QPoint start(screen->availableGeometry().right() + 1 + pixels(8), frame.y());
    setOpacity(1);
    setGeometry(QRect(start, frame.size()));
    // On every workspace: the call may run on any of them.
    X11Desktops::showOnAllDesktops(*this);
    show();

    auto* slide = new QPropertyAnimation(this, "x", this);
    slide->setDuration(slideInMs);
    slide->setEasingCurve(bezier(QPointF(0.22, 1.0), QPointF(0.36, 1.0)));
    slide->setStartValue(start.x());
    slide->setEndValue(frame.x());
    m_slide = slide;
    slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void CallPromptWindow::slideOut() {
    stopSliding();
    if (!isVisible())
        return;
    auto* group = new QParallelAnimationGroup(this);
    auto* slide = new QPropertyAnimation(this, "x", group);
    slide->setDuration(slideOutMs);
    slide->setEasingCurve(bezier(QPointF(0.4, 0.0), QPointF(1.0, 1.0)));
    // No start value is set, so the slide begins wherever the window is, even halfway through a
    // slide-in. From x = 1602 and width 300 it ends at 1922, just past a 1920 pixel edge.
    slide->setEndValue(x() + width() + 20);
    auto* fade = new QPropertyAnimation(this, "opacity", group);
    fade->setDuration(slideOutMs);
    fade->setEndValue(0.0);
    group->addAnimation(slide);
    group->addAnimation(fade);
    connect(group, &QAbstractAnimation::finished, this, [this] {
        // Hidden first, so the restored opacity does not flash on screen.
        hide();
        setOpacity(1);
    });
    m_slide = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace murlane
