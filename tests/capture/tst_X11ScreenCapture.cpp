/*
 * Draws known colours and shapes on a real X display, records them with X11ScreenCapture and
 * compares single pixels, time stamps and change lists with what was drawn. Most tests go through
 * wholeDisplay() for a configuration and grabOne() for one settled frame; the pace and
 * changes-only tests install their own handler. Frames arrive while the test's thread waits, so
 * what a handler fills is guarded by a mutex until stopCapture(). Windows must be painted and the
 * pointer parked before the capture starts, and must stay until the last comparison.
 */
#include "capture/CaptureDeviceError.h"
#include "capture/OwnWindowRegistry.h"
#include "capture/X11ScreenCapture.h"

#include "CaptureTestTools.h"
#include "SuiteMain.h"

#include <QtTest>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

using namespace murlane;
using murlane::testing::Painter;

namespace {

// Collects the frames a capture hands out.
struct FrameSink {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<ScreenFrame> frames;

    // The returned handler holds a plain pointer to this sink, so the sink has to outlive the last
    // frame the capture delivers.
    ScreenCaptureBackend::FrameHandler handler() {
        return [this](const ScreenFrame& frame) {
            std::lock_guard lock(mutex);
            // Only a few are kept, so the capture's ring never runs dry.
            if (frames.size() < 3)
                frames.push_back(frame);
            arrived.notify_all();
        };
    }
    // Gives up with false after 60 seconds. The count may be at most 3, because the handler stores
    // no more than that and a larger count would always time out.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(60), [&] { return frames.size() >= count; });
    }
};

// Reads four bytes as one native integer and drops the top byte, so results compare directly with
// colours written as 0xRRGGBB. Rows are stepped by stride, not by width, and x and y are not
// range-checked.
std::uint32_t pixel(const ScreenFrame& frame, int x, int y) {
    return *reinterpret_cast<const std::uint32_t*>(frame.bits + std::ptrdiff_t(y) * frame.stride + x * 4) &
           0x00ffffffu;
}

// Handler and configuration are in place before the start, and the capture is stopped before the
// local sink goes away. A timeout yields a default frame, which callers detect with isValid(). The
// handler left in the capture points at a dead sink afterwards, so another start needs a new one.
ScreenFrame grabOne(X11ScreenCapture& capture, const ScreenCaptureConfiguration& configuration) {
    FrameSink sink;
    capture.configure(configuration);
    capture.setFrameHandler(sink.handler());
    capture.startCapture();
    // The second frame is surely taken after everything the test drew.
    const bool ok = sink.waitFor(2);
    capture.stopCapture();
    if (!ok)
        return {};
    return sink.frames[1];
}

// Needs at least one display, since it takes the front of the list unchecked. A null registry is
// passed on as it is, which the refusal test relies on.
ScreenCaptureConfiguration wholeDisplay(X11ScreenCapture& capture,
                                        std::shared_ptr<OwnWindowRegistry> registry) {
    const CaptureDisplay display = capture.displays().front();
    ScreenCaptureConfiguration configuration;
    configuration.displayId = display.id;
    configuration.width = display.width;
    configuration.height = display.height;
    configuration.ownWindows = std::move(registry);
    return configuration;
}

} // namespace

