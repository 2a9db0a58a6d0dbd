#include "capture/CaptureDeviceError.h"
#include "capture/HostClock.h"
#include "capture/OwnWindowRegistry.h"
#include "capture/PortalScreenCapture.h"

#include "PortalTestControl.h"
#include "SuiteMain.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace murlane;
using murlane::testing::PortalTestControl;
using murlane::testing::SyncMarks;

namespace {

// The stand-in shares a 640 × 360 monitor.
constexpr int sharedWidth = 640;
constexpr int sharedHeight = 360;

// A restore token kept in memory, as the settings keep it.
struct TokenBox {
    // Shared, so that the string outlives the box: tests that pass TokenBox().tokens() destroy the
    // box at once, while the capture may still read and write the token.
    std::shared_ptr<QString> token = std::make_shared<QString>();
    // Returns a reader and a writer over the same string, so what one capture stores is what a
    // later capture given the same box reads.
    ScreenCastTokens tokens() const {
        auto kept = token;
        return {[kept] { return *kept; },
                [kept](const QString& value) {
                    *kept = value;
                }};
    }
};

// What the capture handed out, gathered from its thread.
struct Frames {
    // Guards the fields below, which the handlers write on the capture's thread while the test
    // thread waits on them.
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::uint32_t centre = 0; // BGRA read as one little-endian word
    std::uint32_t corner = 0; // where the stand-in draws the pointer
    QSize size;
    // When each white picture after one that was not white was dated.
    std::vector<std::int64_t> flashes;
    // Starts false, so a recording whose first picture is already white counts that picture as a
    // flash.
    bool white = false;
    // Whether every frame came dated after the one before it.
    bool inOrder = true;
    std::int64_t lastTime = 0;
    std::optional<ScreenCaptureBackend::StopCause> stopped;

    // Installs both handlers; the tests call it before startCapture() so that the first frame is
    // counted too.
    void attach(ScreenCaptureBackend& capture) {
        capture.setFrameHandler([this](const ScreenFrame& frame) {
            std::lock_guard lock(mutex);
            ++count;
            // Dates must rise strictly: two equal ones clear the flag as well, and once cleared it
            // stays so, which lets a test check the whole run at its end.
            inOrder = inOrder && frame.hostTimeNanos > lastTime;
            lastTime = frame.hostTimeNanos;
            size = QSize(frame.width, frame.height);
            const auto pixel = [&](int x, int y) {
                std::uint32_t value;
                // Rows are stride bytes apart, which may be more than width * 4, and the offset is
                // widened before multiplying. Copying the four bytes avoids reading a word through
                // a pointer that may not be aligned for it.
                std::memcpy(&value, frame.bits + std::ptrdiff_t(y) * frame.stride + x * 4, 4);
                // Drops the fourth byte, so pixels compare directly with the 0xRRGGBB values given
                // to setColour(): the bytes 00 00 ff and anything read as 0xff0000.
                return value & 0x00ffffffu;
            };
            centre = pixel(frame.width / 2, frame.height / 2);
            corner = pixel(12, 12);
            // The spot watched for sync marks, at (620, 340) in a 640 × 360 picture. It tells a
            // flash from the background only while the background colour is not white.
            const bool nowWhite = pixel(frame.width - 20, frame.height - 20) == 0xffffff;
            // Only the change to white is noted, so a flash that lasts several frames, or a white
            // picture that is repeated, adds a single date.
            if (nowWhite && !white)
                flashes.push_back(frame.hostTimeNanos);
            white = nowWhite;
            changed.notify_all();
        });
        capture.setStoppedHandler([this](ScreenCaptureBackend::StopCause cause, const QString&) {
            std::lock_guard lock(mutex);
            stopped = cause;
            changed.notify_all();
        });
    }
    // The predicate runs with the mutex held, so it may read the fields freely but must not lock
    // the mutex itself. After 30 seconds the result is whatever the predicate then says, so a
    // condition that never came true returns false and fails the caller's QVERIFY.
    template <typename Predicate> bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return predicate(); });
    }
};

// Asks for the display at its own size, with a fresh and empty registry of own windows; a test can
// still add areas to it through the shared pointer.
ScreenCaptureConfiguration wholeScreen(const CaptureDisplay& display) {
    ScreenCaptureConfiguration configuration;
    configuration.displayId = display.id;
    configuration.width = display.width;
    configuration.height = display.height;
    configuration.ownWindows = std::make_shared<OwnWindowRegistry>();
    return configuration;
}

} // namespace

// Each test builds its own capture, while the one control object serves them all.
class tst_PortalScreenCapture : public QObject {
    Q_OBJECT

    PortalTestControl m_control;

private Q_SLOTS:
    void initTestCase() {
        // A failure here makes Qt Test skip the tests, instead of letting each one run into its
        // own timeout.
        QVERIFY2(m_control.isReachable(), "the stand-in ScreenCast backend is not running");
    }

