#include "GnomeDesktop.h"

#include "AccessibleTree.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace {

const QString remoteDesktopService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString remoteDesktopSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
constexpr uint escapeKeysym = 0xff1b;
constexpr int leftButton = 0x110; // BTN_LEFT of the kernel's input codes
// Far enough to reach the top-left corner from anywhere on any monitor.
constexpr double toCorner = -100000;

// Tries `attempt` until it answers "" (done), the limit passes or the
// caller stops waiting; then its last answer.
QString retry(std::chrono::milliseconds limit, const std::function<bool()>& stillWaiting,
              const std::function<QString()>& attempt) {
    const QDeadlineTimer deadline(limit);
    QString outcome = attempt();
    while (!outcome.isEmpty() && !deadline.hasExpired() && (!stillWaiting || stillWaiting())) {
        QThread::msleep(200);
        outcome = attempt();
    }
    return outcome;
}

} // namespace

GnomeDesktop::GnomeDesktop() = default;

GnomeDesktop::~GnomeDesktop() {
    if (!m_session.isEmpty())
        callSession(QStringLiteral("Stop"), {});
}

QString GnomeDesktop::waylandDisplay() {
    return qEnvironmentVariable("MURLANE_GNOME_WAYLAND_DISPLAY");
}

QString GnomeDesktop::callSession(const QString& method, const QVariantList& arguments) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(remoteDesktopService, m_session, remoteDesktopSession, method);
    message.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // The desktop ends our session with every other remote access when
        // its "Stop Screen Sharing" is pressed; the next call makes a new one.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
            m_session.clear();
        return QStringLiteral("%1 refused: %2").arg(method, reply.errorMessage());
    }
    return {};
}

QString GnomeDesktop::takeControls() {
    if (!m_session.isEmpty())
        return {};
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(remoteDesktopService,
                                       QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                       remoteDesktopService, QStringLiteral("CreateSession")),
        QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return QStringLiteral("no remote-desktop session: ") + reply.errorMessage();
    m_session = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    const QString started = callSession(QStringLiteral("Start"), {});
    if (!started.isEmpty())
        m_session.clear();
    return started;
}

QString GnomeDesktop::leaveOverview(std::chrono::milliseconds limit) {
    if (const QString failure = takeControls(); !failure.isEmpty())
        return failure;
    // The shell says whether its overview is up but takes no order to close
    // it; Escape does, once the overview is there to take the key.
    return retry(limit, {}, [&]() -> QString {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        message.setArguments({QStringLiteral("org.gnome.Shell"), QStringLiteral("OverviewActive")});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return QStringLiteral("the shell does not say whether its overview is up: ") +
                   reply.errorMessage();
        if (!reply.arguments().constFirst().value<QDBusVariant>().variant().toBool())
            return {};
        QString failure = callSession(QStringLiteral("NotifyKeyboardKeysym"), {escapeKeysym, true});
        if (failure.isEmpty())
            failure = callSession(QStringLiteral("NotifyKeyboardKeysym"), {escapeKeysym, false});
        return failure.isEmpty() ? QStringLiteral("the overview stays up") : failure;
    });
}

QString GnomeDesktop::placePointer(QPoint place) {
    QString failure = takeControls();
    if (failure.isEmpty())
        failure = callSession(QStringLiteral("NotifyPointerMotionRelative"), {toCorner, toCorner});
    if (failure.isEmpty())
        failure = callSession(QStringLiteral("NotifyPointerMotionRelative"),
                              {double(place.x()), double(place.y())});
    return failure;
}

QString GnomeDesktop::click(QPoint place) {
    QString failure = placePointer(place);
    if (failure.isEmpty())
        failure = callSession(QStringLiteral("NotifyPointerButton"), {leftButton, true});
    // A press that stopped remote access (ours with it) has done its work;
    // the release then has no session to go to.
    if (failure.isEmpty() && !m_session.isEmpty())
        callSession(QStringLiteral("NotifyPointerButton"), {leftButton, false});
    return failure;
}