class tst_X11ScreenCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listsTheMonitorsOfTheDisplay() {
        X11ScreenCapture capture;
        const std::vector<CaptureDisplay> displays = capture.displays();
        // The suite expects a single 1920x1080 monitor at the origin. Window positions, sample
        // points and mirror sizes elsewhere are written for that size.
        QCOMPARE(displays.size(), std::size_t(1));
        QCOMPARE(displays[0].x, 0);
        QCOMPARE(displays[0].y, 0);
        QCOMPARE(displays[0].width, 1920);
        QCOMPARE(displays[0].height, 1080);
        QVERIFY(displays[0].id != 0);
        QVERIFY(!displays[0].name.isEmpty());
        QVERIFY(capture.hasSharedMemory());
    }

    void grabShowsWhatIsOnTheDisplay() {
        Painter painter;
        const std::uint32_t red = painter.window({0, 0, 960, 540}, 0xff0000);
        const std::uint32_t green = painter.window({960, 0, 960, 540}, 0x00ff00);
        const std::uint32_t blue = painter.window({0, 540, 960, 540}, 0x0000ff);
        const std::uint32_t white = painter.window({960, 540, 960, 540}, 0xffffff);
        // Parked inside the green quarter, away from the four sampled pixels, so the cursor can't
        // spoil them and shows up as anything not green in the search below.
        painter.warpPointer(1500, 300);

        X11ScreenCapture capture;
        const std::int64_t before = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
        const ScreenFrame frame =
            grabOne(capture, wholeDisplay(capture, std::make_shared<OwnWindowRegistry>()));
        QVERIFY(frame.isValid());
        QCOMPARE(frame.width, 1920);
        QCOMPARE(frame.height, 1080);
        // Rows may be padded, so 1920 * 4 = 7680 bytes is the lower bound for the stride and not
        // its exact value.
        QVERIFY(frame.stride >= 1920 * 4);
        // Stamped with the monotonic clock the rest of the engine uses.
        QVERIFY(frame.hostTimeNanos >= before);
        QCOMPARE(pixel(frame, 100, 100), 0xff0000u);
        QCOMPARE(pixel(frame, 1800, 100), 0x00ff00u);
        QCOMPARE(pixel(frame, 100, 1000), 0x0000ffu);
        QCOMPARE(pixel(frame, 1800, 1000), 0xffffffu);

        // The pointer is drawn in where it stands.
        bool pointerDrawn = false;
        for (int y = 295; y < 330 && !pointerDrawn; ++y)
            for (int x = 1480; x < 1520 && !pointerDrawn; ++x)
                pointerDrawn = pixel(frame, x, y) != 0x00ff00u;
        QVERIFY(pointerDrawn);

        for (std::uint32_t id : {red, green, blue, white})
            painter.destroy(id);
    }

    void framesComeAtMostThirtyTimesASecond() {
        X11ScreenCapture capture;
        auto configuration = wholeDisplay(capture, std::make_shared<OwnWindowRegistry>());
        std::mutex mutex;
        std::vector<std::int64_t> stamps;
        capture.configure(configuration);
        capture.setFrameHandler([&](const ScreenFrame& frame) {
            std::lock_guard lock(mutex);
            stamps.push_back(frame.hostTimeNanos);
        });
        capture.startCapture();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard lock(mutex);
                return stamps.size() >= 16;
            }(),
            60000);
        capture.stopCapture();
        // A grab that the scheduler runs late makes the next gap short, so single
        // gaps say nothing about the rate; the span over many frames does.
        const auto intervals = std::int64_t(stamps.size() - 1);
        const std::int64_t span = stamps.back() - stamps.front();
        // With 16 stamps there are 15 intervals, so the span must reach 450 ms. At exactly thirty
        // frames a second it would be 500 ms, which leaves some slack for timing.
        QVERIFY2(span >= intervals * 30'000'000,
                 qPrintable(QStringLiteral("%1 frames in %2 ms").arg(stamps.size()).arg(span / 1'000'000)));
    }

    void ownWindowsArePaintedOver() {
        Painter painter;
        const std::uint32_t background = painter.window({0, 0, 1920, 1080}, 0x00ff00);
        // Covers x 200 to 499 and y 150 to 269. The samples below take its first and last pixel
        // and one inside, then points just past the left, right and bottom edges, so painting off
        // by one pixel fails.
        const std::uint32_t panel = painter.window({200, 150, 300, 120}, 0xffffff);
        painter.warpPointer(1900, 1070);

        auto registry = std::make_shared<OwnWindowRegistry>();
        registry->addWindow(panel);
        // An area is given by coordinates alone, with no window behind it. It covers 1000 to 1049
        // by 600 to 639, so (1050, 640) is the first point diagonally outside.
        registry->addArea(QRect(1000, 600, 50, 40));

        X11ScreenCapture capture;
        const ScreenFrame frame = grabOne(capture, wholeDisplay(capture, registry));
        QVERIFY(frame.isValid());
        QCOMPARE(pixel(frame, 200, 150), 0x000000u);
        QCOMPARE(pixel(frame, 499, 269), 0x000000u);
        QCOMPARE(pixel(frame, 350, 200), 0x000000u);
        QCOMPARE(pixel(frame, 199, 150), 0x00ff00u);
        QCOMPARE(pixel(frame, 500, 269), 0x00ff00u);
        QCOMPARE(pixel(frame, 350, 270), 0x00ff00u);
        QCOMPARE(pixel(frame, 1000, 600), 0x000000u);
        QCOMPARE(pixel(frame, 1049, 639), 0x000000u);
        QCOMPARE(pixel(frame, 1050, 640), 0x00ff00u);

        painter.destroy(panel);
        painter.destroy(background);
    }

    // A shaped window of ours (the recording border is a thin ring over the
    // whole monitor) is painted over where it is shaped, and what its bounds
    // enclose is recorded as it is.
    void aShapedOwnWindowIsPaintedOverOnlyWhereItIsShaped() {
        Painter painter;
        const std::uint32_t background = painter.window({0, 0, 1920, 1080}, 0x00ff00);
        const std::uint32_t ring = painter.window({300, 200, 400, 300}, 0xff0000);
        // The rectangles are relative to the window and form a ring 4 pixels thick: top and bottom
        // strips over the full width, the sides filling rows 4 to 295 between them. On screen the
        // top strip is rows 200 to 203 and the right one columns 696 to 699.
        painter.shape(ring, {{0, 0, 400, 4}, {0, 296, 400, 4}, {0, 4, 4, 292}, {396, 4, 4, 292}});
        painter.warpPointer(1900, 1070);

        auto registry = std::make_shared<OwnWindowRegistry>();
        registry->addWindow(ring);

        X11ScreenCapture capture;
        const ScreenFrame frame = grabOne(capture, wholeDisplay(capture, registry));
        QVERIFY(frame.isValid());
        for (const QPoint& onTheRing :
             {QPoint(300, 200), QPoint(500, 203), QPoint(699, 499), QPoint(302, 350), QPoint(697, 350)})
            QCOMPARE(pixel(frame, onTheRing.x(), onTheRing.y()), 0x000000u);
        // (304, 204) and (695, 495) are the outermost enclosed pixels at two opposite corners, so
        // a ring painted one pixel too thick would fail here.
        for (const QPoint& inside : {QPoint(304, 204), QPoint(500, 350), QPoint(695, 495)})
            QCOMPARE(pixel(frame, inside.x(), inside.y()), 0x00ff00u);
        QCOMPARE(pixel(frame, 299, 200), 0x00ff00u);
        QCOMPARE(pixel(frame, 700, 500), 0x00ff00u);

        painter.destroy(ring);
        painter.destroy(background);
    }

    // Asked for changes only, the capture keeps its pace on a still screen
    // with frames that carry no rows, and a change after the still stretch
    // is in the first frame taken after it. Rows applied frame by frame give
    // the very picture a whole grab gives, the pointer that moved included;
    // so do the changed areas alone, which leave out what did not change in
    // those rows.
    void changesOnlyKeepThePaceAndShowTheNextChange() {
        Painter painter;
        const std::uint32_t background = painter.window({0, 0, 1920, 1080}, 0x404040);
        painter.warpPointer(1900, 1070);

        struct Seen {
            std::int64_t time = 0;
            // No value means the whole picture counts as changed, while an empty list means
            // nothing did. The same holds for areas, and the handler and the checks keep the two
            // apart.
            std::optional<std::vector<RowRange>> rows;
            std::uint32_t probe = 0; // the mirror at (500, 350) after the frame
            std::optional<std::vector<QRect>> areas;
        };
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<Seen> seen;
        // Both mirrors are packed at 1920 pixels a row without padding, so pixel (x, y) is at y *
        // 1920 + x. They start black and hold just what the reported changes copied in.
        std::vector<std::uint32_t> mirror(std::size_t(1920) * 1080);
        std::vector<std::uint32_t> areaMirror(std::size_t(1920) * 1080);
        X11ScreenCapture capture;
        auto configuration = wholeDisplay(capture, std::make_shared<OwnWindowRegistry>());
        configuration.changesOnly = true;
        capture.configure(configuration);
        capture.setFrameHandler([&](const ScreenFrame& frame) {
            std::lock_guard lock(mutex);
            const std::vector<RowRange> all{{0, frame.height}};
            for (const RowRange& range : frame.changedRows ? *frame.changedRows : all) {
                for (int y = range.top; y < range.bottom; ++y)
                    std::memcpy(&mirror[std::size_t(y) * 1920], frame.bits + std::ptrdiff_t(y) * frame.stride,
                                1920 * 4);
            }
            const std::vector<QRect> whole{QRect(0, 0, frame.width, frame.height)};
            for (const QRect& area : frame.changedAreas ? *frame.changedAreas : whole) {
                // QRect's bottom() is the last row inside the area, hence <=, whereas a RowRange
                // ends before its bottom and is walked with <.
                for (int y = area.top(); y <= area.bottom(); ++y)
                    std::memcpy(&areaMirror[std::size_t(y) * 1920 + std::size_t(area.left())],
                                frame.bits + std::ptrdiff_t(y) * frame.stride + area.left() * 4,
                                std::size_t(area.width()) * 4);
            }
            seen.push_back({frame.hostTimeNanos, frame.changedRows, mirror[350 * 1920 + 500] & 0xffffffu,
                            frame.changedAreas});
            arrived.notify_all();
        });
        // The condition runs with the mutex held, so it may read seen freely but must not lock
        // again. False means it did not come true within 60 seconds.
        const auto waitFor = [&](auto condition) {
            std::unique_lock lock(mutex);
            return arrived.wait_for(lock, std::chrono::seconds(60), [&] { return condition(); });
        };
        capture.startCapture();

        // The still stretch: after the first, whole, picture every frame
        // still comes, stamped in order and no faster than the rate, with
        // nothing in it.
        QVERIFY(waitFor([&] { return seen.size() >= 25; }));
        std::int64_t changedAt = 0;
        {
            std::lock_guard lock(mutex);
            QVERIFY(!seen.front().rows.has_value());
            for (std::size_t i = 1; i < seen.size(); ++i)
                QVERIFY(seen[i].time > seen[i - 1].time);
            // From frame 5 to frame 24 there are 19 intervals, so the span must be at least 570
            // ms.
            const std::int64_t span = seen[24].time - seen[5].time;
            QVERIFY2(span >= 19 * 30'000'000, qPrintable(QString::number(span / 1'000'000)));
            // Frames 1 to 4 are checked for order alone and may still carry rows; from 5 on the
            // list must be present and empty.
            for (std::size_t i = 5; i < 25; ++i) {
                QVERIFY(seen[i].rows.has_value());
                QVERIFY2(seen[i].rows->empty(), qPrintable(QString::number(i)));
            }
            QCOMPARE(seen.back().probe, 0x404040u);
        }

        // A change: the first frame taken after it shows it, in its rows only.
        const std::uint32_t tile = painter.window({400, 300, 200, 100}, 0xff0000);
        changedAt = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
        // Returns a copy of the first entry stamped later than the given time, going by order of
        // arrival. It reads seen without locking, so callers hold the mutex: waitFor() does so for
        // its condition, and the block below locks for itself.
        const auto firstAfter = [&](std::int64_t time) -> std::optional<Seen> {
            for (const Seen& frame : seen)
                if (frame.time > time)
                    return frame;
            return std::nullopt;
        };
        QVERIFY(waitFor([&] { return firstAfter(changedAt).has_value(); }));
        {
            std::lock_guard lock(mutex);
            const Seen next = *firstAfter(changedAt);
            QVERIFY(next.rows.has_value());
            QCOMPARE(next.probe, 0xff0000u);
            int rows = 0;
            for (const RowRange& range : *next.rows)
                rows += range.bottom - range.top;
            // The tile is 100 rows high. Reported rows may be widened to alignment boundaries, so
            // up to one rowAlignment is allowed at the top and one at the bottom.
            QVERIFY2(rows >= 100 && rows <= 100 + 2 * ScreenFrame::rowAlignment,
                     qPrintable(QString::number(rows)));
            // Within those rows, the tile's columns.
            QVERIFY(next.areas.has_value());
            QVERIFY(!next.areas->empty());
            // The tile spans columns 400 to 599. As right() is inclusive, it must stay below 600.
            for (const QRect& area : *next.areas)
                QVERIFY2(area.left() >= 400 && area.right() < 600, qPrintable(QString::number(area.left())));
        }

        // The pointer moves: where it was is clean again, where it is drawn.
        painter.warpPointer(1000, 700);
        const std::int64_t movedAt = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
        // Waits for three frames stamped after the move, which gives the capture more than one
        // frame to report both the place the pointer left and the one it reached.
        QVERIFY(waitFor([&] {
            return std::count_if(seen.begin(), seen.end(), [&](const Seen& f) { return f.time > movedAt; }) >=
                   3;
        }));
        capture.stopCapture();

        // A fresh capture without changesOnly supplies the reference picture. The tile is still up
        // and the pointer still at (1000, 700), so both mirrors should match it; destroying the
        // windows any earlier would change the reference.
        X11ScreenCapture whole;
        const ScreenFrame truth = grabOne(whole, wholeDisplay(whole, std::make_shared<OwnWindowRegistry>()));
        QVERIFY(truth.isValid());
        // Each mismatch adds one, so a failure reports how many of the 2,073,600 pixels are wrong
        // instead of stopping at the first.
        int differing = 0;
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                differing +=
                    (mirror[std::size_t(y) * 1920 + std::size_t(x)] & 0xffffffu) != pixel(truth, x, y);
        QCOMPARE(differing, 0);
        int differingAreas = 0;
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x)
                differingAreas +=
                    (areaMirror[std::size_t(y) * 1920 + std::size_t(x)] & 0xffffffu) != pixel(truth, x, y);
        QCOMPARE(differingAreas, 0);
        // Equality alone would also hold if both pictures lacked the pointer, so its presence near
        // the new position is checked separately.
        bool pointerDrawn = false;
        for (int y = 700; y < 730 && !pointerDrawn; ++y)
            for (int x = 995; x < 1020 && !pointerDrawn; ++x)
                pointerDrawn = (mirror[std::size_t(y) * 1920 + std::size_t(x)] & 0xffffffu) != 0x404040u;
        QVERIFY(pointerDrawn);

        painter.destroy(tile);
        painter.destroy(background);
    }

    void startRefusesWhenOwnWindowsCannotBeExcluded_data() {
        QTest::addColumn<bool>("withRegistry");
        QTest::newRow("no registry") << false;
        QTest::newRow("unknown window") << true;
    }

    void startRefusesWhenOwnWindowsCannotBeExcluded() {
        QFETCH(bool, withRegistry);
        X11ScreenCapture capture;
        std::shared_ptr<OwnWindowRegistry> registry;
        if (withRegistry) {
            registry = std::make_shared<OwnWindowRegistry>();
            // An id that no window on the test display is expected to have.
            registry->addWindow(0x1fffff0);
        }
        try {
            // The refusal is expected from configure() itself, and startCapture() is never
            // reached. If nothing is thrown, QFAIL records the failure and leaves the test.
            capture.configure(wholeDisplay(capture, registry));
            QFAIL("configure() accepted windows it cannot paint over");
        } catch (const CaptureDeviceError& error) {
            QCOMPARE(error.kind(), CaptureDeviceError::Kind::ownWindowsNotExcludable);
            QCOMPARE(
                error.message(),
                QStringLiteral("Murlane could not safely exclude its controls from the call recording."));
        }
    }

    void withoutAnXDisplayTheReasonIsNamed_data() {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("wayland");
        // The kind travels as an int, so the enum needs no registration with Qt's meta-type
        // system.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("no DISPLAY")
            << QByteArray() << QByteArray() << int(CaptureDeviceError::Kind::noSession)
            << "Screen recording needs an X11 display, and none is set (DISPLAY is empty).";
        QTest::newRow("Wayland only")
            << QByteArray() << QByteArray("wayland-0") << int(CaptureDeviceError::Kind::noSession)
            << "Screen recording needs an X11 display, and this Wayland session offers "
               "none (DISPLAY is not set).";
        QTest::newRow("display that does not exist")
            << QByteArray(":987") << QByteArray() << int(CaptureDeviceError::Kind::connectionFailed)
            << "Could not connect to the X display \":987\".";
    }

    void withoutAnXDisplayTheReasonIsNamed() {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, wayland);
        QFETCH(int, kind);
        QFETCH(QString, message);
        const QByteArray savedDisplay = qgetenv("DISPLAY");
        const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
        // With the variable gone, the constructor's argument is the one place a display name can
        // come from. That makes \":987\" fail as a connection and an empty argument fail as a
        // missing session.
        qunsetenv("DISPLAY");
        if (wayland.isEmpty())
            qunsetenv("WAYLAND_DISPLAY");
        else
            qputenv("WAYLAND_DISPLAY", wayland);
        // The error is kept here so that the environment is restored before anything is checked. A
        // failing QVERIFY or QCOMPARE returns at once, and doing that earlier would leave later
        // tests without a display.
        std::optional<CaptureDeviceError> failure;
        try {
            X11ScreenCapture capture(display);
        } catch (const CaptureDeviceError& error) {
            failure = error;
        }
        qputenv("DISPLAY", savedDisplay);
        if (savedWayland.isEmpty())
            qunsetenv("WAYLAND_DISPLAY");
        else
            qputenv("WAYLAND_DISPLAY", savedWayland);
        QVERIFY(failure.has_value());
        QCOMPARE(int(failure->kind()), kind);
        QCOMPARE(failure->message(), message);
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_X11ScreenCapture)
#include "tst_X11ScreenCapture.moc"