    // Restores a known start: consent given, a picture every frame, black, undated and handed over
    // at once, no marks, sending. A test then changes only what it is about.
    void init() {
        m_control.setConsent(true);
        m_control.setDamageOnly(false);
        m_control.setColour(0x000000);
        m_control.setTiming(false, 0);
        m_control.setMarks({});
        m_control.setSending(true);
    }

    void cleanup() {
        // Every cast of a test ends with it.
        QTRY_COMPARE_WITH_TIMEOUT(m_control.activeCasts(), 0u, 10000);
    }

    void sharesTheScreenInItsColours_data() {
        QTest::addColumn<bool>("damageOnly");
        QTest::newRow("a picture every frame") << false;
        QTest::newRow("pictures only on change") << true;
    }

    void sharesTheScreenInItsColours() {
        QFETCH(bool, damageOnly);
        m_control.setDamageOnly(damageOnly);
        m_control.setColour(0xff0000);
        const uint dialogsBefore = m_control.dialogsShown();

        // The token starts empty, so there is no earlier permission to restore and the dialog must
        // appear.
        PortalScreenCapture capture{TokenBox().tokens()};
        const std::vector<CaptureDisplay> displays = capture.displays();
        QCOMPARE(displays.size(), std::size_t(1));
        QCOMPARE(displays[0].width, sharedWidth);
        QCOMPARE(displays[0].height, sharedHeight);
        // Asking for the displays is what raises the dialog, once and before anything is
        // configured or started.
        QCOMPARE(m_control.dialogsShown(), dialogsBefore + 1);
        // The pointer is drawn by the compositor into the picture.
        QCOMPARE(capture.cursorMode(), 2u);
        // The mode the capture reports must also be the one that reached the backend.
        QCOMPARE(m_control.lastCursorMode(), 2u);

        Frames frames;
        frames.attach(capture);
        capture.configure(wholeScreen(displays[0]));
        capture.startCapture();

        // BGRA: red reads 0xff0000 as a little-endian word.
        QVERIFY(frames.waitFor([&] { return frames.count > 0 && frames.centre == 0xff0000; }));
        QCOMPARE(frames.size, QSize(sharedWidth, sharedHeight));
        QCOMPARE(frames.corner, 0xffffffu);

        m_control.setColour(0x0000ff);
        QVERIFY(frames.waitFor([&] { return frames.centre == 0x0000ff; }));

        // However seldom the compositor sends, the recording gets its steady
        // frames: the last picture stands until the next.
        const uint sentBefore = m_control.framesSent();
        int seen = 0;
        {
            // The count grows on the capture's thread, so the starting point is read under the
            // lock. With 12 frames seen, the wait below ends at the 42nd.
            std::lock_guard lock(frames.mutex);
            seen = frames.count;
        }
        QVERIFY(frames.waitFor([&] { return frames.count >= seen + 30; }));
        if (damageOnly)
            QVERIFY2(m_control.framesSent() - sentBefore <= 2,
                     qPrintable(QString::number(m_control.framesSent() - sentBefore)));
        QCOMPARE(frames.centre, 0x0000ffu);

        capture.stopCapture();
        // The stopped handler reports an end that came from elsewhere; a stop the caller asked for
        // must not reach it.
        QVERIFY(!frames.stopped);
    }

    void ownAreasArePaintedOver() {
        m_control.setColour(0x00ff00);
        PortalScreenCapture capture{TokenBox().tokens()};
        const std::vector<CaptureDisplay> displays = capture.displays();
        QVERIFY(!displays.empty());
        ScreenCaptureConfiguration configuration = wholeScreen(displays[0]);
        // A 40 × 40 square from (300, 160), which holds the sampled centre (320, 180). The screen
        // is green, so a centre that was left alone would read 0x00ff00 instead of black.
        configuration.ownWindows->addArea(QRect(sharedWidth / 2 - 20, sharedHeight / 2 - 20, 40, 40));
        Frames frames;
        frames.attach(capture);
        capture.configure(configuration);
        capture.startCapture();
        QVERIFY(frames.waitFor([&] { return frames.count > 0; }));
        std::lock_guard lock(frames.mutex);
        QCOMPARE(frames.centre, 0x000000u);
    }

    void refusedConsentIsReported() {
        m_control.setConsent(false);
        const uint dialogsBefore = m_control.dialogsShown();
        TokenBox box;
        PortalScreenCapture capture{box.tokens()};
        try {
            capture.displays();
            // QFAIL returns from the test function, so the checks after the catch block run only
            // when displays() has thrown.
            QFAIL("the capture started without consent");
        } catch (const CaptureDeviceError& error) {
            QCOMPARE(error.kind(), CaptureDeviceError::Kind::notAllowed);
            QVERIFY(error.message().contains(QStringLiteral("not allowed")));
        }
        QCOMPARE(m_control.dialogsShown(), dialogsBefore + 1);
        // A refusal leaves nothing behind that a later start could take for a permission.
        QVERIFY(box.token->isEmpty());
    }