QString GnomeDesktop::answerShareDialog(Answer answer, std::chrono::milliseconds limit,
                                        const std::function<bool()>& stillWaiting) {
    AccessibleTree tree;
    if (!tree.connect())
        return tree.errorText();
    const QString pressed = answer == Answer::cancel ? QStringLiteral("Cancel") : QStringLiteral("Share");
    return retry(limit, stillWaiting, [&]() -> QString {
        // Read afresh each time: the dialog builds itself in steps.
        std::optional<AccessibleTree::Node> dialog;
        std::optional<AccessibleTree::Node> button;
        for (const AccessibleTree::Node& window :
             tree.applicationWindows(QStringLiteral("xdg-desktop-portal-gnome"))) {
            // GTK names a button "_Share Share"; its label says "Share".
            button = AccessibleTree::findButton(window, pressed);
            if (button) {
                dialog = window;
                break;
            }
        }
        if (!dialog)
            return QStringLiteral("no screen-sharing dialog with a \"%1\" button").arg(pressed);
        if (answer != Answer::cancel) {
            // The monitor rows offer no action of their own: the list selects them.
            const std::optional<AccessibleTree::Node> monitors = AccessibleTree::findWhere(
                *dialog, [](const AccessibleTree::Node& node) { return node.role == QLatin1String("list"); });
            if (!monitors || !tree.selectChild(*monitors, 0))
                return QStringLiteral("the dialog's monitor list could not be selected from");
            if (answer == Answer::shareAndRemember) {
                const std::optional<AccessibleTree::Node> remember =
                    AccessibleTree::findWhere(*dialog, [](const AccessibleTree::Node& node) {
                        return node.name == QLatin1String("Remember this selection");
                    });
                if (!remember)
                    return QStringLiteral("no \"Remember this selection\" in the dialog");
                if (!tree.hasState(*remember, AccessibleTree::State::checked) && !tree.doAction(*remember))
                    return QStringLiteral("\"Remember this selection\" could not be ticked");
            }
            // "Share" turns sensitive once a monitor is selected.
            if (!tree.hasState(*button, AccessibleTree::State::sensitive))
                return QStringLiteral("\"Share\" is not sensitive");
        }
        if (!tree.doAction(*button, QStringLiteral("click")) && !tree.doAction(*button))
            return QStringLiteral("\"%1\" could not be pressed").arg(pressed);
        return {};
    });
}

QString GnomeDesktop::stopSharingFromTopBar(std::chrono::milliseconds limit) {
    AccessibleTree tree;
    if (!tree.connect())
        return tree.errorText();
    const auto findStop = [&]() -> std::optional<AccessibleTree::Node> {
        for (const AccessibleTree::Node& window : tree.applicationWindows(QStringLiteral("gnome-shell"))) {
            if (std::optional<AccessibleTree::Node> button =
                    AccessibleTree::findButton(window, QStringLiteral("Stop Screen Sharing")))
                return button;
        }
        return std::nullopt;
    };
    bool clicked = false;
    return retry(limit, {}, [&]() -> QString {
        // Once pressed, the indicator goes with the sharing it showed.
        std::optional<AccessibleTree::Node> button = findStop();
        if (!button && clicked)
            return {};
        // The overview, which may come up when a window goes, hides the
        // indicator.
        if (const QString failure = leaveOverview(std::chrono::seconds(10)); !failure.isEmpty())
            return failure;
        if (!button)
            button = findStop();
        if (!button)
            return QStringLiteral("no \"Stop Screen Sharing\" in the top bar");
        const QRect place = tree.extents(*button);
        if (place.isEmpty())
            return QStringLiteral("\"Stop Screen Sharing\" is not on screen");
        // A busy shell may take the press before it has seen the pointer
        // arrive; then the indicator stays, and the next attempt presses
        // again.
        if (const QString failure = click(place.center()); !failure.isEmpty())
            return failure;
        clicked = true;
        return QStringLiteral("the sharing indicator is still there after the press");
    });
}
