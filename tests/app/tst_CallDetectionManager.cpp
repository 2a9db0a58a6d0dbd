/*
 * Tests call detection at three levels: the pure rules that judge a window and clean its title,
 * the X11 window listing, and the detector's polling over time. TestWindows makes real windows
 * through its own X connection. ListingProbe passes the display's list to a CallDetectionManager
 * after dropping windows the test did not make, and counts each listing. ManualClock stands in for
 * time, so intervals and snoozes pass when a test advances it. The order is the same in most
 * display tests: make and map windows, sync so the server has them, trigger a check, wait for the
 * probe's finished count, then read what was reported.
 */
#include "ManualClock.h"
#include "SuiteMain.h"
#include "app/CallDetectionManager.h"
#include "app/X11WindowList.h"
#include "ui/shell/CallPromptModel.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace murlane;
using namespace std::chrono_literals;

// QTest keeps the values of data rows in QVariants, so each type used in addColumn and QFETCH that
// Qt does not know by itself has to be declared as a metatype here.
Q_DECLARE_METATYPE(std::optional<DetectedCall>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(murlane::ScreenWindow)

namespace {

// Returns an optional rather than a bare DetectedCall so that a row can stream it into the same
// column as the empty optional that means "no call". The third member stays default-made, so an
// expected call compares equal when the detector leaves that member at its default too.
std::optional<DetectedCall> call(const QString& app, const std::optional<QString>& title) {
    return DetectedCall{app, title, {}};
}

// Builds a window in memory for the rule tests, which need no display. It sets no id, and by
// default the window is on screen and has no process name, so a row spells these out when they
// decide the result.
ScreenWindow window(const QString& instance, const QString& className, const std::optional<QString>& title,
                    const QString& process = {}, bool onScreen = true) {
    ScreenWindow w;
    w.instanceName = instance;
    w.className = className;
    w.title = title;
    w.processName = process;
    w.onScreen = onScreen;
    return w;
}

// A client of the test display that makes windows the way programs do: with a
// class, a title (as UTF-8 _NET_WM_NAME or Latin-1 WM_NAME) and a process id.
class TestWindows {
public:
    // An empty display name becomes a null pointer, which makes xcb take the display from the
    // DISPLAY environment variable. xcb_connect returns a connection object even when it fails, so
    // the error has to be asked for separately before the setup data is read.
    explicit TestWindows(const QByteArray& display = {}) {
        m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            qFatal("no X display for the call detection suite");
        // Takes the root of the first screen, as the screen number from xcb_connect is not asked
        // for. Every window is made under this root, and the window manager properties are written
        // on it.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    // The client list goes first because it is a property of the root, which outlives this
    // connection; destroying the windows would not remove it.
    ~TestWindows() {
        clearClientList();
        for (const xcb_window_t window : std::as_const(m_windows))
            xcb_destroy_window(m_connection, window);
        // Done before the connection closes: a client that closes with
        // anything unread has the server drop what it had not yet carried
        // out, and a client list left on the root misleads the next suite.
        sync();
        xcb_disconnect(m_connection);
    }

    // Makes a window that is neither mapped nor titled; the other methods add what a test needs.
    // When both names are null no WM_CLASS is written at all, which is how a test gets a window
    // whose program can be told from its process alone. Empty but non-null names would still write
    // the property.
    xcb_window_t create(const QString& instance, const QString& className) {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 10, 10, 120, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (!instance.isNull() || !className.isNull()) {
            // WM_CLASS holds two strings, instance then class, each ended by a zero byte. For
            // "zoom" and "zoom" the value is 10 bytes: 4 + 1 + 4 + 1. The length passed on is that
            // of the whole array, so the inner zero does not cut it short.
            const QByteArray value = instance.toLocal8Bit() + '\0' + className.toLocal8Bit() + '\0';
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                                XCB_ATOM_STRING, 8, uint32_t(value.size()), value.constData());
        }
        // The destructor uses this set to destroy what is left, and ListingProbe uses it to tell
        // the test's windows from others.
        m_windows.insert(window);
        return window;
    }
    // Writes _NET_WM_NAME and leaves WM_NAME alone, so a listing can find the title in one place.
    // The length counts bytes, not characters: "ü" takes two.
    void setUtf8Title(xcb_window_t window, const QString& title) {
        const QByteArray value = title.toUtf8();
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
                            atom("UTF8_STRING"), 8, uint32_t(value.size()), value.constData());
    }
    // Writes the older WM_NAME property with type STRING, one byte per character. Characters
    // outside Latin-1 would be lost, so rows that use it stay within that set.
    void setLatin1Title(xcb_window_t window, const QString& title) {
        const QByteArray value = title.toLatin1();
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(value.size()), value.constData());
    }
    void setPid(xcb_window_t window, quint32 pid) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    // Replaces the whole state list with this one entry. The window stays mapped, so a listing
    // must read the property to notice that it is minimised; its map state does not show it.
    void setHidden(xcb_window_t window) {
        const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                            32, 1, &hidden);
    }
    // Maps the window on top of its siblings.
    void map(xcb_window_t window) {
        xcb_map_window(m_connection, window);
        // Mapping alone does not change the stacking order. Raising the window as well makes the
        // order of map calls the order from bottom to top, also for a window that was unmapped and
        // is mapped again.
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    void unmap(xcb_window_t window) { xcb_unmap_window(m_connection, window); }
    // What a window manager announces: the managed windows, bottom first,
    // and, while it runs, a window of its own that names itself on the root.
    void setClientList(const QList<xcb_window_t>& bottomFirst, bool running = true) {
        // Replaces the earlier list as a whole, so a caller passes each window that should stay in
        // it. The order carries meaning: the last entry is the one in front.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_NET_CLIENT_LIST_STACKING"),
                            XCB_ATOM_WINDOW, 32, uint32_t(bottomFirst.size()), bottomFirst.constData());
        m_clientListSet = true;
        // With running false the list is written but no manager vouches for it, which is what a
        // manager that has ended leaves on the root.
        if (running) {
            // The check window is never mapped. It is not put in m_windows, so ListingProbe drops
            // it from a listing like any foreign window.
            m_check = xcb_generate_id(m_connection);
            xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_check, m_root, -10, -10, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
            // Both the root and the check window must name the check window. A property on the
            // root can outlive its manager, while the window dies with it, so the second copy is
            // what proves that the manager is alive.
            for (const xcb_window_t on : {m_root, m_check})
                xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, on, atom("_NET_SUPPORTING_WM_CHECK"),
                                    XCB_ATOM_WINDOW, 32, 1, &m_check);
        }
    }
    // Undoes setClientList and resets both markers, so a second call, or a call when no list was
    // ever set, sends nothing to the server.
    void clearClientList() {
        if (m_clientListSet)
            xcb_delete_property(m_connection, m_root, atom("_NET_CLIENT_LIST_STACKING"));
        m_clientListSet = false;
        if (m_check) {
            xcb_delete_property(m_connection, m_root, atom("_NET_SUPPORTING_WM_CHECK"));
            xcb_destroy_window(m_connection, m_check);
        }
        m_check = 0;
    }
    // Takes the window out of the set as well, since the destructor would otherwise ask the server
    // to destroy an id that no longer exists.
    void destroy(xcb_window_t window) {
        xcb_destroy_window(m_connection, window);
        m_windows.remove(window);
    }
    // Holds every other client's requests until released.
    void grabServer() { xcb_grab_server(m_connection); }
    // The release sits in xcb's output buffer until something flushes it, so a caller follows it
    // with sync when others are waiting.
    void ungrabServer() { xcb_ungrab_server(m_connection); }
    // Waits until the server has done everything asked so far.
    void sync() {
        // The server handles the requests of one connection in order, so a reply to this small
        // query means everything sent before it is done. Without this, a listing on another
        // connection could look before the window or title exists. The reply itself is of no
        // interest and is freed.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    // Hands out the live set, not a copy, so the probe sees windows made or destroyed after it was
    // constructed.
    const QSet<xcb_window_t>& windows() const { return m_windows; }

private:
    // Asks the server for the atom each time, creating it if the name is new there. This is a
    // round trip, and a failed one gives XCB_ATOM_NONE.
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    QSet<xcb_window_t> m_windows;
    // Records that the root carries a list written through this object, so that clearClientList
    // does not delete a property it did not set.
    bool m_clientListSet = false;
    // Zero while no manager is announced; otherwise the window that stands for the running
    // manager.
    xcb_window_t m_check = 0;
};