    void restoreTokenSkipsTheDialog() {
        TokenBox box;
        // The scope destroys the first capture before the second is built, so the token is all
        // that passes from one to the other.
        const uint dialogsBefore = m_control.dialogsShown();
        {
            PortalScreenCapture first{box.tokens()};
            QVERIFY(!first.displays().empty());
            first.stopCapture();
        }
        QVERIFY(!box.token->isEmpty());
        QCOMPARE(m_control.dialogsShown(), dialogsBefore + 1);

        // Were the user asked again, the answer would be no.
        m_control.setConsent(false);
        // A colour that no earlier step of this test showed, so seeing it proves that the second
        // cast delivers live pictures.
        m_control.setColour(0xffff00);
        PortalScreenCapture second{box.tokens()};
        const std::vector<CaptureDisplay> displays = second.displays();
        QCOMPARE(displays.size(), std::size_t(1));
        // Still the one dialog of the first capture: the second added none.
        QCOMPARE(m_control.dialogsShown(), dialogsBefore + 1);
        // Using the token must not use it up: an empty box would bring the dialog back at the next
        // start.
        QVERIFY(!box.token->isEmpty());
        Frames frames;
        frames.attach(second);
        second.configure(wholeScreen(displays[0]));
        second.startCapture();
        QVERIFY(frames.waitFor([&] { return frames.centre == 0xffff00; }));
    }

    // A kept permission the portal cannot even read (a damaged setting) is
    // forgotten and the user asked again, instead of every start failing.
    void damagedPermissionIsAskedAgain() {
        TokenBox box;
        *box.token = QStringLiteral("not a permission");
        const uint dialogsBefore = m_control.dialogsShown();
        PortalScreenCapture capture{box.tokens()};
        QCOMPARE(capture.displays().size(), std::size_t(1));
        QCOMPARE(m_control.dialogsShown(), dialogsBefore + 1);
        QVERIFY(!box.token->isEmpty());
        // The new grant's token must have taken the place of the damaged one, or the next start
        // would stumble over it again.
        QVERIFY(*box.token != QStringLiteral("not a permission"));
        capture.stopCapture();
    }

    // Wayland records through the portal, even with XWayland's DISPLAY
    // there; an X server of its own is grabbed.
    void sessionDecidesTheBackend_data() {
        QTest::addColumn<QByteArray>("waylandDisplay");
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<bool>("portal");
        QTest::newRow("x11") << QByteArray() << QByteArray("x11") << QByteArray(":0") << false;
        QTest::newRow("wayland with xwayland")
            << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0") << true;
        // Here the session type alone has to decide, as neither display variable is set.
        QTest::newRow("wayland without xwayland")
            << QByteArray() << QByteArray("wayland") << QByteArray() << true;
        // With no sign of Wayland the choice falls to X11.
        QTest::newRow("nothing said") << QByteArray() << QByteArray() << QByteArray(":0") << false;
    }
    // An empty value in a row stands for a variable that is not set, so it is removed from the
    // environment rather than set to an empty text.
    void sessionDecidesTheBackend() {
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, display);
        QFETCH(bool, portal);
        const QByteArray names[] = {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DISPLAY"};
        const QByteArray values[] = {waylandDisplay, sessionType, display};
        QByteArray saved[3];
        for (int i = 0; i < 3; ++i) {
            saved[i] = qgetenv(names[i].constData());
            if (values[i].isEmpty())
                qunsetenv(names[i].constData());
            else
                qputenv(names[i].constData(), values[i]);
        }
        const CaptureSessionKind kind = ScreenCaptureBackend::detectSessionKind();
        // The environment is put back before the comparison, because a failing QCOMPARE returns at
        // once and would leave the row's values to the tests after it.
        for (int i = 0; i < 3; ++i) {
            if (saved[i].isEmpty())
                qunsetenv(names[i].constData());
            else
                qputenv(names[i].constData(), saved[i]);
        }
        QCOMPARE(kind, portal ? CaptureSessionKind::portal : CaptureSessionKind::x11);
    }

