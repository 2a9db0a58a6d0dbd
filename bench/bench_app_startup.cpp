// Starts the real program on a fresh data folder holding 10,000 stored
// meetings, with setup complete, and prints: the time until it is ready (tray
// icon shown and the control window drawn), its resident memory after 10 s
// idle, the CPU it uses over 60 s idle and how often it woke, then how long
// the meetings library takes to open, the first time and again, each figure
// with the load average beside it. The goals (ready under 700 ms, under 120
// MiB, or 90 MiB with 10 meetings, idle CPU under 0.5% of one core, the
// library open under 300 ms) are for the reader to compare; nothing is
// asserted.
//
// Every figure comes from outside the program: its CPU from /proc, its
// wake-ups from its own totals at both ends of the idle window (getrusage,
// which counts threads that ended too; a build with test hooks tells them on
// SIGUSR2), and the library's opening from the display: the control
// window's "Meetings" button is clicked through the X server's test
// extension (xdotool), and the time runs from the moment the X server hands
// the click out until it maps the library's window and until the program
// first draws into it (the DAMAGE extension reports every drawing).
//
// Run it inside the test environment, which gives it a display, a session bus
// with a keyring and a sound server:
//   tests/env/run-with-env build/release/bench/bench_app_startup [meetings] [idle seconds]
// A tray host (trayer) is started when one is installed; without one the
// program keeps its control window on screen instead, and the figure says so.
#include "SampleMeetings.h"
#include "cloud/library/LocalMeetingsStore.h"
#include "core/AppPaths.h"
#include "core/KeychainStore.h"
#include "core/UserDefaults.h"
#include "ui/components/SetupGate.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

using namespace murlane;

namespace {

constexpr double readyGoalMs = 700;
// At rest with a large library, and with a small one (the program's base).
constexpr double residentGoalMiB = 120;
constexpr double baseResidentGoalMiB = 90;
constexpr int baseMeetingCount = 10;
constexpr double idleCpuGoalPercent = 0.5;
constexpr int memorySettleSeconds = 10;
constexpr double libraryOpenGoalMs = 300;
const QByteArray controlWindowTitle = "Murlane";
const QByteArray libraryWindowTitle = "Murlane Meetings";

// Meetings as the store writes them: one JSON file per meeting, a full
// transcript and notes, a year and more of hourly calls.
bool writeMeetings(const QString& meetingsFolder, int count) {
    if (!QDir().mkpath(meetingsFolder))
        return false;
    const LocalMeetingsStore store(meetingsFolder);
    QRandomGenerator random(7);
    for (int index = 0; index < count; ++index) {
        const MeetingRecord record = bench::savedMeeting(random, index);
        try {
            store.write(record);
        } catch (const std::exception& error) {
            std::printf("%s\n", error.what());
            return false;
        }
    }
    return true;
}

void completeSetup(const QString& settingsFile) {
    UserDefaults defaults(settingsFile);
    defaults.setBool(onboardingCompletedKey, true);
    defaults.setBool(QStringLiteral("AssemblyAIKeyVerified"), true);
    defaults.setBool(QStringLiteral("OpenAIKeyVerified"), true);
    defaults.setBool(QStringLiteral("CallDetectionEnabled"), true);
    defaults.setString(QStringLiteral("StorageMode"), QStringLiteral("ownR2"));
    defaults.setString(QStringLiteral("R2AccountID"), QStringLiteral("0123456789abcdef0123456789abcdef"));
    defaults.setString(QStringLiteral("R2Bucket"), QStringLiteral("meetings"));
    KeychainStore secrets;
    secrets.write(QStringLiteral("bench-assemblyai-key"), SecretAccount::assemblyAIKey);
    secrets.write(QStringLiteral("bench-openai-key"), SecretAccount::openAIKey);
    secrets.write(QStringLiteral("bench-access-key"), SecretAccount::r2AccessKeyID);
    secrets.write(QStringLiteral("bench-secret-key"), SecretAccount::r2SecretAccessKey);
}

// The fields of a /proc stat line after the command name, which may itself
// hold spaces and parentheses.
QList<QByteArray> statFields(const QString& path, QByteArray* name = nullptr) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = file.readAll();
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return {};
    if (name)
        *name = line.mid(open + 1, close - open - 1);
    // Field 3 of proc(5) (the state) is the first one here.
    return line.mid(close + 2).split(' ');
}

