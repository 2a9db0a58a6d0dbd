#include "SuiteMain.h"
#include "capture/OwnWindowRegistry.h"
#include "capture/X11ScreenCapture.h"
#include "recorder/RecordingOverlayWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

using namespace murlane;

namespace {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The rectangles of one of the window's X shapes, as the server holds them.
QList<QRect> shapeRectangles(QWindow& window, xcb_shape_kind_t kind) {
    xcb_connection_t* c = connection();
    QList<QRect> rects;
    xcb_shape_get_rectangles_reply_t* reply = xcb_shape_get_rectangles_reply(
        c, xcb_shape_get_rectangles(c, xcb_window_t(window.winId()), kind), nullptr);
    if (!reply)
        return rects;
    const xcb_rectangle_t* list = xcb_shape_get_rectangles_rectangles(reply);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
        rects.append(QRect(list[i].x, list[i].y, list[i].width, list[i].height));
    free(reply);
    return rects;
}

// The top-level window the X server would hand a click at this point of
// the root window: input shapes count, so a window that lets clicks
// through is never the answer.
xcb_window_t windowUnderPointerAt(const QPoint& point) {
    xcb_connection_t* c = connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_warp_pointer(c, XCB_NONE, root, 0, 0, 0, 0, std::int16_t(point.x()), std::int16_t(point.y()));
    xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    const xcb_window_t child = reply ? reply->child : XCB_NONE;
    free(reply);
    return child;
}

// A window of one colour over the whole screen: what the call shows.
class SolidWindow : public QRasterWindow {
public:
    explicit SolidWindow(QColor color)
        : m_color(color) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), m_color); }

private:
    QColor m_color;
};

// One picture of the whole primary display as the recording takes it, with
// `registry` naming the program's own windows; invalid when none came.
ScreenFrame recordedPicture(std::shared_ptr<OwnWindowRegistry> registry) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<ScreenFrame> frames;
    X11ScreenCapture capture;
    const CaptureDisplay display = capture.displays().front();
    ScreenCaptureConfiguration configuration;
    configuration.displayId = display.id;
    configuration.width = display.width;
    configuration.height = display.height;
    configuration.showsCursor = false;
    configuration.ownWindows = std::move(registry);
    capture.configure(configuration);
    capture.setFrameHandler([&](const ScreenFrame& frame) {
        std::lock_guard lock(mutex);
        if (frames.size() < 2)
            frames.push_back(frame);
        arrived.notify_all();
    });
    capture.startCapture();
    bool ok = false;
    {
        std::unique_lock lock(mutex);
        // The second is surely taken after everything on screen was drawn.
        ok = arrived.wait_for(lock, std::chrono::seconds(60), [&] { return frames.size() >= 2; });
    }
    capture.stopCapture();
    return ok ? frames[1] : ScreenFrame();
}

QColor pixelOf(const ScreenFrame& frame, const QPoint& point) {
    const std::uint8_t* bgra = frame.bits + std::ptrdiff_t(point.y()) * frame.stride + point.x() * 4;
    return QColor(bgra[2], bgra[1], bgra[0]);
}

bool isReddish(const QColor& color) {
    return color.red() > 0x80 && color.green() < 0x60 && color.blue() < 0x60;
}

} // namespace

// The border around the recorded display, on the test display (Xvfb).
class tst_RecordingOverlayWindow : public QObject {
    Q_OBJECT

