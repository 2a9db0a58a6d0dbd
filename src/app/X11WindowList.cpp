#include "app/X11WindowList.h"

#include "app/XcbReply.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace murlane {

namespace {

// Call detection's own category: why a list held no window shows beside the
// checks that read it.
Q_LOGGING_CATEGORY(lcDetection, "murlane.app.detection")

using xcb::internAtom;
using xcb::own;
using xcb::Reply;

struct Atoms {
    xcb_atom_t supportingWmCheck;
    xcb_atom_t clientListStacking;
    xcb_atom_t netWmName;
    xcb_atom_t utf8String;
    xcb_atom_t netWmPid;
    xcb_atom_t netWmState;
    xcb_atom_t netWmStateHidden;
};

QByteArray propertyBytes(xcb_get_property_reply_t* reply) {
    if (!reply || reply->type == XCB_ATOM_NONE)
        return {};
    const int length = xcb_get_property_value_length(reply);
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), length);
}

std::vector<xcb_window_t> windowList(xcb_get_property_reply_t* reply) {
    std::vector<xcb_window_t> windows;
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32)
        return windows;
    const auto* values = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    windows.assign(values, values + xcb_get_property_value_length(reply) / 4);
    return windows;
}

std::vector<xcb_window_t> children(xcb_connection_t* connection, xcb_window_t window) {
    const auto tree = own(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* list = xcb_query_tree_children(tree.get());
    return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(tree.get()));
}

// A program's own window carries its class or its process id; frames, menus and
// other helper windows carry neither.
bool isClientWindow(xcb_connection_t* connection, xcb_atom_t pidAtom, xcb_window_t window) {
    const xcb_get_property_cookie_t wmClass =
        xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 0);
    const xcb_get_property_cookie_t pid =
        xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 0);
    const auto classReply = own(xcb_get_property_reply(connection, wmClass, nullptr));
    const auto pidReply = own(xcb_get_property_reply(connection, pid, nullptr));
    return (classReply && classReply->type != XCB_ATOM_NONE) || (pidReply && pidReply->type != XCB_ATOM_NONE);
}

// Without a window manager the top-level windows are the root's children,
// bottom first. A window manager that reparents without announcing its client
// list puts each program's window one level further down, inside its frame.
std::vector<xcb_window_t> treeWindows(xcb_connection_t* connection, xcb_atom_t pidAtom, xcb_window_t root) {
    std::vector<xcb_window_t> windows;
    for (const xcb_window_t child : children(connection, root)) {
        if (isClientWindow(connection, pidAtom, child)) {
            windows.push_back(child);
            continue;
        }
        for (const xcb_window_t client : children(connection, child)) {
            if (isClientWindow(connection, pidAtom, client)) {
                windows.push_back(client);
                break;
            }
        }
    }
    return windows;
}

