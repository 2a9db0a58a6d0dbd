// The real program, started as a user starts it, on the test display with
// Debian's trayer as the tray host, the test keyring and sound server, and
// the S3 test server as the user's bucket. Every process it starts is its own
// child and is ended by the suite.
#include "RealProgram.h"
#include "S3TestServer.h"
#include "SampleMeeting.h"

#include "SuiteMain.h"
#include "app/XcbReply.h"
#include "cloud/library/LocalMeetingsStore.h"
#include "core/KeychainStore.h"
#include "core/SecretStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRasterWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstring>

using namespace murlane;

namespace {

// Where the pictures of the program's windows go: <build>/screenshots/program,
// or under the folder a run side by side with others names for itself.
QDir programScreenshots() {
    const QDir dir(qEnvironmentVariable("MURLANE_SCREENSHOT_DIR", QStringLiteral(MURLANE_SCREENSHOT_DIR)) +
                   QStringLiteral("/program"));
    dir.mkpath(QStringLiteral("."));
    return dir;
}

// Runs a command-line tool of the test environment and gives its output.
QString tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct XWindow {
    quint32 id = 0;
    QRect geometry;
    bool viewable = false;
    QString title;
    bool embedded = false;
};

// The test display as a client sees it, read straight from the X server.
class TestDisplay {
public:
    TestDisplay() {
        m_connection = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~TestDisplay() { xcb_disconnect(m_connection); }

    xcb_atom_t atom(const char* name) { return xcb::internAtom(m_connection, name); }

    QByteArray property(xcb_window_t window, xcb_atom_t property) {
        auto* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        QByteArray value;
        if (reply && reply->type != XCB_ATOM_NONE)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        free(reply);
        return value;
    }

    // The root's children, bottom of the stack first.
    QList<xcb_window_t> children(xcb_window_t parent) {
        QList<xcb_window_t> result;
        auto* reply = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr);
        if (!reply)
            return result;
        const xcb_window_t* first = xcb_query_tree_children(reply);
        result = QList<xcb_window_t>(first, first + xcb_query_tree_children_length(reply));
        free(reply);
        return result;
    }
    QList<xcb_window_t> stacking() { return children(m_root); }

    // Every window of the program's class, mapped or not, embedded ones too.
    QList<XWindow> programWindows() {
        QList<XWindow> windows;
        collect(m_root, windows);
        return windows;
    }

private:
    void collect(xcb_window_t parent, QList<XWindow>& windows) {
        for (const xcb_window_t window : children(parent)) {
            const QByteArray wmClass = property(window, XCB_ATOM_WM_CLASS);
            if (wmClass.startsWith(QByteArrayLiteral("murlane\0"))) {
                XWindow found;
                found.id = window;
                QByteArray name = property(window, atom("_NET_WM_NAME"));
                if (name.isEmpty())
                    name = property(window, XCB_ATOM_WM_NAME);
                found.title = QString::fromUtf8(name);
                // Qt marks every window for XEmbed; the tray icon is the one
                // the tray host took in.
                found.embedded = parent != m_root;
                auto* attributes = xcb_get_window_attributes_reply(
                    m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
                found.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                free(attributes);
                auto* geometry =
                    xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
                auto* origin = xcb_translate_coordinates_reply(
                    m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
                if (geometry && origin)
                    found.geometry = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
                free(geometry);
                free(origin);
                windows.append(found);
            }
            collect(window, windows);
        }
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
};

// What a window manager that ended leaves on the root: its stacking list and
// its check window, naming windows long gone. Another program (or a suite
// before this one) can leave them on the display; they stay until the display
// ends, unless taken away as this does at its end.
class EndedWindowManagersLists {
public:
    EndedWindowManagersLists() {
        m_connection = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        // Windows that existed once: created, then destroyed.
        const xcb_window_t check = xcb_generate_id(m_connection);
        const xcb_window_t client = xcb_generate_id(m_connection);
        for (const xcb_window_t window : {check, client})
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_SUPPORTING_WM_CHECK"),
                            XCB_ATOM_WINDOW, 32, 1, &check);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_CLIENT_LIST_STACKING"),
                            XCB_ATOM_WINDOW, 32, 1, &client);
        for (const xcb_window_t window : {check, client})
            xcb_destroy_window(m_connection, window);
        sync();
    }
    ~EndedWindowManagersLists() {
        xcb_delete_property(m_connection, m_root, atom("_NET_SUPPORTING_WM_CHECK"));
        xcb_delete_property(m_connection, m_root, atom("_NET_CLIENT_LIST_STACKING"));
        // Carried out before the connection closes: the server drops what a
        // client that closes had asked for and it had not yet done.
        sync();
        xcb_disconnect(m_connection);
    }
    EndedWindowManagersLists(const EndedWindowManagersLists&) = delete;
    EndedWindowManagersLists& operator=(const EndedWindowManagersLists&) = delete;

private:
    xcb_atom_t atom(const char* name) { return xcb::internAtom(m_connection, name); }
    void sync() { free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
};

std::optional<XWindow> trayIcon() {
    TestDisplay display;
    for (const XWindow& window : display.programWindows()) {
        if (window.viewable && window.embedded)
            return window;
    }
    return std::nullopt;
}

std::optional<XWindow> viewableWindow(const QString& title, std::optional<QSize> size = std::nullopt) {
    TestDisplay display;
    for (const XWindow& window : display.programWindows()) {
        if (window.viewable && window.title == title && !window.embedded &&
            (!size || window.geometry.size() == *size))
            return window;
    }
    return std::nullopt;
}

std::optional<XWindow> describe(quint32 id) {
    TestDisplay display;
    for (const XWindow& window : display.programWindows()) {
        if (window.id == id)
            return window;
    }
    return std::nullopt;
}

QImage grab(const QRect& area) {
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .toImage();
}

bool isRed(const QColor& color) {
    return color.red() > 170 && color.green() < 120 && color.blue() < 120;
}

int redPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += isRed(image.pixelColor(x, y)) ? 1 : 0;
    return count;
}

// The control window at its idle size, the prompt and the meetings window,
// in pixels at 96 dpi.
const QSize controlWindowSize(320, 427);
const QSize promptSize(432, 155);
const QSize libraryWindowSize(1307, 907);

} // namespace

class TestProgram : public QObject {
    Q_OBJECT