// The display's real window list, narrowed to the windows this suite made, so
// that windows other suites leave on the shared display cannot interfere. It can
// hold each listing back until the test opens the gate, to catch a check while
// its list is still on the way.
class ListingProbe : public QObject {
    Q_OBJECT
public:
    // Keeps a reference, so the TestWindows must outlive the probe. The tests declare it first for
    // that reason among others.
    explicit ListingProbe(const TestWindows& windows)
        : m_windows(windows) {}

    // The lambda captures the probe by pointer, and the coroutine reaches that capture through the
    // lambda object even after it was suspended. Both the probe and the returned WindowLister
    // therefore have to outlive any listing still under way.
    WindowLister lister() {
        return [this]() -> QCoro::Task<std::optional<QList<ScreenWindow>>> {
            // Counted before the gate, so a check held back shows as started 1 and finished 0, and
            // a check the detector skipped leaves both counts unchanged.
            ++started;
            // Waits for the next opened signal. A signal sent before the listing gets here is not
            // remembered, so a test must see the check started before it calls open.
            if (gated)
                co_await qCoro(this, &ListingProbe::opened);
            std::optional<QList<ScreenWindow>> windows = co_await X11WindowList::lister()();
            // A listing that failed is passed on as it is, not turned into an empty list, so the
            // detector sees the same difference it would see without the probe.
            if (windows) {
                windows->removeIf(
                    [this](const ScreenWindow& w) { return !m_windows.windows().contains(w.id); });
            }
            // Tests wait for this count and then look at what the detector made of the list, so it
            // rises only when the filtered list is ready to be returned.
            ++finished;
            co_return windows;
        };
    }
    void open() { Q_EMIT opened(); }

    int started = 0;
    int finished = 0;
    bool gated = false;

Q_SIGNALS:
    void opened();

private:
    const TestWindows& m_windows;
};