// CPU time in clock ticks: user and system, with the children waited for.
qint64 processTicks(qint64 pid) {
    const QList<QByteArray> fields = statFields(QStringLiteral("/proc/%1/stat").arg(pid));
    if (fields.size() < 15)
        return 0;
    // utime, stime, cutime, cstime are fields 14 to 17 of proc(5).
    return fields[11].toLongLong() + fields[12].toLongLong() + fields[13].toLongLong() +
           fields[14].toLongLong();
}

QByteArray statusValue(const QString& path, const QByteArray& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed();
    }
    return {};
}

// The CPU a thread has had, in milliseconds, from the scheduler's own
// account (nanoseconds, where /proc's stat counts ticks of 10 ms).
double threadCpuMs(qint64 pid, qint64 tid) {
    QFile file(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().split(' ').value(0).toDouble() / 1e6;
}

// The same summed over the threads a process has now.
double processCpuMs(qint64 pid) {
    double sum = 0;
    for (const QString& tid :
         QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        sum += threadCpuMs(pid, tid.toLongLong());
    return sum;
}

// The X server that serves $DISPLAY, when it runs on this machine: the
// process whose command line names that display.
qint64 xServerPid() {
    const QByteArray display = qgetenv("DISPLAY");
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> words = cmdline.readAll().split('\0');
        if (!words.isEmpty() && (words.first().endsWith("Xvfb") || words.first().endsWith("Xorg")) &&
            words.contains(display))
            return pid;
    }
    return 0;
}

double residentMiB(qint64 pid) {
    return statusValue(QStringLiteral("/proc/%1/status").arg(pid), "VmRSS").split(' ').value(0).toDouble() /
           1024.0;
}

struct ThreadSample {
    QByteArray name;
    qint64 ticks = 0;
    qint64 switches = 0;
};

std::map<qint64, ThreadSample> threadSamples(qint64 pid) {
    std::map<qint64, ThreadSample> samples;
    const QString taskFolder = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(taskFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        ThreadSample sample;
        const QList<QByteArray> fields =
            statFields(taskFolder + u'/' + tid + QStringLiteral("/stat"), &sample.name);
        if (fields.size() < 13)
            continue;
        sample.ticks = fields[11].toLongLong() + fields[12].toLongLong();
        // Only the times it gave the processor up itself: a thread pre-empted
        // by other load did not wake.
        sample.switches =
            statusValue(taskFolder + u'/' + tid + QStringLiteral("/status"), "voluntary_ctxt_switches")
                .toLongLong();
        samples[tid.toLongLong()] = sample;
    }
    return samples;
}

// Every thread the program had while it was looked at, those that ended
// included: the kernel keeps a thread's counts only while it lives (the
// process's own status file gives its first thread's alone), so the threads
// are looked at often and an ended one keeps what it was last seen with.
class ThreadLog {
public:
    explicit ThreadLog(qint64 pid)
        : m_pid(pid) {}
    // Returns the number of this look.
    int look() {
        ++m_looks;
        for (const auto& [tid, sample] : threadSamples(m_pid))
            m_seen[tid] = {sample, m_looks};
        return m_looks;
    }
    // Each thread as last seen, with the number of the look that last saw it.
    const std::map<qint64, std::pair<ThreadSample, int>>& seen() const { return m_seen; }
    qint64 switches() const {
        qint64 sum = 0;
        for (const auto& [tid, sample] : m_seen)
            sum += sample.first.switches;
        return sum;
    }

private:
    qint64 m_pid;
    int m_looks = 0;
    std::map<qint64, std::pair<ThreadSample, int>> m_seen;
};

// Voluntary switches of this process's children that have been waited for.
qint64 childrenSwitches() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_nvcsw;
}

// The program's own totals of voluntary and involuntary switches, every
// thread's that ever lived included, as it tells them on SIGUSR2.
struct Usage {
    qint64 voluntary = 0;
    qint64 involuntary = 0;
};

