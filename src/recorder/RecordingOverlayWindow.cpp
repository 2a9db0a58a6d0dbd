/*
 * Draws the recording outline in a shaped, see-through window and places that window over the
 * recorded monitor. Showing the border turns a display id into a rectangle, falling back to the
 * primary screen, then either moves the existing window or builds a new one. A new window gets its
 * native id first, then its workspace property, its entry in the shared registry and its shape,
 * and is made visible last. Hiding undoes this and destroys the window, so the window pointer
 * alone tells whether the border is shown.
 */
#include "recorder/RecordingOverlayWindow.h"

#include "capture/OwnWindowRegistry.h"
#include "capture/X11ScreenCapture.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>

namespace murlane {

namespace {

// The desktop's red for a recording indicator.
const QColor borderColor(255, 59, 48);

// On every workspace: the window manager's "all desktops" value.
void joinAllWorkspaces(QWindow& window) {
    // There is no X11 interface when Qt runs on another platform, and then there is nothing to
    // set.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    xcb_connection_t* connection = x11->connection();
    const QByteArray name("_NET_WM_DESKTOP");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return;
    const std::uint32_t allDesktops = 0xFFFFFFFF;
    // The property is set before the window is mapped, which is when a window manager reads it;
    // for a mapped window it expects a client message instead.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), atom->atom,
                        XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
    // xcb hands over replies allocated with malloc, and the caller frees them.
    free(atom);
    // xcb buffers requests, so without the flush the change could wait unsent.
    xcb_flush(connection);
}

} // namespace

// RecordingOverlayView

RecordingOverlayView::RecordingOverlayView(double borderWidth, double cornerRadius)
    : m_borderWidth(borderWidth)
    , m_cornerRadius(cornerRadius) {
    // Clicks and keyboard focus go to whatever lies beneath, so the border does not disturb the
    // desktop being recorded.
    setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowTransparentForInput |
             Qt::WindowDoesNotAcceptFocus);
    QSurfaceFormat format;
    // The alpha channel must be requested before the native window exists, as the format is fixed
    // at creation.
    format.setAlphaBufferSize(8);
    setFormat(format);
    setTitle(QStringLiteral("Murlane recording border"));
}

QPainterPath RecordingOverlayView::topRoundedRectPath(const QRectF& rect, double radius) {
    // A radius of 18 in a rectangle 20 wide and 100 high is cut to 10, so the two arcs meet
    // without crossing; a rectangle of negative size gets 0.
    const double r = std::max(0.0, std::min({radius, rect.width() / 2, rect.height() / 2}));
    QPainterPath path;
    path.moveTo(rect.left(), rect.bottom());
    path.lineTo(rect.left(), rect.top() + r);
    // Qt counts angles counter-clockwise from three o'clock, so a sweep of -90 runs clockwise.
    // With the rectangle at (0, 0) and a radius of 18, this arc goes from (0, 18) to (18, 0).
    path.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), 180, -90);
    path.lineTo(rect.right() - r, rect.top());
    path.arcTo(QRectF(rect.right() - 2 * r, rect.top(), 2 * r, 2 * r), 90, -90);
    path.lineTo(rect.right(), rect.bottom());
    path.lineTo(rect.left(), rect.bottom());
    path.closeSubpath();
    return path;
}

QRegion RecordingOverlayView::outlineRegion(const QSize& size, double borderWidth, double cornerRadius) {
    const QRectF outer(QPointF(0, 0), QSizeF(size));
    const QRectF inner = outer.adjusted(borderWidth, borderWidth, -borderWidth, -borderWidth);
    const QRegion outside(topRoundedRectPath(outer, cornerRadius).toFillPolygon().toPolygon());
    // A window too small to have an interior, such as 4 by 4 with a border of 2, is covered whole.
    if (inner.width() <= 0 || inner.height() <= 0)
        return outside;
    // The inner radius shrinks by the border width to keep the ring evenly thick round the
    // corners: 1920 by 1080 with width 2 and radius 18 leaves a hole of 1916 by 1076 with radius
    // 16.
    const QRegion inside(
        topRoundedRectPath(inner, std::max(0.0, cornerRadius - borderWidth)).toFillPolygon().toPolygon());
    return outside.subtracted(inside);
}