// An X display of the test's own, where nothing changes unless the test
// changes it.
class OwnDisplay {
public:
    // With -displayfd 1 the server picks a free display number itself and writes it to standard
    // output once it accepts clients. Reading that line gives the name and the sign of readiness
    // together, with no fixed number that another server might hold.
    OwnDisplay() {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("320x240x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        if (m_server.waitForStarted(30000)) {
            // Output can arrive in pieces, so the loop goes on until a whole line is there. It
            // ends without one if the server exits or stays silent for 30 seconds.
            while (!m_server.canReadLine() && m_server.waitForReadyRead(30000)) {
            }
            const QByteArray number = m_server.readLine().trimmed();
            // A number such as 99 becomes ":99". If the server did not start or wrote nothing, the
            // name stays empty, and the test checks for that before it connects; an empty name
            // would lead TestWindows to the shared display.
            if (!number.isEmpty())
                m_name = ':' + number;
        }
    }
    ~OwnDisplay() {
        m_server.terminate();
        m_server.waitForFinished(30000);
    }
    const QByteArray& name() const { return m_name; }

private:
    QProcess m_server;
    QByteArray m_name;
};

// Finds a window by id and returns a copy of it. A failed listing is treated as an empty one, so
// the result is empty in both cases.
std::optional<ScreenWindow> listed(const std::optional<QList<ScreenWindow>>& windows, xcb_window_t id) {
    for (const ScreenWindow& window : windows.value_or(QList<ScreenWindow>()))
        if (window.id == id)
            return window;
    return std::nullopt;
}

// A process whose command name is `name`, as a program without WM_CLASS would be.
class NamedProcess {
public:
    // Linux takes a process's command name from the file it runs, so a copy of sleep saved as
    // "zoom" runs under the name "zoom". The copy lies in a temporary folder of its own and needs
    // no real meeting program.
    explicit NamedProcess(const QString& name) {
        const QString copy = m_folder.filePath(name);
        if (!QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), copy))
            qFatal("could not copy sleep");
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // The 300 seconds are merely longer than a test needs; the destructor ends the process.
        // Waiting for the start here means pid() names a process that already runs under the new
        // name.
        m_process.start(copy, {QStringLiteral("300")});
        if (!m_process.waitForStarted())
            qFatal("could not start the named process");
    }
    // The process is stopped and reaped before the members go, so the QProcess is not destroyed
    // while its child runs and the temporary folder is removed after the program in it has ended.
    ~NamedProcess() {
        m_process.kill();
        m_process.waitForFinished();
    }
    quint32 pid() const { return quint32(m_process.processId()); }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

} // namespace