    QProcess m_trayer;
    S3TestServer m_s3;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QProcess> m_program;
    QByteArray m_output;

    QString configFolder() const { return m_home->filePath(QStringLiteral("config/Murlane")); }
    QString supportFolder() const { return m_home->filePath(QStringLiteral("data/Murlane")); }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = realprogram::environment(*m_home);
        // Each detection check, the offer and the prompt, in the output a
        // failed test prints.
        environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                           QStringLiteral("murlane.app.startup=true;murlane.app.detection.debug=true;"
                                          "murlane.app.debug=true;murlane.ui.shell.debug=true"));
        // Only loopback: the update check asks a port where nothing listens.
        environment.insert(QStringLiteral("MURLANE_TEST_UPDATE_FEED_URL"),
                           QStringLiteral("https://127.0.0.1:9/feed.xml"));
        environment.insert(QStringLiteral("MURLANE_TEST_RELEASE_API_URL"),
                           QStringLiteral("https://127.0.0.1:9/latest"));
        environment.insert(QStringLiteral("MURLANE_TEST_ASSEMBLYAI_URL"),
                           QStringLiteral("https://127.0.0.1:9/"));
        environment.insert(QStringLiteral("MURLANE_TEST_OPENAI_URL"), QStringLiteral("https://127.0.0.1:9/"));
        environment.insert(QStringLiteral("MURLANE_TEST_R2_ENDPOINT"),
                           QStringLiteral("http://127.0.0.1:%1").arg(m_s3.port()));
        return environment;
    }

    QProcess* launch(const QStringList& arguments = {}) {
        auto* process = new QProcess(this);
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(MURLANE_PROGRAM), arguments);
        process->waitForStarted(10000);
        return process;
    }

    bool startProgram() {
        m_program.reset(launch());
        return realprogram::waitUntilReady(*m_program, m_output);
    }

    // Waits for the program to end on its own; its exit code, or -1.
    int waitForExit(int timeoutMs = 120000) {
        if (!m_program->waitForFinished(timeoutMs))
            return -1;
        m_output += m_program->readAll();
        return m_program->exitStatus() == QProcess::NormalExit ? m_program->exitCode() : -1;
    }

    [[nodiscard]] bool completeSetup(bool detection) {
        realprogram::FinishedSetup setup;
        setup.callDetection = detection;
        return realprogram::storeFinishedSetup(configFolder(), setup);
    }

    bool startTrayHost() {
        m_trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                                  QStringLiteral("--align"), QStringLiteral("right")});
        return m_trayer.waitForStarted(10000) &&
               QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
    }

    // Whether the running program has a file of this name mapped.
    bool programMaps(const char* fileName) const {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(m_program->processId()));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(fileName);
    }

    void stopTrayHost() {
        if (m_trayer.state() == QProcess::NotRunning)
            return;
        m_trayer.terminate();
        m_trayer.waitForFinished(10000);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_s3.start(), qPrintable(m_s3.errorText()));
        QVERIFY(startTrayHost());
    }
    void cleanupTestCase() { stopTrayHost(); }

    void init() {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        m_output.clear();
        m_s3.reset();
        KeychainStore secrets;
        for (const QLatin1StringView account :
             {SecretAccount::assemblyAIKey, SecretAccount::openAIKey, SecretAccount::r2AccessKeyID,
              SecretAccount::r2SecretAccessKey})
            secrets.write(QString(), account);
        if (m_trayer.state() == QProcess::NotRunning)
            QVERIFY(startTrayHost());
    }
    void cleanup() {
        if (m_program && m_program->state() != QProcess::NotRunning) {
            m_program->kill();
            m_program->waitForFinished(10000);
        }
        // All it said, up to its end, not only what a step before had read.
        if (m_program)
            m_output += m_program->readAll();
        if (QTest::currentTestFailed())
            qWarning("program output:\n%s", m_output.constData());
        m_program.reset();
    }

    // A first run shows the onboarding and the tray icon; a finished setup
    // shows the control window instead.
    void firstWindowFollowsTheSetupGate_data() {
        QTest::addColumn<bool>("setUp");
        QTest::newRow("first run") << false;
        QTest::newRow("set up") << true;
    }
    void firstWindowFollowsTheSetupGate() {
        QFETCH(bool, setUp);
        if (setUp)
            QVERIFY(completeSetup(false));
        QVERIFY(startProgram());
        QTRY_VERIFY_WITH_TIMEOUT(trayIcon().has_value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            viewableWindow(setUp ? QStringLiteral("Murlane") : QStringLiteral("Welcome to Murlane"),
                           setUp ? std::optional<QSize>(controlWindowSize) : std::nullopt)
                .has_value(),
            30000);
        const QString other = setUp ? QStringLiteral("Welcome to Murlane") : QStringLiteral("Murlane");
        QVERIFY(!viewableWindow(other, setUp ? std::nullopt : std::optional<QSize>(controlWindowSize)));
        QVERIFY(!m_output.contains("No system tray"));
        // FFmpeg comes with the first recording, not with the program.
        QVERIFY(!programMaps("libavcodec.so"));
    }

    // The first run's onboarding shows its own view as the program draws it:
    // the dark card with the red of the brand, which a window without its
    // view does not have. The picture goes to <build>/screenshots/program for
    // people to look at.
    void onboardingShowsItsView() {
        QVERIFY(startProgram());
        std::optional<XWindow> onboarding;
        QTRY_VERIFY_WITH_TIMEOUT(
            (onboarding = viewableWindow(QStringLiteral("Welcome to Murlane"))).has_value(), 30000);
        QImage picture;
        // The view is drawn once the window is on screen.
        QTRY_VERIFY_WITH_TIMEOUT(redPixels(picture = grab(onboarding->geometry)) > 20, 30000);
        // Most of the card is the onboarding's own near-black.
        const QColor card = picture.pixelColor(picture.width() / 2, picture.height() - 4);
        QVERIFY2(qAbs(card.red() - 19) <= 2 && qAbs(card.green() - 20) <= 2 && qAbs(card.blue() - 21) <= 2,
                 qPrintable(card.name()));
        QVERIFY(picture.save(programScreenshots().filePath(QStringLiteral("onboarding.png"))));
        // Nothing in its views complained.
        m_output += m_program->readAll();
        QVERIFY2(!m_output.contains(".qml:"), m_output.constData());
    }

    // Without a tray host the control window is the way back to the program,
    // and the program says so once.
    void withoutTrayTheControlWindowStays() {
        stopTrayHost();
        QVERIFY(completeSetup(false));
        QVERIFY(startProgram());
        QTRY_VERIFY_WITH_TIMEOUT(viewableWindow(QStringLiteral("Murlane"), controlWindowSize).has_value(),
                                 30000);
        QCOMPARE(m_output.count("No system tray is available"), 1);
    }

    // A second launch brings the running program forward and leaves at once,
    // as does a launch with a callback URL.
    void secondLaunchHandsOverAndExits_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("bringsForward");
        QTest::newRow("reopen") << QStringList{} << true;
        // A callback goes to the sign-in waiting for it (none here); the
        // windows stay as they are.
        QTest::newRow("callback") << QStringList{QStringLiteral(
                                         "murlane://auth?code=abc&state=nothing-waits")}
                                  << false;
    }
    void secondLaunchHandsOverAndExits() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, bringsForward);
        QVERIFY(startProgram());
        std::optional<XWindow> onboarding;
        QTRY_VERIFY_WITH_TIMEOUT(
            (onboarding = viewableWindow(QStringLiteral("Welcome to Murlane"))).has_value(), 30000);

        // Another window covers the onboarding.
        QRasterWindow cover;
        cover.setGeometry(onboarding->geometry.adjusted(-10, -10, 10, 10));
        cover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));

        std::unique_ptr<QProcess> second(launch(arguments));
        QVERIFY(second->waitForFinished(60000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(m_program->state(), QProcess::Running);

        // The onboarding is above the cover again: stacking order, bottom first.
        const auto stacking = [&] {
            const QList<xcb_window_t> order = TestDisplay().stacking();
            const qsizetype onboardingIndex = order.indexOf(xcb_window_t(onboarding->id));
            // The X window of a Qt window is its own winId without a window manager.
            const qsizetype coverIndex = order.indexOf(xcb_window_t(cover.winId()));
            return onboardingIndex >= 0 && coverIndex >= 0 && onboardingIndex > coverIndex;
        };
        if (bringsForward)
            QTRY_VERIFY_WITH_TIMEOUT(stacking(), 20000);
        else
            QVERIFY(!stacking());
    }

    // "Meetings" on the panel opens the meetings window on the meetings
    // stored on this computer, its view loading without a QML error.
    void meetingsWindowShowsTheStoredMeetings() {
        QVERIFY(completeSetup(false));
        const LocalMeetingsStore store(supportFolder() + QStringLiteral("/Meetings"));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const QStringList titles{QStringLiteral("Quarterly planning"), QStringLiteral("Design review"),
                                 QStringLiteral("Hiring sync")};
        for (int i = 0; i < titles.size(); ++i) {
            MeetingRecord record = sampleMeeting(titles.at(i), now.addDays(-i - 1), 1800 + 600 * i);
            record.insights.summary = QStringLiteral("What was agreed in %1.").arg(titles.at(i));
            record.insights.aiNotes =
                QStringLiteral("## Decisions\n- Keep the **current** scope\n- Review on Friday");
            store.write(record);
        }
        QVERIFY(startProgram());
        std::optional<XWindow> control;
        QTRY_VERIFY_WITH_TIMEOUT(
            (control = viewableWindow(QStringLiteral("Murlane"), controlWindowSize)).has_value(), 30000);
        // The idle panel's "Meetings" button spans its width 56 pixels above its bottom edge.
        const QPoint meetings(control->geometry.center().x(), control->geometry.bottom() - 56);
        tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QString::number(meetings.x()), QString::number(meetings.y()),
              QStringLiteral("click"), QStringLiteral("1")});
        std::optional<XWindow> library;
        QTRY_VERIFY_WITH_TIMEOUT(
            (library = viewableWindow(QStringLiteral("Murlane Meetings"), libraryWindowSize)).has_value(),
            30000);
        // Drawn, and the list loaded from the folder and the bucket: the picture
        // has come to rest over several looks.
        QImage picture;
        int unchanged = 0;
        const auto drawn = [&] {
            const QImage now = grab(library->geometry);
            unchanged = !now.isNull() && now == picture ? unchanged + 1 : 0;
            picture = now;
            return unchanged >= 5;
        };
        QTRY_VERIFY_WITH_TIMEOUT(drawn(), 30000);
        picture.save(programScreenshots().filePath(QStringLiteral("program-library.png")));
        m_output += m_program->readAll();
        QVERIFY2(!m_output.contains(".qml:"), m_output.constData());
        QVERIFY2(!m_output.contains("could not be loaded"), m_output.constData());
    }

    // Quitting while idle ends the program at once, for each signal.
    void signalQuitsWhileIdle_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void signalQuitsWhileIdle() {
        QFETCH(int, signalNumber);
        QVERIFY(startProgram());
        ::kill(pid_t(m_program->processId()), signalNumber);
        QCOMPARE(waitForExit(), 0);
    }

    // The whole road: a call on screen is offered, "Record call" records it,
    // the tray icon turns red, and SIGTERM stops the recording, saves it and
    // only then ends the program, with the meeting stored and its recording
    // in the bucket. On a display where a window manager that ended left its
    // lists behind, the call is found all the same.
    void sigtermDuringARecordingSavesItFirst_data() {
        QTest::addColumn<bool>("endedWindowManager");
        QTest::newRow("no window manager") << false;
        QTest::newRow("lists of a window manager that ended") << true;
    }
    void sigtermDuringARecordingSavesItFirst() {
        QFETCH(bool, endedWindowManager);
        std::optional<EndedWindowManagersLists> leftBehind;
        if (endedWindowManager)
            leftBehind.emplace();
        QVERIFY(completeSetup(true));
        QVERIFY(startProgram());
        std::optional<XWindow> tray;
        QTRY_VERIFY_WITH_TIMEOUT((tray = trayIcon()).has_value(), 30000);
        QCOMPARE(redPixels(grab(tray->geometry)), 0);

        // Detection runs only in a finished setup, whose first window is the control window.
        QTRY_VERIFY_WITH_TIMEOUT(viewableWindow(QStringLiteral("Murlane"), controlWindowSize).has_value(),
                                 30000);
        // A meeting in a browser window of another program, joined once the
        // program is up. A call already on screen at the start is offered at
        // once; on a loaded machine the control window can take longer to
        // come than the prompt's 14 seconds on screen, and a prompt that
        // hides unanswered is not offered again while the call stays.
        QRasterWindow meet;
        meet.setTitle(QStringLiteral("Weekly sync - Google Meet - Google Chrome"));
        meet.setGeometry(40, 80, 400, 300);
        meet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&meet));

        std::optional<XWindow> prompt;
        QTRY_VERIFY_WITH_TIMEOUT((prompt = viewableWindow(QStringLiteral("Murlane"), promptSize)).has_value(),
                                 60000);
        // Settled after sliding in, with "Record call", the red button right of
        // the badge, drawn.
        const int screenRight = QGuiApplication::primaryScreen()->geometry().right();
        QRect last;
        QRect button;
        const auto settled = [&] {
            const std::optional<XWindow> now = describe(prompt->id);
            const bool still = now && now->geometry == last && now->geometry.right() < screenRight;
            if (now)
                last = now->geometry;
            if (!still)
                return false;
            const QImage picture = grab(now->geometry);
            button = QRect();
            for (int y = 0; y < picture.height(); ++y)
                for (int x = picture.width() / 6; x < picture.width() / 2; ++x)
                    if (isRed(picture.pixelColor(x, y)))
                        button = button.united(QRect(x, y, 1, 1));
            return button.width() > 20 && button.height() > 10;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(settled(), "no Record call button on the prompt", 10000);
        const QPoint click = last.topLeft() + button.center();
        tool(QStringLiteral("xdotool"),
             {QStringLiteral("mousemove"), QString::number(click.x()), QString::number(click.y()),
              QStringLiteral("click"), QStringLiteral("1")});

        // Recording: the tray icon turns red as the start begins, and FFmpeg
        // is loaded as it goes on, once a probe of its own has opened it.
        QTRY_VERIFY_WITH_TIMEOUT(redPixels(grab(trayIcon().value_or(*tray).geometry)) > 20, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(programMaps("libavcodec.so"), 60000);
        // A call of some seconds whose streams are open in the bucket.
        QElapsedTimer call;
        call.start();
        QTRY_VERIFY_WITH_TIMEOUT(m_s3.openUploads().size() >= 1 && call.elapsed() >= 2000, 60000);

        m_program->terminate();
        QCOMPARE(waitForExit(180000), 0);

        const QStringList meetings = QDir(supportFolder() + QStringLiteral("/Meetings"))
                                         .entryList({QStringLiteral("*.json")}, QDir::Files);
        QCOMPARE(meetings.size(), 1);
        QFile file(supportFolder() + QStringLiteral("/Meetings/") + meetings.first());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(record.value(QStringLiteral("callTitle")).toString(),
                 QStringLiteral("Weekly sync - Google Meet"));
        QVERIFY(record.value(QStringLiteral("durationSeconds")).toInt() >= 1);
        // The recording reached the bucket as completed uploads.
        const QString prefix =
            QStringLiteral("meetings/") + record.value(QStringLiteral("id")).toString().toLower();
        int stored = 0;
        const QJsonObject objects = m_s3.objects();
        for (auto it = objects.begin(); it != objects.end(); ++it)
            stored += it.key().startsWith(prefix) ? 1 : 0;
        QVERIFY2(stored >= 1, qPrintable(QJsonDocument(objects).toJson()));
        QVERIFY(m_s3.openUploads().isEmpty());
    }
};

MURLANE_TEST_MAIN(TestProgram)
#include "tst_Program.moc"