// Reads the program's output until it has told its totals once more.
std::optional<Usage> askUsage(QProcess& program, QByteArray& output) {
    const QByteArray key = "usage: ";
    const qsizetype before = output.count(key);
    ::kill(pid_t(program.processId()), SIGUSR2);
    QElapsedTimer waiting;
    waiting.start();
    const auto told = [&] {
        return output.count(key) > before && output.indexOf('\n', output.lastIndexOf(key)) >= 0;
    };
    while (!told() && program.state() == QProcess::Running && waiting.elapsed() < 10000) {
        program.waitForReadyRead(20);
        output += program.readAll();
    }
    if (!told())
        return std::nullopt;
    const qsizetype at = output.lastIndexOf(key) + key.size();
    const QList<QByteArray> values = output.mid(at, output.indexOf('\n', at) - at).split(' ');
    if (values.size() != 2)
        return std::nullopt;
    return Usage{values[0].toLongLong(), values[1].toLongLong()};
}

// The display as another client sees it: which top-level windows the
// program maps, and when it draws into them.
class DisplayWatch {
public:
    DisplayWatch() {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (!damage || !damage->present)
            return;
        m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        free(xcb_damage_query_version_reply(
            m_connection,
            xcb_damage_query_version(m_connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            nullptr));
        const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &events);
        // Every window there is already, and every one made from now on, reports its drawing.
        if (auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                watch(children[i]);
            free(tree);
        }
        xcb_flush(m_connection);
        m_ready = true;
    }
    ~DisplayWatch() {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    bool ready() const { return m_ready; }

    // The mapped top-level window of that name, or none.
    xcb_window_t mappedWindow(const QByteArray& title) {
        xcb_window_t found = XCB_NONE;
        if (auto* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr)) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_NONE; ++i) {
                auto* attributes = xcb_get_window_attributes_reply(
                    m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                    name(children[i]) == title)
                    found = children[i];
                free(attributes);
            }
            free(tree);
        }
        return found;
    }

    // Where a top-level window is on screen.
    QRect geometry(xcb_window_t window) {
        auto* reply = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        const QRect rect = reply ? QRect(reply->x, reply->y, reply->width, reply->height) : QRect();
        free(reply);
        return rect;
    }

    // What happened after a click at `place` (the left button pressed and,
    // a moment later, released there, through the X server's test extension
    // as a mouse would): when the window named `title` was mapped and drawn
    // into, until no drawing has come for `quietMs` after the first (or
    // `timeoutMs` passed). Times are in milliseconds after the release went
    // to the server (a button reacts to it); the first drawing's is also
    // given by the X server's own clock, from the time it gave a property
    // change made right after the release.
    struct Opening {
        bool clicked = false;
        double mappedMs = -1;          // the X server mapped it
        double firstDrawMs = -1;       // the program drew into it after the map
        double firstDrawServerMs = -1; // the same by the server's clock
        double settledMs = -1;         // its last drawing before the quiet
        int drawings = 0;
    };
    Opening watchOpening(const QByteArray& title, const QPoint& place,
                         const std::function<void()>& onFirstDraw, int quietMs = 1000,
                         int timeoutMs = 20000) {
        Opening opening;
        xcb_window_t window = XCB_NONE;
        QElapsedTimer since;
        since.start();
        fakeInput(XCB_MOTION_NOTIFY, 0, place);
        fakeInput(XCB_BUTTON_PRESS, 1, place);
        xcb_flush(m_connection);
        usleep(50'000);
        fakeInput(XCB_BUTTON_RELEASE, 1, place);
        // The server's clock at the release: the time it stamps on a change of
        // a property of the root, which this client watches.
        const xcb_atom_t mark = atom("MURLANE_BENCH_MARK");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, mark, XCB_ATOM_CARDINAL, 32, 0,
                            nullptr);
        xcb_flush(m_connection);
        QElapsedTimer click;
        click.start();
        opening.clicked = !xcb_connection_has_error(m_connection);
        xcb_timestamp_t clickTime = 0;
        QElapsedTimer lastDrawing;
        while (since.elapsed() < timeoutMs) {
            if (opening.firstDrawMs >= 0 && lastDrawing.elapsed() >= quietMs)
                break;
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                if (xcb_connection_has_error(m_connection))
                    break;
                usleep(200);
                continue;
            }
            const double now = double(click.nsecsElapsed()) / 1e6;
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_PROPERTY_NOTIFY &&
                reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == mark) {
                clickTime = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
            } else if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (created->parent == m_root)
                    watch(created->window);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto* mapped = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (window == XCB_NONE && name(mapped->window) == title) {
                    window = mapped->window;
                    opening.mappedMs = now;
                }
            } else if (type == m_damageEvent) {
                const auto* damaged = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                if (window != XCB_NONE && damaged->drawable == window) {
                    if (opening.firstDrawMs < 0) {
                        opening.firstDrawMs = now;
                        opening.firstDrawServerMs = clickTime ? double(damaged->timestamp - clickTime) : -1;
                        onFirstDraw();
                    }
                    opening.settledMs = now;
                    ++opening.drawings;
                    lastDrawing.start();
                }
            }
            free(event);
        }
        return opening;
    }

    // Asks the window to close as a window manager does (WM_DELETE_WINDOW)
    // and waits until it is unmapped.
    bool close(xcb_window_t window, int timeoutMs = 10000) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom("WM_PROTOCOLS");
        message.data.data32[0] = atom("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(m_connection);
        QElapsedTimer waiting;
        waiting.start();
        while (waiting.elapsed() < timeoutMs) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                usleep(1000);
                continue;
            }
            const bool unmapped = (event->response_type & 0x7f) == XCB_UNMAP_NOTIFY &&
                                  reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == window;
            free(event);
            if (unmapped)
                return true;
        }
        return false;
    }