    // A compositor dates its pictures when it shows them and may hand them
    // over much later (GNOME drawing in software: 50 to 300 ms); each picture
    // goes out with that date, so it plays with the sound of its moment. One
    // that gives no date is dated by its arrival.
    void picturesAreDatedWhenTheCompositorShowedThem_data() {
        QTest::addColumn<bool>("dated");
        QTest::addColumn<bool>("damageOnly");
        QTest::addColumn<bool>("slowerLater");
        QTest::newRow("dated, every frame") << true << false << false;
        QTest::newRow("dated, only on change") << true << true << false;
        // The repeated picture must not come out dated after the next new
        // one, which a compositor that suddenly slows hands over late.
        QTest::newRow("dated, at once and then late") << true << false << true;
        QTest::newRow("undated") << false << false << false;
    }
    void picturesAreDatedWhenTheCompositorShowedThem() {
        QFETCH(bool, dated);
        QFETCH(bool, damageOnly);
        QFETCH(bool, slowerLater);
        // 150 ms in nanoseconds; setTiming() takes it as 150. It has to stay under half the mark
        // period (350 ms), or the rounding below would assign an undated flash to the next mark.
        constexpr std::int64_t handOver = 150'000'000;
        m_control.setDamageOnly(damageOnly);
        m_control.setTiming(dated, slowerLater ? 0 : uint(handOver / 1'000'000));
        // Any background but white will do; the flashes are found by the change to white.
        m_control.setColour(0x0000ff);
        PortalScreenCapture capture{TokenBox().tokens()};
        const std::vector<CaptureDisplay> displays = capture.displays();
        QVERIFY(!displays.empty());
        Frames frames;
        frames.attach(capture);
        capture.configure(wholeScreen(displays[0]));
        capture.startCapture();

        SyncMarks marks;
        // Taken from the host clock, so that the dates of the frames can be measured against the
        // marks directly.
        marks.origin = HostClock::now();
        marks.period = 700'000'000;
        m_control.setMarks(marks);
        if (slowerLater) {
            // One flash must have come through without delay before the delay is switched on, so
            // that the run holds the change from prompt to late pictures.
            QVERIFY(frames.waitFor([&] { return frames.flashes.size() >= 1; }));
            m_control.setTiming(true, uint(handOver / 1'000'000));
        }
        QVERIFY(frames.waitFor([&] { return frames.flashes.size() >= 3; }));
        capture.stopCapture();

        std::lock_guard lock(frames.mutex);
        QVERIFY(frames.inOrder);
        for (const std::int64_t flash : frames.flashes) {
            const std::int64_t since = flash - marks.origin;
            // Rounds to the nearest mark, so a flash dated slightly early is not measured from the
            // mark before. With marks every 700 ms, a flash 1550 ms after the origin gives (1550 +
            // 350) / 700 = 2, hence the mark at 1400 ms and a lateness of 150 ms.
            const std::int64_t mark = marks.origin + (since + marks.period / 2) / marks.period * marks.period;
            const std::int64_t late = flash - mark;
            // A dated picture must keep the compositor's date to within 1 ms, however late it was
            // handed over. An undated one can only carry its arrival, so it must show at least the
            // full 150 ms of delay.
            if (dated)
                QVERIFY2(std::abs(late) <= 1'000'000, qPrintable(QStringLiteral("%1 ns late").arg(late)));
            else
                QVERIFY2(late >= handOver && late < marks.period / 2,
                         qPrintable(QStringLiteral("%1 ns late").arg(late)));
        }
    }

    // A cast that agrees on a format and then shows nothing would make a
    // recording without a picture: it fails, naming whose sharing it is.
    void noPictureFailsTheStart() {
        m_control.setSending(false);
        PortalScreenCapture capture{TokenBox().tokens()};
        try {
            // The failure is expected from displays() itself, before a configuration is made or a
            // frame handler attached.
            capture.displays();
            QFAIL("the capture started without a picture");
        } catch (const CaptureDeviceError& error) {
            QVERIFY2(error.message().contains(QStringLiteral("(xdg-desktop-portal-murlanetest)")) &&
                         error.message().contains(QStringLiteral("no picture")),
                     qPrintable(error.message()));
        }
    }

    void sharingStoppedFromTheDesktop() {
        PortalScreenCapture capture{TokenBox().tokens()};
        const std::vector<CaptureDisplay> displays = capture.displays();
        QVERIFY(!displays.empty());
        Frames frames;
        frames.attach(capture);
        capture.configure(wholeScreen(displays[0]));
        capture.startCapture();
        // Waits until the cast is really delivering, so that what follows ends a running capture
        // and not one that is still starting.
        QVERIFY(frames.waitFor([&] { return frames.count > 0; }));

        m_control.endCasts();
        QVERIFY(frames.waitFor([&] { return frames.stopped.has_value(); }));
        // An end from the desktop counts as the user's wish and not as a fault, which lets a
        // recording close normally.
        QCOMPARE(*frames.stopped, ScreenCaptureBackend::StopCause::endedByUser);
        // Stopping must also work after the cast has already ended from the other side.
        capture.stopCapture();
    }
};

MURLANE_TEST_GUILESS_MAIN(tst_PortalScreenCapture)
#include "tst_PortalScreenCapture.moc"