    std::shared_ptr<OwnWindowRegistry> m_registry;

private Q_SLOTS:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("The border is an X11 window; this run has no X display.");
    }
    void init() { m_registry = std::make_shared<OwnWindowRegistry>(); }

    void outlinePath_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("usedRadius");
        QTest::newRow("wide") << QRectF(0, 0, 400, 300) << 18.0 << 18.0;
        QTest::newRow("narrower than twice the radius") << QRectF(0, 0, 20, 300) << 18.0 << 10.0;
        QTest::newRow("lower than twice the radius") << QRectF(0, 0, 300, 12) << 18.0 << 6.0;
    }
    void outlinePath() {
        QFETCH(QRectF, rect);
        QFETCH(double, radius);
        QFETCH(double, usedRadius);
        const QPainterPath path = RecordingOverlayView::topRoundedRectPath(rect, radius);
        QCOMPARE(path.boundingRect(), rect);
        // Square bottom corners, rounded top ones.
        QVERIFY(path.contains(rect.bottomLeft() + QPointF(0.5, -0.5)));
        QVERIFY(path.contains(rect.bottomRight() + QPointF(-0.5, -0.5)));
        QVERIFY(!path.contains(rect.topLeft() + QPointF(0.5, 0.5)));
        QVERIFY(!path.contains(rect.topRight() + QPointF(-0.5, 0.5)));
        // The corners' arcs end where the radius, capped at half the
        // rectangle's width and height, says.
        QVERIFY(path.contains(QPointF(rect.left() + 0.5, rect.top() + usedRadius + 0.5)));
        QVERIFY(!path.contains(QPointF(rect.left() + 0.5, rect.top() + usedRadius - 6)));
    }

    void showsOnePassThroughWindowOverTheDisplay() {
        RecordingOverlayWindow border(m_registry, [](std::uint32_t) { return std::nullopt; });
        QVERIFY(!border.isShown());
        border.hide(); // nothing to hide
        border.show(std::nullopt);
        QVERIFY(border.isShown());
        RecordingOverlayView* window = border.window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(window->geometry(), screen);
        QCOMPARE(window->borderWidth(), 2.0);
        QCOMPARE(window->cornerRadius(), 18.0);
        QVERIFY(window->flags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window->flags().testFlag(Qt::FramelessWindowHint));

        // It is one of the program's own windows, left out of the capture.
        const OwnWindowRegistry::Snapshot own = m_registry->snapshot();
        QCOMPARE(own.windows, std::vector<std::uint32_t>{std::uint32_t(window->winId())});

        // Shaped to the ring: the edge is covered, the middle is not.
        QRegion bounding;
        for (const QRect& rect : shapeRectangles(*window, XCB_SHAPE_SK_BOUNDING))
            bounding += rect;
        QVERIFY(bounding.contains(QPoint(0, screen.height() / 2)));
        QVERIFY(bounding.contains(QPoint(screen.width() / 2, screen.height() - 1)));
        QVERIFY(!bounding.contains(QPoint(screen.width() / 2, screen.height() / 2)));
        QVERIFY(!bounding.contains(QPoint(1, 1))); // outside the rounded corner
        // Clicks go through: no input region at all.
        QVERIFY(shapeRectangles(*window, XCB_SHAPE_SK_INPUT).isEmpty());

        // A second show moves the same window.
        const WId id = window->winId();
        border.show(std::nullopt);
        QCOMPARE(border.window(), window);
        QCOMPARE(window->winId(), id);
        QCOMPARE(m_registry->snapshot().windows.size(), size_t(1));

        border.hide();
        QVERIFY(!border.isShown());
        QVERIFY(m_registry->snapshot().windows.empty());
    }

    void followsTheCapturedMonitor() {
        const QRect second(640, 0, 320, 240);
        RecordingOverlayWindow border(m_registry, [&](std::uint32_t id) -> std::optional<QRect> {
            if (id == 77)
                return second;
            return std::nullopt;
        });
        border.show(77);
        QVERIFY(QTest::qWaitForWindowExposed(border.window()));
        QTRY_COMPARE(border.window()->geometry(), second);
        // An unknown display falls back to the primary screen.
        border.show(5);
        QTRY_COMPARE(border.window()->geometry(), QGuiApplication::primaryScreen()->geometry());
    }

    // The border tells the user what is recorded; the other side of the
    // call never sees it, and sees everything it encloses.
    void itsPixelsAreAbsentFromTheRecording() {
        SolidWindow call(QColor(0x00, 0xff, 0x00));
        call.setFlags(Qt::FramelessWindowHint);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        call.setGeometry(screen);
        call.show();
        QVERIFY(QTest::qWaitForWindowExposed(&call));
        RecordingOverlayWindow border(m_registry, [](std::uint32_t) { return std::nullopt; });
        border.show(std::nullopt);
        QVERIFY(QTest::qWaitForWindowExposed(border.window()));
        const QPoint onTheLeftEdge(0, screen.height() / 2);
        const QPoint onTheBottomEdge(screen.width() / 2, screen.height() - 1);
        const QPoint middle(screen.width() / 2, screen.height() / 2);

        // On the display the ring is drawn, over the call.
        ScreenFrame shown;
        QTRY_VERIFY_WITH_TIMEOUT((shown = recordedPicture(std::make_shared<OwnWindowRegistry>())).isValid() &&
                                     isReddish(pixelOf(shown, onTheLeftEdge)) &&
                                     isReddish(pixelOf(shown, onTheBottomEdge)),
                                 30000);
        QCOMPARE(pixelOf(shown, middle), QColor(0x00, 0xff, 0x00));

        // In the recording it is painted over, and only it.
        const ScreenFrame recorded = recordedPicture(m_registry);
        QVERIFY(recorded.isValid());
        QCOMPARE(pixelOf(recorded, onTheLeftEdge), QColor(Qt::black));
        QCOMPARE(pixelOf(recorded, onTheBottomEdge), QColor(Qt::black));
        QCOMPARE(pixelOf(recorded, middle), QColor(0x00, 0xff, 0x00));
        QCOMPARE(pixelOf(recorded, QPoint(4, 40)), QColor(0x00, 0xff, 0x00));
        QCOMPARE(pixelOf(recorded, QPoint(screen.width() - 5, screen.height() - 5)),
                 QColor(0x00, 0xff, 0x00));
    }

    void clicksReachTheWindowBelow() {
        QRasterWindow below;
        below.setFlags(Qt::FramelessWindowHint);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        below.setGeometry(screen);
        below.show();
        QVERIFY(QTest::qWaitForWindowExposed(&below));
        RecordingOverlayWindow border(m_registry, [](std::uint32_t) { return std::nullopt; });
        border.show(std::nullopt);
        QVERIFY(QTest::qWaitForWindowExposed(border.window()));
        // On the outline itself, where the border draws.
        const QPoint onOutline(screen.x(), screen.y() + screen.height() / 2);
        QTRY_COMPARE(windowUnderPointerAt(onOutline), xcb_window_t(below.winId()));
    }
};

MURLANE_TEST_MAIN(tst_RecordingOverlayWindow)
#include "tst_RecordingOverlayWindow.moc"