// Most tests are pairs: a _data slot fills the rows and the slot of the same name runs once per
// row with fresh objects. In the detector tests the locals are declared as windows, probe, clock,
// detector, and are destroyed in reverse, so the detector goes before anything it calls into.
class tst_CallDetectionManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Sleeps a test leaves pending end on the next turn of the event loop; let
    // them, so no waiting coroutine outlives its test.
    void cleanup() {
        // processEvents does not deliver deferred deletions by itself, so those are sent first;
        // the events they leave behind then run in the second call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Rows give a window and the call expected from it. Together they pin three kinds of program:
    // a meeting program counts with any title that is neither blank nor generic, a browser or chat
    // program needs a keyword in the title, and an unknown program needs a keyword too but is
    // reported under its class.
    void windowsJudgedByTheTables_data() {
        QTest::addColumn<ScreenWindow>("window");
        QTest::addColumn<std::optional<DetectedCall>>("expected");
        QTest::newRow("chrome tab naming google meet")
            << window("google-chrome", "Google-chrome", "Weekly sync - Google Meet - Google Chrome")
            << call("Google Chrome", "Weekly sync - Google Meet");
        // The program is known by its class here, as the instance name "Navigator" says nothing of
        // Firefox. The suffix is joined by an em dash instead of a hyphen and must still be cut.
        QTest::newRow("firefox, its em dash suffix")
            << window("Navigator", "firefox", "Weekly sync - Google Meet \u2014 Mozilla Firefox")
            << call("Firefox", "Weekly sync - Google Meet");
        // The invisible character sits between "Microsoft" and the space, so a plain comparison
        // with "Microsoft Edge" would miss the suffix and leave it in the reported title.
        QTest::newRow("edge writes a zero-width space in its name")
            << window("microsoft-edge", "Microsoft-edge", "Planning - Google Meet - Microsoft\u200b Edge")
            << call("Microsoft Edge", "Planning - Google Meet");
        QTest::newRow("brave tab on whereby")
            << window("brave-browser", "Brave-browser", "Whereby - Brave") << call("Brave", "Whereby");
        QTest::newRow("meeting host name in the title")
            << window("chromium", "Chromium", "meet.google.com/abc-defg-hij - Chromium")
            << call("Chromium", "meet.google.com/abc-defg-hij");
        QTest::newRow("browser tab without a keyword")
            << window("google-chrome", "Google-chrome", "Inbox - Google Chrome")
            << std::optional<DetectedCall>();
        QTest::newRow("zoom's generic window")
            << window("zoom", "zoom", "Zoom Workplace") << std::optional<DetectedCall>();
        QTest::newRow("zoom's own name in capitals")
            << window("zoom", "zoom", "ZOOM") << std::optional<DetectedCall>();
        QTest::newRow("zoom meeting window")
            << window("zoom", "zoom", "Zoom Meeting") << call("Zoom", "Zoom Meeting");
        // No keyword appears in this title. It counts because the window belongs to a meeting
        // program, and what remains after the suffix is cut is the contact's name.
        QTest::newRow("teams call with a contact")
            << window("teams-for-linux", "teams-for-linux", "Ana Souza | Microsoft Teams")
            << call("Microsoft Teams", "Ana Souza");
        QTest::newRow("meeting program, blank title")
            << window("zoom", "zoom", "  \n ") << std::optional<DetectedCall>();
        QTest::newRow("meeting program window off screen")
            << window("zoom", "zoom", "Ana Souza", {}, false) << std::optional<DetectedCall>();
        // Keywords match whatever their case, but the title is reported as it was written, still
        // in capitals.
        QTest::newRow("keyword in capitals")
            << window("slack", "Slack", "SLACK HUDDLE with Ana") << call("Slack", "SLACK HUDDLE with Ana");
        QTest::newRow("known by its process name only")
            << window({}, {}, "Design review", "CiscoCollabHost") << call("Webex", "Design review");
        // The reported name is the class "Gedit" with its capital, not the instance "gedit".
        QTest::newRow("unknown program keeps its class")
            << window("gedit", "Gedit", "notes from the zoom meeting.txt")
            << call("Gedit", "notes from the zoom meeting.txt");
        QTest::newRow("chat program without a keyword")
            << window("discord", "discord", "#general - Discord") << std::optional<DetectedCall>();
        // A keyword is not enough on its own: with no instance, class or process there is no
        // program to report.
        QTest::newRow("no program at all") << window({}, {}, "Zoom Meeting") << std::optional<DetectedCall>();
        // The macOS programs' bundle names never appear on this desktop, and
        // a window that happens to carry one is no meeting program here.
        QTest::newRow("macOS zoom bundle name")
            << window("us.zoom.xos", "us.zoom.xos", "Ana Souza") << std::optional<DetectedCall>();
        QTest::newRow("macOS facetime bundle name")
            << window("com.apple.facetime", "com.apple.FaceTime", "Ana Souza")
            << std::optional<DetectedCall>();
    }
    void windowsJudgedByTheTables() {
        QFETCH(ScreenWindow, window);
        QFETCH(std::optional<DetectedCall>, expected);
        // The rule is called on the class itself, so these rows need no detector, clock or
        // display.
        QCOMPARE(CallDetectionManager::detectedCall(window), expected);
    }

    // An absent result means that nothing worth showing is left of the title, which is different
    // from an empty string.
    void titleCleaning_data() {
        QTest::addColumn<std::optional<QString>>("title");
        QTest::addColumn<QString>("appName");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("absent") << std::optional<QString>() << "Zoom" << std::optional<QString>();
        QTest::newRow("empty") << std::optional<QString>(QString()) << "Zoom" << std::optional<QString>();
        // Two suffixes go, one after the other: the browser's first, leaving "Standup - Zoom",
        // then the meeting program's, leaving "Standup".
        QTest::newRow("program's then browser's suffix")
            << std::optional<QString>("Standup - Zoom - Google Chrome") << "Google Chrome"
            << std::optional<QString>("Standup");
        // Here the browser step has no part, and "A - Zoom - Zoom" loses one " - Zoom", not both.
        // Cutting in a loop would give "A" and fail this row.
        QTest::newRow("each suffix once")
            << std::optional<QString>("A - Zoom - Zoom") << "Zoom" << std::optional<QString>("A - Zoom");
        // Cutting the suffix leaves "Microsoft Teams", which equals the program's name apart from
        // case and so tells nothing about the call.
        QTest::newRow("only the program's name")
            << std::optional<QString>("Microsoft Teams | Microsoft Teams") << "microsoft teams"
            << std::optional<QString>();
        QTest::newRow("no suffix") << std::optional<QString>("Ana") << "Zoom"
                                   << std::optional<QString>("Ana");
    }
    void titleCleaning() {
        QFETCH(std::optional<QString>, title);
        QFETCH(QString, appName);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(CallDetectionManager::cleanTitle(title, appName), expected);
    }

    // Windows made on the test display, one per row, as programs make them.
    void windowsOnTheDisplay_data() {
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("titleAs"); // "utf-8", "latin-1" or "none"
        QTest::addColumn<QString>("process"); // "none", "own", or a command name
        QTest::addColumn<QString>("state");   // "shown", "unmapped" or "minimised"
        QTest::addColumn<std::optional<DetectedCall>>("expected");
        // The title has characters that take more than one byte in UTF-8, so a listing that read
        // the bytes as Latin-1 would report a different title.
        QTest::newRow("chrome tab, UTF-8 name")
            << "google-chrome"
            << "Google-chrome"
            << "Sprint Grüße · Google Meet - Google Chrome"
            << "utf-8"
            << "none"
            << "shown" << call("Google Chrome", "Sprint Grüße · Google Meet");
        // In Latin-1 "é" is a single byte that is not valid UTF-8 in this position, so the row
        // fails if the older property is decoded as UTF-8.
        QTest::newRow("zoom, Latin-1 name") << "zoom"
                                            << "zoom"
                                            << "Réunion Zoom Meeting"
                                            << "latin-1"
                                            << "none"
                                            << "shown" << call("Zoom", "Réunion Zoom Meeting");
        QTest::newRow("teams contact") << "teams-for-linux"
                                       << "teams-for-linux"
                                       << "Ana Souza | Microsoft Teams"
                                       << "utf-8"
                                       << "none"
                                       << "shown" << call("Microsoft Teams", "Ana Souza");
        QTest::newRow("generic zoom window") << "zoom"
                                             << "zoom"
                                             << "Zoom Workplace"
                                             << "utf-8"
                                             << "none"
                                             << "shown" << std::optional<DetectedCall>();
        QTest::newRow("meeting window without a title") << "zoom"
                                                        << "zoom"
                                                        << ""
                                                        << "none"
                                                        << "none"
                                                        << "shown" << std::optional<DetectedCall>();
        QTest::newRow("unmapped call window") << "zoom"
                                              << "zoom"
                                              << "Zoom Meeting"
                                              << "utf-8"
                                              << "none"
                                              << "unmapped" << std::optional<DetectedCall>();
        QTest::newRow("minimised call window") << "zoom"
                                               << "zoom"
                                               << "Zoom Meeting"
                                               << "utf-8"
                                               << "none"
                                               << "minimised" << std::optional<DetectedCall>();
        // Null names make create leave out WM_CLASS, and the process column starts a NamedProcess
        // called "zoom", so the program must be found through the window's process id.
        QTest::newRow("no class, the process names the program") << QString() << QString() << "Design review"
                                                                 << "utf-8"
                                                                 << "zoom"
                                                                 << "shown" << call("Zoom", "Design review");
        // The window carries the test's own process id. A similar title in a window of an unknown
        // class does count as a call in the Gedit row above, yet here nothing may be reported.
        QTest::newRow("the program's own window") << "murlane"
                                                  << "Murlane"
                                                  << "Zoom Meeting"
                                                  << "utf-8"
                                                  << "own"
                                                  << "shown" << std::optional<DetectedCall>();
    }
    void windowsOnTheDisplay() {
        QFETCH(QString, instance);
        QFETCH(QString, className);
        QFETCH(QString, title);
        QFETCH(QString, titleAs);
        QFETCH(QString, process);
        QFETCH(QString, state);
        QFETCH(std::optional<DetectedCall>, expected);

        TestWindows windows;
        // Declared outside the branch below because the process must still be running when the
        // listing looks up its command name.
        std::optional<NamedProcess> named;
        const xcb_window_t w = windows.create(instance, className);
        if (titleAs == QLatin1String("utf-8"))
            windows.setUtf8Title(w, title);
        else if (titleAs == QLatin1String("latin-1"))
            windows.setLatin1Title(w, title);
        if (process == QLatin1String("own")) {
            windows.setPid(w, quint32(QCoreApplication::applicationPid()));
        } else if (process != QLatin1String("none")) {
            named.emplace(process);
            windows.setPid(w, named->pid());
        }
        // The minimised row is mapped as well and marked hidden afterwards, so it tests the state
        // property and not a missing map.
        if (state != QLatin1String("unmapped"))
            windows.map(w);
        if (state == QLatin1String("minimised"))
            windows.setHidden(w);
        windows.sync();

        ListingProbe probe(windows);
        ManualClock clock;
        CallDetectionManager detector(probe.lister(), clock.clock(), clock.sleeper());
        QList<DetectedCall> reported;
        detector.onCallDetected = [&](const DetectedCall& found) {
            reported.append(found);
        };
        // Runs a single check without starting the poll, so one listing is all that happens in a
        // row.
        detector.checkNow();
        // The listing is asynchronous, so the event loop has to turn until it is done. An
        // immediate look at the reports would pass the "no call" rows without testing them.
        QTRY_COMPARE(probe.finished, 1);
        QCOMPARE(reported.size(), expected ? 1 : 0);
        if (expected)
            QCOMPARE(reported.first(), *expected);
        // The remembered call must agree with the report: set when a call was found, empty when
        // none was.
        QCOMPARE(detector.lastDetected, expected);
    }

    // Several calls at once: the one in front is reported, whether a window
    // manager announces the stacking or the root's children stand in for it,
    // as they do for the list a window manager left behind when it ended.
    void frontCallWins_data() {
        QTest::addColumn<bool>("clientList");
        QTest::addColumn<bool>("running");
        QTest::newRow("root's children") << false << false;
        QTest::newRow("window manager's client list") << true << true;
        QTest::newRow("client list of a window manager that ended") << true << false;
    }
    void frontCallWins() {
        QFETCH(bool, clientList);
        QFETCH(bool, running);
        TestWindows windows;
        const xcb_window_t zoom = windows.create("zoom", "zoom");
        windows.setUtf8Title(zoom, "Zoom Meeting");
        const xcb_window_t teams = windows.create("teams", "teams");
        windows.setUtf8Title(teams, "Ana Souza | Microsoft Teams");
        const xcb_window_t editor = windows.create("gedit", "Gedit");
        windows.setUtf8Title(editor, "notes.txt");
        // Mapped bottom to top: zoom, teams, editor.
        windows.map(zoom);
        windows.map(teams);
        windows.map(editor);
        // The list is given an order that differs from the one the windows were mapped in, so the
        // result shows which of the two the listing used.
        if (clientList)
            // The window manager has raised zoom above teams since.
            windows.setClientList({teams, zoom, editor}, running);
        windows.sync();

        ListingProbe probe(windows);
        // One check is made and no time passes, so the detector runs without the manual clock
        // here.
        CallDetectionManager detector(probe.lister());
        detector.checkNow();
        QTRY_COMPARE(probe.finished, 1);
        // The editor is in front in both orders but is no call, so the next window down decides. A
        // live list gives teams, zoom, editor and so Zoom; the root's children give zoom, teams,
        // editor and so Teams. The list of an ended manager also puts zoom higher, but must be
        // passed over, which again gives Teams.
        QCOMPARE(detector.lastDetected,
                 running ? call("Zoom", "Zoom Meeting") : call("Microsoft Teams", "Ana Souza"));
    }

    // The listing keeps its connection and answers from its last list while
    // nothing changed: every change a list shows must still reach it, with a
    // window manager's list as with the root's children.
    void listingFollowsEveryChange_data() {
        QTest::addColumn<bool>("clientList");
        QTest::newRow("root's children") << false;
        QTest::newRow("window manager's list") << true;
    }
    // Calls the listing directly, without a detector, and makes one kind of change at a time:
    // title, unmap, map, new window, hidden state, destruction. Each change is synced before the
    // next listing, so a stale answer cannot be excused by a request still in the buffer.
    void listingFollowsEveryChange() {
        QFETCH(bool, clientList);
        TestWindows windows;
        const xcb_window_t zoom = windows.create("zoom", "zoom");
        windows.setUtf8Title(zoom, "Zoom Workplace");
        windows.map(zoom);
        if (clientList)
            windows.setClientList({zoom});
        windows.sync();
        // If the window is missing, a default-made ScreenWindow is compared instead, whose title
        // does not match, so the check fails with a readable message.
        QCOMPARE(listed(X11WindowList::listWindows(), zoom).value_or(ScreenWindow()).title,
                 std::optional<QString>(QStringLiteral("Zoom Workplace")));
        // Listed again with nothing changed: the same list.
        QCOMPARE(listed(X11WindowList::listWindows(), zoom).value_or(ScreenWindow()).title,
                 std::optional<QString>(QStringLiteral("Zoom Workplace")));

        windows.setUtf8Title(zoom, "Zoom Meeting");
        windows.sync();
        QCOMPARE(listed(X11WindowList::listWindows(), zoom).value_or(ScreenWindow()).title,
                 std::optional<QString>(QStringLiteral("Zoom Meeting")));

        // In the client list row the list still names this window, so its absence must come from
        // the map state and not from the list.
        windows.unmap(zoom);
        windows.sync();
        QVERIFY(!listed(X11WindowList::listWindows(), zoom));
        windows.map(zoom);
        windows.sync();
        QVERIFY(listed(X11WindowList::listWindows(), zoom));

        const xcb_window_t teams = windows.create("teams", "teams");
        windows.setUtf8Title(teams, "Ana Souza | Microsoft Teams");
        windows.map(teams);
        if (clientList)
            windows.setClientList({zoom, teams});
        windows.sync();
        QVERIFY(listed(X11WindowList::listWindows(), teams));

        // The window remains mapped and, where there is a client list, remains in it; the hidden
        // state alone has to remove it.
        windows.setHidden(zoom);
        windows.sync();
        QVERIFY(!listed(X11WindowList::listWindows(), zoom));

        // As a real manager would, the list stops naming the window that is about to be destroyed.
        if (clientList)
            windows.setClientList({zoom});
        windows.destroy(teams);
        windows.sync();
        QVERIFY(!listed(X11WindowList::listWindows(), teams));
    }

    // A display at rest is not asked anything: a listing with no news since
    // the last one answers while another client holds the server.
    void restingDisplayIsNotAsked() {
        // Declared before the TestWindows that connects to it, so that the client disconnects
        // before its server is stopped.
        OwnDisplay display;
        QVERIFY2(!display.name().isEmpty(), "Xvfb did not start");
        TestWindows windows(display.name());
        const xcb_window_t zoom = windows.create("zoom", "zoom");
        windows.setUtf8Title(zoom, "Zoom Meeting");
        windows.map(zoom);
        windows.sync();
        // This first listing makes the connection and fetches the list that the next one is
        // expected to answer from. Without it the listing under the grab would have to ask the
        // server.
        QVERIFY(listed(X11WindowList::listWindows(display.name()), zoom));

        windows.grabServer();
        // The grab must have reached the server before the listing starts; otherwise the listing
        // could get its questions in first and pass without using its kept list.
        windows.sync();
        // Runs on another thread because a listing that did ask the server would block until the
        // release, and on this thread the release would then never come.
        QFuture<std::optional<QList<ScreenWindow>>> listing =
            QtConcurrent::run([name = display.name()] { return X11WindowList::listWindows(name); });
        // Finishing while the grab still holds is the proof: any request that needs a reply would
        // have kept the listing waiting until the time ran out.
        QTRY_VERIFY_WITH_TIMEOUT(listing.isFinished(), 30000);
        windows.ungrabServer();
        windows.sync();
        listing.waitForFinished();
        QVERIFY(listed(listing.result(), zoom));

        // A change made meanwhile is asked for.
        windows.setUtf8Title(zoom, "Sprint review · Zoom Meeting");
        windows.sync();
        QCOMPARE(listed(X11WindowList::listWindows(display.name()), zoom).value_or(ScreenWindow()).title,
                 std::optional<QString>(QStringLiteral("Sprint review · Zoom Meeting")));
    }

    void pollsEverySixSecondsAndReportsEachCallOnce() {
        TestWindows windows;
        const xcb_window_t w = windows.create("zoom", "zoom");
        windows.setUtf8Title(w, "Zoom Meeting");
        windows.map(w);
        windows.sync();

        ListingProbe probe(windows);
        ManualClock clock;
        // The clock gives the detector both its idea of now and its sleeps, so the two cannot
        // drift apart when a test moves time.
        CallDetectionManager detector(probe.lister(), clock.clock(), clock.sleeper());
        QList<DetectedCall> reported;
        detector.onCallDetected = [&](const DetectedCall& found) {
            reported.append(found);
        };
        detector.start();
        QVERIFY(detector.isPolling());
        // The first check comes from start itself, before any time has passed.
        QTRY_COMPARE(probe.finished, 1);
        QCOMPARE(reported, QList<DetectedCall>{*call("Zoom", "Zoom Meeting")});

        // The same call on the next tick is not reported again.
        clock.advance(CallDetectionManager::pollInterval - 1ms);
        QCOMPARE(probe.started, 1);
        clock.advance(1ms);
        QTRY_COMPARE(probe.finished, 2);
        QCOMPARE(reported.size(), 1);

        // A new title is a new call.
        windows.setUtf8Title(w, "Zoom Meeting 2");
        windows.sync();
        clock.advance(CallDetectionManager::pollInterval);
        // The program is the same and the title differs, so the comparison with the last call must
        // take in the title.
        QTRY_COMPARE(probe.finished, 3);
        QCOMPARE(reported.size(), 2);
        QCOMPARE(reported.last(), *call("Zoom", "Zoom Meeting 2"));

        // Gone for one tick, then back: reported again.
        windows.unmap(w);
        windows.sync();
        clock.advance(CallDetectionManager::pollInterval);
        QTRY_COMPARE(probe.finished, 4);
        // A check that finds no call clears the memory of the last one. This is why the unchanged
        // title counts as a new call when the window returns.
        QCOMPARE(detector.lastDetected, std::nullopt);
        windows.map(w);
        windows.sync();
        clock.advance(CallDetectionManager::pollInterval);
        QTRY_COMPARE(probe.finished, 5);
        QCOMPARE(reported.size(), 3);

        // A restart replaces the poll: one immediate check, then one tick per interval.
        detector.start();
        QTRY_COMPARE(probe.finished, 6);
        clock.advance(CallDetectionManager::pollInterval);
        QTRY_COMPARE(probe.finished, 7);
        // Seven and not eight: if the first poll had gone on beside the second, the interval would
        // have brought two checks.
        QCOMPARE(probe.started, 7);

        detector.stop();
        QVERIFY(!detector.isPolling());
        // Three intervals without a new listing show that the pending sleep does not bring one
        // last check after stop.
        clock.advance(CallDetectionManager::pollInterval * 3);
        QCOMPARE(probe.started, 7);
    }

    void recordingAndSnoozeSkipChecks() {
        TestWindows windows;
        const xcb_window_t w = windows.create("zoom", "zoom");
        windows.setUtf8Title(w, "Zoom Meeting");
        windows.map(w);
        windows.sync();

        ListingProbe probe(windows);
        ManualClock clock;
        CallDetectionManager detector(probe.lister(), clock.clock(), clock.sleeper());
        bool recording = true;
        // The detector asks this callback again at each check, so changing the variable takes
        // effect at the next tick without a restart.
        detector.isRecording = [&] {
            return recording;
        };
        int reports = 0;
        detector.onCallDetected = [&](const DetectedCall&) {
            ++reports;
        };

        // While recording nothing is even listed.
        detector.start();
        // Covers the immediate check and two ticks. Turning the event loop afterwards gives a
        // listing that was wrongly started the chance to show before the count is read.
        clock.advance(CallDetectionManager::pollInterval * 2);
        QCoreApplication::processEvents();
        QCOMPARE(probe.started, 0);
        recording = false;
        clock.advance(CallDetectionManager::pollInterval);
        QTRY_COMPARE(reports, 1);

        // A snooze holds checks off for fifteen minutes; the unchanged call comes back after.
        detector.snooze();
        // The snooze forgets the call as well. If it were kept, the same window would be taken for
        // one already reported and stay silent after the fifteen minutes.
        QCOMPARE(detector.lastDetected, std::nullopt);
        const int listed = probe.started;
        // Moves to 899 seconds after the snooze, one second before its end. The next advance
        // reaches 905, and since it spans a whole poll interval a tick falls after the end.
        clock.advance(CallDetectionManager::snoozeDuration - 1s);
        QCoreApplication::processEvents();
        QCOMPARE(probe.started, listed);
        clock.advance(CallDetectionManager::pollInterval);
        QTRY_COMPARE(reports, 2);
    }

    // A check whose window list is still on the way when a recording starts, the
    // prompt is snoozed or detection is switched off must not report the call.
    void checkInFlightReportsNothingOnceTheStateChanged_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing changes") << "none";
        QTest::newRow("recording starts") << "recording";
        QTest::newRow("prompt snoozed") << "snooze";
        QTest::newRow("detection switched off") << "stop";
    }
    void checkInFlightReportsNothingOnceTheStateChanged() {
        QFETCH(QString, change);
        TestWindows windows;
        const xcb_window_t w = windows.create("zoom", "zoom");
        windows.setUtf8Title(w, "Zoom Meeting");
        windows.map(w);
        windows.sync();

        ListingProbe probe(windows);
        // Set before start, as the gate is looked at when the listing begins.
        probe.gated = true;
        ManualClock clock;
        CallDetectionManager detector(probe.lister(), clock.clock(), clock.sleeper());
        bool recording = false;
        detector.isRecording = [&] {
            return recording;
        };
        int reports = 0;
        detector.onCallDetected = [&](const DetectedCall&) {
            ++reports;
        };
        detector.start();
        // Confirms that the check is under way and held at the gate, so the change below falls
        // between the request for the list and its arrival.
        QCOMPARE(probe.started, 1);

        if (change == QLatin1String("recording"))
            recording = true;
        else if (change == QLatin1String("snooze"))
            detector.snooze();
        else if (change == QLatin1String("stop"))
            detector.stop();
        // Lets the held list go through. The detector must look at recording, snooze and stop
        // again now, because all were in its favour when the check began.
        probe.open();
        QTRY_COMPARE(probe.finished, 1);
        // The finished count rises before the detector has the list, so one more turn of the loop
        // lets a late report show itself.
        QCoreApplication::processEvents();
        QCOMPARE(reports, change == QLatin1String("none") ? 1 : 0);
        // A dropped result must not be remembered either; otherwise the call would count as
        // already reported once checks are allowed again.
        QCOMPARE(detector.lastDetected.has_value(), change == QLatin1String("none"));
    }

    // The prompt and the detector on one clock, wired as the program wires them:
    // the prompt hides itself after fourteen seconds without snoozing, and
    // "Snooze 15 min" keeps the call away for fifteen minutes.
    void promptTimingWithDetection() {
        TestWindows windows;
        const xcb_window_t w = windows.create("zoom", "zoom");
        windows.setUtf8Title(w, "Zoom Meeting");
        windows.map(w);
        windows.sync();

        ListingProbe probe(windows);
        ManualClock clock;
        CallDetectionManager detector(probe.lister(), clock.clock(), clock.sleeper());
        // Takes its sleeps from the same clock, so one advance moves both the hiding of the prompt
        // and the detector's ticks.
        CallPromptModel prompt(clock.sleeper());
        int shown = 0;
        int started = 0;
        detector.onCallDetected = [&](const DetectedCall& found) {
            ++shown;
            // The first callback answers "start" and is merely counted; the second passes a snooze
            // on to the detector. Both refer to locals of this test, which are declared before or
            // live as long as the prompt needs them.
            prompt.show(
                found, [&] { ++started; }, [&] { detector.snooze(); });
        };
        detector.start();
        QTRY_COMPARE(shown, 1);
        QVERIFY(prompt.isVisible());

        // Unanswered, the prompt goes after fourteen seconds and detection carries on.
        clock.advance(CallPromptModel::autoHideDelay - 1ms);
        // At 13.999 seconds the detector has checked at 0, 6 and 12 seconds, hence three listings,
        // and the repeated finds have not disturbed the prompt.
        QTRY_COMPARE(probe.finished, 3);
        QVERIFY(prompt.isVisible());
        clock.advance(1ms);
        QVERIFY(!prompt.isVisible());
        // The epoch is the value for "never snoozed". Had hiding the prompt also snoozed
        // detection, this would hold a time in the future.
        QCOMPARE(detector.dismissedUntil, QDateTime::fromSecsSinceEpoch(0, Qt::UTC));
        QCOMPARE(shown, 1);

        // A new call shows the prompt again; snoozed, nothing for fifteen minutes,
        // then the same call again.
        windows.setUtf8Title(w, "Zoom Meeting (2)");
        windows.sync();
        // The clock goes from 14 to 20 seconds, which takes in the tick at 18 that finds the new
        // title.
        clock.advance(CallDetectionManager::pollInterval);
        QTRY_COMPARE(shown, 2);
        prompt.snooze();
        QVERIFY(!prompt.isVisible());
        QCOMPARE(started, 0);
        // 900 seconds are the fifteen minutes, counted from the moment of the snooze and not from
        // the last check.
        QCOMPARE(detector.dismissedUntil, clock.now().addSecs(900));
        clock.advance(CallDetectionManager::snoozeDuration - 1ms);
        QCoreApplication::processEvents();
        QCOMPARE(shown, 2);
        // One millisecond was left of the snooze, so this advance ends it and still leaves time
        // for a tick, which reports the unchanged call because the snooze cleared it.
        clock.advance(CallDetectionManager::pollInterval);
        QTRY_COMPARE(shown, 3);
        QVERIFY(prompt.isVisible());
    }
};

// The moc output is included below because ListingProbe and the test class are declared in a
// source file, where their Q_OBJECT code has no header to be built from.
MURLANE_TEST_GUILESS_MAIN(tst_CallDetectionManager)
#include "tst_CallDetectionManager.moc"