// The window a property names, when it names one.
std::optional<xcb_window_t> windowProperty(xcb_connection_t* connection, xcb_window_t window,
                                           xcb_atom_t property) {
    const auto reply = own(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// A window manager that runs says so on the root: _NET_SUPPORTING_WM_CHECK
// names a window of its own, which names itself the same way. The lists a
// window manager keeps on the root stay there after it ends, naming windows
// long gone; without one that answers, they are not read.
bool windowManagerRunning(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t check) {
    const std::optional<xcb_window_t> window = windowProperty(connection, root, check);
    return window && windowProperty(connection, *window, check) == window;
}

QString processName(qint64 pid) {
    if (pid <= 0)
        return {};
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

// What one window's requests ask; all of them go out before any reply is read,
// so the whole list costs one round trip.
struct Pending {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t netName;
    xcb_get_property_cookie_t name;
    xcb_get_property_cookie_t wmClass;
    xcb_get_property_cookie_t pid;
    xcb_get_property_cookie_t state;
};

// Why the windows listed were left out, for the log.
struct LeftOut {
    int gone = 0;      // destroyed since it was listed
    int unmapped = 0;  // not viewable
    int bypassing = 0; // override-redirect: menus, tooltips, drag images
    int hidden = 0;    // minimised
};

ScreenWindow readWindow(xcb_connection_t* connection, const Atoms& atoms, const Pending& pending,
                        LeftOut& leftOut) {
    ScreenWindow window;
    window.id = pending.window;

    const auto attributes = own(xcb_get_window_attributes_reply(connection, pending.attributes, nullptr));
    // Menus, tooltips and drag images bypass the window manager; they are never a program's window.
    window.onScreen =
        attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect;
    if (!attributes)
        ++leftOut.gone;
    else if (attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        ++leftOut.unmapped;
    else if (attributes->override_redirect)
        ++leftOut.bypassing;

    const auto netName = own(xcb_get_property_reply(connection, pending.netName, nullptr));
    const auto name = own(xcb_get_property_reply(connection, pending.name, nullptr));
    if (netName && netName->type == atoms.utf8String)
        window.title = QString::fromUtf8(propertyBytes(netName.get()));
    else if (name && name->type == atoms.utf8String)
        window.title = QString::fromUtf8(propertyBytes(name.get()));
    else if (name && name->type != XCB_ATOM_NONE)
        // STRING is Latin-1; compound text holds Latin-1 for the characters it shares with it.
        window.title = QString::fromLatin1(propertyBytes(name.get()));

    const auto wmClass = own(xcb_get_property_reply(connection, pending.wmClass, nullptr));
    const QList<QByteArray> classParts = propertyBytes(wmClass.get()).split('\0');
    if (!classParts.isEmpty())
        window.instanceName = QString::fromLocal8Bit(classParts.value(0));
    window.className = QString::fromLocal8Bit(classParts.value(1));

    const auto pid = own(xcb_get_property_reply(connection, pending.pid, nullptr));
    if (pid && pid->type == XCB_ATOM_CARDINAL && pid->format == 32 &&
        xcb_get_property_value_length(pid.get()) >= 4)
        window.pid = *static_cast<const quint32*>(xcb_get_property_value(pid.get()));
    window.processName = processName(window.pid);

    const auto state = own(xcb_get_property_reply(connection, pending.state, nullptr));
    if (state && state->type == XCB_ATOM_ATOM && state->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
        const int count = xcb_get_property_value_length(state.get()) / 4;
        for (int i = 0; i < count; ++i) {
            if (values[i] == atoms.netWmStateHidden && window.onScreen) {
                window.onScreen = false;
                ++leftOut.hidden;
            }
        }
    }
    return window;
}

// The listing has a thread of its own: on Qt's shared pool it would wait
// behind whatever long work holds the pool's few threads, and a call on
// screen would go unnoticed meanwhile. The application owns it, and its end
// waits for a listing under way as it does for the shared pool.
QThreadPool* listingThread() {
    static QPointer<QThreadPool> pool;
    if (!pool) {
        pool = new QThreadPool(QCoreApplication::instance());
        pool->setMaxThreadCount(1);
    }
    return pool;
}

// Between listings the connection stays open, and the server tells it of
// every change a new listing could see: windows made, destroyed, mapped,
// unmapped or moved on the root, the root's lists, and each listed window's
// properties (title, class, state) and its own map state. A listing with no
// such news since the last one answers the last list without asking the
// server anything, so a desktop at rest costs a check no round trip at all.
struct Session {
    QByteArray displayName;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection{nullptr, &xcb_disconnect};
    xcb_window_t root = XCB_WINDOW_NONE;
    Atoms atoms{};
    std::optional<QList<ScreenWindow>> last;
    bool changed = true;

    bool open(const QByteArray& name) {
        connection.reset();
        last.reset();
        changed = true;
        displayName = name;
        int screenNumber = 0;
        connection.reset(xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber));
        xcb_connection_t* c = connection.get();
        if (xcb_connection_has_error(c)) {
            connection.reset();
            return false;
        }
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
        if (!screens.rem) {
            connection.reset();
            return false;
        }
        root = screens.data->root;
        atoms = Atoms{internAtom(c, "_NET_SUPPORTING_WM_CHECK"),
                      internAtom(c, "_NET_CLIENT_LIST_STACKING"),
                      internAtom(c, "_NET_WM_NAME"),
                      internAtom(c, "UTF8_STRING"),
                      internAtom(c, "_NET_WM_PID"),
                      internAtom(c, "_NET_WM_STATE"),
                      internAtom(c, "_NET_WM_STATE_HIDDEN")};
        watch(root, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
        return true;
    }

    // Asks the server for news of a window. Sent before the window is read,
    // so that any change after the reading is announced.
    void watch(xcb_window_t window, uint32_t mask) {
        xcb_change_window_attributes(connection.get(), window, XCB_CW_EVENT_MASK, &mask);
    }

    // Takes in what the server announced since the last listing, without
    // waiting: an event, or the error of a window gone before it was watched.
    void takeNews() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) {
            std::free(event);
            changed = true;
        }
    }

    std::optional<QList<ScreenWindow>> list();
};

std::optional<QList<ScreenWindow>> Session::list() {
    xcb_connection_t* c = connection.get();
    constexpr uint32_t topLevelNews =
        XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    constexpr uint32_t windowNews = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

    std::vector<xcb_window_t> windows;
    if (windowManagerRunning(c, root, atoms.supportingWmCheck)) {
        const auto stacking = own(xcb_get_property_reply(
            c, xcb_get_property(c, 0, root, atoms.clientListStacking, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr));
        windows = windowList(stacking.get());
    }
    const bool managed = !windows.empty();
    if (!managed) {
        // The frames too: a program's window that appears inside one is
        // announced by its frame.
        for (const xcb_window_t top : children(c, root))
            watch(top, topLevelNews);
        windows = treeWindows(c, atoms.netWmPid, root);
    }

    constexpr uint32_t titleLongs = 1024; // 4 KiB of title is more than any window shows
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    for (const xcb_window_t window : windows) {
        watch(window, windowNews);
        pending.push_back(Pending{
            window,
            xcb_get_window_attributes(c, window),
            xcb_get_property(c, 0, window, atoms.netWmName, atoms.utf8String, 0, titleLongs),
            xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, titleLongs),
            xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            xcb_get_property(c, 0, window, atoms.netWmPid, XCB_ATOM_CARDINAL, 0, 1),
            xcb_get_property(c, 0, window, atoms.netWmState, XCB_ATOM_ATOM, 0, 64),
        });
    }

    // Both sources list the bottom window first; callers want the front one first.
    QList<ScreenWindow> result;
    LeftOut leftOut;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        ScreenWindow window = readWindow(c, atoms, *it, leftOut);
        if (window.onScreen)
            result.append(std::move(window));
    }
    if (result.isEmpty())
        qCDebug(lcDetection).nospace()
            << "No window on screen: " << (managed ? "the window manager's client list" : "the root")
            << " named " << windows.size() << " program windows, " << leftOut.gone << " gone, "
            << leftOut.unmapped << " unmapped, " << leftOut.bypassing << " bypassing the window manager, "
            << leftOut.hidden << " minimised";
    return result;
}

// Listings run one at a time on the listing thread; a direct call from
// another thread waits its turn.
std::mutex sessionLock;

Session& session() {
    static Session shared;
    return shared;
}

} // namespace

std::optional<QList<ScreenWindow>> X11WindowList::listWindows(const QByteArray& displayName) {
    const std::lock_guard lock(sessionLock);
    Session& s = session();
    if (!s.connection || xcb_connection_has_error(s.connection.get()) || s.displayName != displayName) {
        if (!s.open(displayName))
            return std::nullopt;
    }
    s.takeNews();
    if (xcb_connection_has_error(s.connection.get())) {
        s.connection.reset();
        return std::nullopt;
    }
    if (!s.changed)
        return s.last;
    s.changed = false;
    s.last = s.list();
    if (xcb_connection_has_error(s.connection.get())) {
        s.connection.reset();
        return std::nullopt;
    }
    return s.last;
}

WindowLister X11WindowList::lister(QByteArray displayName) {
    return [displayName]() -> QCoro::Task<std::optional<QList<ScreenWindow>>> {
        QFuture<std::optional<QList<ScreenWindow>>> listing =
            QtConcurrent::run(listingThread(), [displayName] { return listWindows(displayName); });
        std::optional<QList<ScreenWindow>> windows = co_await listing;
        co_return windows;
    };
}

} // namespace murlane