private:
    // XTEST's FakeInput, written out here: Debian packages no xcb binding of
    // the extension.
    void fakeInput(uint8_t type, uint8_t detail, const QPoint& at) {
        struct {
            uint8_t majorOpcode;
            uint8_t minorOpcode;
            uint16_t length;
            uint8_t type;
            uint8_t detail;
            uint8_t pad0[2];
            uint32_t time;
            xcb_window_t root;
            uint8_t pad1[8];
            int16_t rootX;
            int16_t rootY;
            uint8_t pad2[7];
            uint8_t deviceId;
        } request{};
        static_assert(sizeof(request) == 36);
        request.type = type;
        request.detail = detail;
        request.time = XCB_CURRENT_TIME;
        request.root = m_root;
        request.rootX = int16_t(at.x());
        request.rootY = int16_t(at.y());
        static xcb_extension_t xtest = {"XTEST", 0};
        static const xcb_protocol_request_t fakeInputRequest = {2, &xtest, 2, 1};
        iovec parts[4];
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof(request);
        parts[3].iov_base = nullptr;
        parts[3].iov_len = 0;
        xcb_send_request(m_connection, 0, parts + 2, &fakeInputRequest);
    }

    void watch(xcb_window_t window) {
        xcb_damage_create(m_connection, xcb_generate_id(m_connection), window,
                          XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(m_connection);
    }
    QByteArray name(xcb_window_t window) {
        for (const xcb_atom_t property : {atom("_NET_WM_NAME"), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
            auto* reply = xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                nullptr);
            QByteArray text;
            if (reply)
                text = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                                  xcb_get_property_value_length(reply));
            free(reply);
            if (!text.isEmpty())
                return text;
        }
        return {};
    }
    xcb_atom_t atom(const char* atomName) {
        auto* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(atomName)), atomName), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        free(reply);
        return value;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    uint8_t m_damageEvent = 0;
    bool m_ready = false;
};