void RecordingOverlayView::resizeEvent(QResizeEvent* event) {
    QRasterWindow::resizeEvent(event);
    // The shape depends on the size, so it is worked out again whenever a shown border moves to a
    // monitor of another size.
    setMask(outlineRegion(size(), m_borderWidth, m_cornerRadius));
}

void RecordingOverlayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Source mode replaces the pixels, alpha included; painting transparent over them in the
    // normal mode would leave the old ones in place.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(borderColor, m_borderWidth);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Half a line inside the bounds, so the whole stroke lies on the display.
    const double inset = m_borderWidth / 2;
    painter.drawPath(topRoundedRectPath(
        QRectF(QPointF(0, 0), QSizeF(size())).adjusted(inset, inset, -inset, -inset), m_cornerRadius));
}

// RecordingOverlayWindow

RecordingOverlayWindow::RecordingOverlayWindow(std::shared_ptr<OwnWindowRegistry> ownWindows,
                                               MonitorLookup monitors)
    : m_ownWindows(std::move(ownWindows))
    , m_monitors(monitors ? std::move(monitors) : MonitorLookup(&RecordingOverlayWindow::monitorGeometry)) {}

RecordingOverlayWindow::~RecordingOverlayWindow() {
    // The registry is shared and may outlive this object, so a border still shown must take its
    // window id out first.
    hide();
}

std::optional<QRect> RecordingOverlayWindow::monitorGeometry(std::uint32_t displayID) {
    try {
        // The monitors as the X server (under Wayland, XWayland) lays them
        // out, where the border's windows are placed; asking the portal
        // would ask the user.
        X11ScreenCapture backend;
        for (const CaptureDisplay& display : backend.displays()) {
            if (display.id == displayID)
                return QRect(display.x, display.y, display.width, display.height);
        }
    } catch (...) {
        // No X display to ask: the border goes to the primary screen.
    }
    return std::nullopt;
}

void RecordingOverlayWindow::show(std::optional<std::uint32_t> displayID) {
    // A missing id and an id the lookup does not know both end at the primary screen.
    std::optional<QRect> geometry = displayID ? m_monitors(*displayID) : std::nullopt;
    if (geometry) {
        // Monitors are in device pixels; windows in device-independent ones.
        const QScreen* primary = QGuiApplication::primaryScreen();
        const double ratio = primary ? primary->devicePixelRatio() : 1.0;
        // At a ratio of 2, a monitor of 3840 by 2160 pixels becomes 1920 by 1080.
        if (ratio != 1.0)
            geometry = QRect(std::lround(geometry->x() / ratio), std::lround(geometry->y() / ratio),
                             std::lround(geometry->width() / ratio), std::lround(geometry->height() / ratio));
    } else if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        // Qt already gives this geometry in device-independent pixels, so it is not divided.
        geometry = primary->geometry();
    } else {
        return;
    }
    // A shown border keeps its window, and with it the native id and the registration.
    if (m_window) {
        m_window->setGeometry(*geometry);
        m_window->raise();
        return;
    }
    m_window = std::make_unique<RecordingOverlayView>(borderWidth, cornerRadius);
    m_window->setGeometry(*geometry);
    // Creates the native window without showing it, because the property and the registry both
    // need its id.
    m_window->create();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        joinAllWorkspaces(*m_window);
    if (m_ownWindows) {
        m_registeredWindow = std::uint32_t(m_window->winId());
        // Registered before it is shown, so the capture can already leave it out when it first
        // appears.
        m_ownWindows->addWindow(*m_registeredWindow);
    }
    m_window->setMask(RecordingOverlayView::outlineRegion(geometry->size(), borderWidth, cornerRadius));
    m_window->show();
    m_window->raise();
}

void RecordingOverlayWindow::hide() {
    if (!m_window)
        return;
    m_window->hide();
    // The id leaves the registry before the window is destroyed, so the registry does not keep the
    // id of a dead window.
    unregister();
    m_window.reset();
}

void RecordingOverlayWindow::unregister() {
    if (m_ownWindows && m_registeredWindow)
        m_ownWindows->removeWindow(*m_registeredWindow);
    // Clearing the id makes a second call harmless.
    m_registeredWindow.reset();
}

} // namespace murlane