QString loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    // The bench's own connection to the display only asks whether a tray host
    // is there.
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int meetingCount = arguments.size() > 1 ? arguments.at(1).toInt() : 10'000;
    const int idleSeconds = arguments.size() > 2 ? arguments.at(2).toInt() : 60;
    const QString program = qEnvironmentVariable("MURLANE_PROGRAM", QStringLiteral(MURLANE_PROGRAM));

    // A fresh home for the program: its settings, data and caches.
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config"));
    const QString data = home.filePath(QStringLiteral("data"));
    const QString cache = home.filePath(QStringLiteral("cache"));
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    qputenv("XDG_CACHE_HOME", cache.toLocal8Bit());
    const QString support = AppPaths::supportFolder();
    QElapsedTimer writing;
    writing.start();
    if (!writeMeetings(support + QStringLiteral("/Meetings"), meetingCount)) {
        std::printf("could not write the meetings under %s\n", qPrintable(support));
        return 1;
    }
    std::printf("data folder: %d meetings written in %.1f s\n", meetingCount,
                double(writing.elapsed()) / 1000);
    completeSetup(UserDefaults::standardFilePath());

    QProcess trayHost;
    if (!QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty()) {
        trayHost.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                                  QStringLiteral("--align"), QStringLiteral("right")});
        trayHost.waitForStarted(10000);
        QElapsedTimer waiting;
        waiting.start();
        while (!QSystemTrayIcon::isSystemTrayAvailable() && waiting.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const bool trayHosted = QSystemTrayIcon::isSystemTrayAvailable();
    std::printf("tray host: %s\n",
                trayHosted ? "trayer" : "none (the control window stays on screen instead)");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program picks its own scene graph (and probes OpenGL for it) as on
    // a user's machine; that choice is part of what start-up costs.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("murlane.app.startup=true\nmurlane.ui.scenegraph=true"));
    // A build with test hooks asks only loopback, where nothing listens: the
    // launch update check fails at once and no request leaves the machine.
    environment.insert(QStringLiteral("MURLANE_TEST_UPDATE_FEED_URL"),
                       QStringLiteral("https://127.0.0.1:9/feed"));
    environment.insert(QStringLiteral("MURLANE_TEST_RELEASE_API_URL"),
                       QStringLiteral("https://127.0.0.1:9/latest"));
    environment.insert(QStringLiteral("MURLANE_TEST_ASSEMBLYAI_URL"), QStringLiteral("https://127.0.0.1:9/"));
    environment.insert(QStringLiteral("MURLANE_TEST_OPENAI_URL"), QStringLiteral("https://127.0.0.1:9/"));
    environment.insert(QStringLiteral("MURLANE_TEST_R2_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));
    // It tells its own switch totals when asked (see askUsage()).
    environment.insert(QStringLiteral("MURLANE_TEST_USAGE_SIGNAL"), QStringLiteral("1"));

    const qint64 switchesBeforeLaunch = childrenSwitches();
    QProcess murlane;
    murlane.setProcessEnvironment(environment);
    murlane.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QElapsedTimer launch;
    launch.start();
    murlane.start(program, {});
    if (!murlane.waitForStarted(10000)) {
        std::printf("%s did not start: %s\n", qPrintable(program), qPrintable(murlane.errorString()));
        return 1;
    }
    const qint64 pid = murlane.processId();
    ThreadLog threadLog(pid);
    const QRegularExpression readyLine(QStringLiteral("ready after (\\d+) ms"));
    QRegularExpressionMatch ready;
    double launchToReadyMs = 0;
    while (!ready.hasMatch() && murlane.state() == QProcess::Running && launch.elapsed() < 60000) {
        murlane.waitForReadyRead(20);
        threadLog.look();
        output += murlane.readAll();
        ready = readyLine.match(QString::fromLocal8Bit(output));
        launchToReadyMs = double(launch.nsecsElapsed()) / 1e6;
    }
    if (!ready.hasMatch()) {
        std::printf("the program never said it was ready; its output:\n%s\n", output.constData());
        return 1;
    }
    const double readyMs = ready.captured(1).toDouble();
    const QRegularExpression drawsLine(QStringLiteral("Windows draw with ([^\n]*)"));
    const QRegularExpressionMatch draws = drawsLine.match(QString::fromLocal8Bit(output));
    std::printf("windows draw with: %s\n", draws.hasMatch() ? qPrintable(draws.captured(1)) : "(not logged)");
    std::printf("load average at start: %s\n", qPrintable(loadAverage()));
    std::printf("ready: %.0f ms from main() by its own log, %.0f ms from launch (goal under %.0f ms: %s) "
                "[load %s]\n",
                readyMs, launchToReadyMs, readyGoalMs, verdict(launchToReadyMs < readyGoalMs),
                qPrintable(loadAverage()));

    // Idle: the bench sleeps in waits of its own and only reads /proc.
    const auto idle = [&murlane, &output, &threadLog](int seconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < seconds * 1000 && murlane.state() == QProcess::Running) {
            murlane.waitForReadyRead(100);
            threadLog.look();
            output += murlane.readAll();
        }
    };
    idle(memorySettleSeconds);
    const double resident = residentMiB(pid);
    const double residentGoal = meetingCount <= baseMeetingCount ? baseResidentGoalMiB : residentGoalMiB;
    std::printf("resident after %d s idle: %.1f MiB (goal under %.0f MiB: %s) [load %s]\n",
                memorySettleSeconds, resident, residentGoal, verdict(resident < residentGoal),
                qPrintable(loadAverage()));

    const int windowLook = threadLog.look();
    std::map<qint64, ThreadSample> before;
    for (const auto& [tid, seen] : threadLog.seen()) {
        if (seen.second == windowLook)
            before[tid] = seen.first;
    }
    // Marks on standard output, printed as they happen, for a reading from
    // outside (of /proc, of the program's threads) to take its samples at.
    std::printf("@ idle window begins, program %lld\n", static_cast<long long>(pid));
    std::fflush(stdout);
    const qint64 ticksBefore = processTicks(pid);
    const std::optional<Usage> usageBefore = askUsage(murlane, output);
    QElapsedTimer window;
    window.start();
    idle(idleSeconds);
    const std::optional<Usage> usageAfter = askUsage(murlane, output);
    const qint64 ticksAfter = processTicks(pid);
    std::printf("@ idle window ends\n");
    std::fflush(stdout);
    const double wallSeconds = double(window.nsecsElapsed()) / 1e9;
    const int endLook = threadLog.look();
    if (murlane.state() != QProcess::Running) {
        std::printf("the program ended while idle; its output:\n%s\n", output.constData());
        return 1;
    }
    const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
    const double cpuPercent = double(ticksAfter - ticksBefore) / ticksPerSecond / wallSeconds * 100;
    std::printf("idle CPU over %.0f s: %.2f%% of one core (goal under %.1f%%: %s) [load %s]\n", wallSeconds,
                cpuPercent, idleCpuGoalPercent, verdict(cpuPercent < idleCpuGoalPercent),
                qPrintable(loadAverage()));
    // The window's wake-ups by the program's own totals: the handler of the
    // first ask itself puts one thread back to sleep once, inside the window.
    if (usageBefore && usageAfter) {
        const qint64 voluntary = usageAfter->voluntary - usageBefore->voluntary - 1;
        std::printf("wake-ups over the %.0f s by the program's own totals (every thread's, ended ones too): "
                    "%.2f voluntary a second (%lld in all), %.2f involuntary a second [load %s]\n",
                    wallSeconds, double(voluntary) / wallSeconds, static_cast<long long>(voluntary),
                    double(usageAfter->involuntary - usageBefore->involuntary) / wallSeconds,
                    qPrintable(loadAverage()));
    } else {
        std::printf("wake-ups: the program did not tell its totals (a build without test hooks?)\n");
    }

    // Where the idle time went: each thread's CPU and wake-ups over the
    // window, as /proc showed them every 100 ms; a thread that ended between
    // two looks is missing what it did after the last one, which the totals
    // above hold.
    struct ThreadFigure {
        QByteArray name;
        double cpuMs;
        double wakeupsPerSecond;
    };
    std::vector<ThreadFigure> threads;
    double wakeups = 0;
    int ended = 0;
    for (const auto& [tid, seen] : threadLog.seen()) {
        const auto& [sample, lastLook] = seen;
        // Gone before the window began.
        if (lastLook < windowLook)
            continue;
        if (lastLook < endLook)
            ++ended;
        const auto earlier = before.find(tid);
        const ThreadSample start = earlier == before.end() ? ThreadSample{} : earlier->second;
        const double perSecond = double(sample.switches - start.switches) / wallSeconds;
        wakeups += perSecond;
        threads.push_back(
            {sample.name, double(sample.ticks - start.ticks) / ticksPerSecond * 1000, perSecond});
    }
    std::sort(threads.begin(), threads.end(), [](const ThreadFigure& a, const ThreadFigure& b) {
        return a.wakeupsPerSecond != b.wakeupsPerSecond ? a.wakeupsPerSecond > b.wakeupsPerSecond
                                                        : a.cpuMs > b.cpuMs;
    });
    std::printf("threads: %zu (%d of them ended in the window), %.2f voluntary wake-ups/s seen in /proc; the "
                "busiest:\n",
                threads.size(), ended, wakeups);
    for (std::size_t index = 0; index < std::min<std::size_t>(threads.size(), 6); ++index)
        std::printf("  %-16s %7.1f ms CPU, %6.2f wake-ups/s\n", threads[index].name.constData(),
                    threads[index].cpuMs, threads[index].wakeupsPerSecond);
    std::printf("load average at end of the idle window: %s\n", qPrintable(loadAverage()));

    // The library, opened as a user opens it: the idle panel's "Meetings"
    // button, which spans the control window's width 56 pixels above its
    // bottom edge. The first open makes the window and its view; the second
    // shows them again.
    DisplayWatch display;
    const xcb_window_t controlWindow = display.ready() ? display.mappedWindow(controlWindowTitle) : XCB_NONE;
    if (!display.ready() || controlWindow == XCB_NONE) {
        std::printf("library: %s\n", !display.ready() ? "the display has no DAMAGE extension"
                                                      : "no control window on screen to open it from");
    } else {
        const QRect control = display.geometry(controlWindow);
        const QPoint meetings(control.center().x(), control.bottom() - 56);
        const qint64 xServer = xServerPid();
        for (const char* which : {"first", "second"}) {
            // What the program (its GUI thread, and all its threads) and the
            // X server spent from the click to the first frame, and to the
            // end of the drawing that followed.
            struct Cpu {
                double gui = 0;
                double all = 0;
                double server = 0;
            };
            const auto cpuNow = [pid, xServer] {
                return Cpu{threadCpuMs(pid, pid), processCpuMs(pid),
                           xServer ? threadCpuMs(xServer, xServer) : 0};
            };
            const Cpu atClick = cpuNow();
            Cpu atFirstDraw;
            const DisplayWatch::Opening opening =
                display.watchOpening(libraryWindowTitle, meetings, [&] { atFirstDraw = cpuNow(); });
            const Cpu settled = cpuNow();
            output += murlane.readAll();
            if (opening.firstDrawMs < 0) {
                std::printf("library, %s open: %s within 20 s\n", which,
                            !opening.clicked       ? "no click seen"
                            : opening.mappedMs < 0 ? "no window mapped"
                                                   : "no drawing");
                break;
            }
            std::printf(
                "library, %s open: click to window mapped %.1f ms, to its first frame drawn %.1f ms (%.0f "
                "ms by the X server's clock; goal under %.0f ms: %s), to the last drawing before 1 s "
                "without one %.1f ms (%d drawings) [load %s]\n",
                which, opening.mappedMs, opening.firstDrawMs, opening.firstDrawServerMs, libraryOpenGoalMs,
                verdict(opening.firstDrawMs < libraryOpenGoalMs), opening.settledMs, opening.drawings,
                qPrintable(loadAverage()));
            std::printf(
                "  CPU to the first frame: the program's GUI thread %.1f ms, all its threads %.1f ms, the X "
                "server %s; to the end of the drawing: %.1f / %.1f / %s ms\n",
                atFirstDraw.gui - atClick.gui, atFirstDraw.all - atClick.all,
                xServer ? qPrintable(QString::number(atFirstDraw.server - atClick.server, 'f', 1))
                        : "(not found)",
                settled.gui - atClick.gui, settled.all - atClick.all,
                xServer ? qPrintable(QString::number(settled.server - atClick.server, 'f', 1)) : "-");
            const xcb_window_t library = display.mappedWindow(libraryWindowTitle);
            if (library == XCB_NONE || !display.close(library)) {
                std::printf("library: could not close it\n");
                break;
            }
            // The close's own work (the player and caches let go) ends first.
            idle(2);
        }
    }

    // The check on the looking: the kernel's own count for the whole process
    // over its life, every thread's included, once it has been waited for.
    // It is the larger by what the program's shutdown adds.
    const std::optional<Usage> usageLast = askUsage(murlane, output);
    threadLog.look();
    const qint64 seenOverLife = threadLog.switches();
    murlane.terminate();
    if (!murlane.waitForFinished(30000)) {
        murlane.kill();
        murlane.waitForFinished(30000);
    }
    std::printf(
        "voluntary wake-ups over the program's life: %lld by its own totals before the stop, %lld seen in "
        "/proc until then, %lld by the kernel's count at its exit (the stop's own included)\n",
        static_cast<long long>(usageLast ? usageLast->voluntary : -1), static_cast<long long>(seenOverLife),
        static_cast<long long>(childrenSwitches() - switchesBeforeLaunch));
    if (trayHost.state() != QProcess::NotRunning) {
        trayHost.terminate();
        trayHost.waitForFinished(5000);
    }
    return 0;
}
