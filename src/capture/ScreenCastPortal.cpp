/*
 * Talks to the desktop's screen-sharing portal over the session bus to get a monitor shared. The
 * three handshake methods go through one helper, which subscribes to a request object's signal,
 * sends the call and spins a local event loop until the answer or a timeout; property reads and
 * the descriptor request are plain blocking calls. The session path from the first step is kept in
 * the object, and the later steps, the PipeWire request and closing depend on it. Restore tokens
 * are read before sources are selected and rewritten after the user answers.
 */
#include "capture/ScreenCastPortal.h"

#include "capture/CaptureDeviceError.h"
#include "capture/CaptureLogging.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <QRandomGenerator>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace murlane {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenCastInterface = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The portal's answers: 0 done, 1 the user cancelled, 2 anything else.
constexpr unsigned responseSuccess = 0;
constexpr unsigned responseCancelled = 1;

// Source and cursor values are bits: the portal advertises a mask that is tested with `&`, and one
// bit is sent back as the choice.
constexpr unsigned sourceMonitor = 1;
constexpr unsigned cursorHidden = 1;
constexpr unsigned cursorEmbedded = 2;
constexpr unsigned persistUntilRevoked = 2;

QString portalText(const char* text) {
    return QCoreApplication::translate("ScreenCastPortal", text);
}

CaptureDeviceError noPortal() {
    return CaptureDeviceError(
        CaptureDeviceError::Kind::noSession,
        portalText("This desktop offers no screen-sharing portal (xdg-desktop-portal with a "
                   "backend for your desktop), so the screen cannot be recorded."));
}

// Waits for the Response signal of one request object.
class PortalResponse : public QObject {
    Q_OBJECT

public:
    // Starts as "anything else", so a response nobody filled in cannot pass for success.
    unsigned code = 2;
    QVariantMap results;
    bool answered = false;

public Q_SLOTS:
    // The signal comes last, so a loop woken by it finds the code and results already stored.
    void onResponse(uint response, const QVariantMap& values) {
        code = response;
        results = values;
        answered = true;
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();
};

// Decimal digits after a plain word keep the token valid as an element of a D-Bus object path. It
// names both requests and the session.
QString uniqueToken() {
    return QStringLiteral("murlane%1").arg(QRandomGenerator::global()->generate());
}

// The portal names a request's object after our bus name and the token we
// chose, so we can listen for its answer before we ask.
QString requestPath(const QDBusConnection& bus, const QString& token) {
    // Object paths allow no colon or dot. A bus name ":1.42" becomes "1_42", so with token
    // "murlane7" the path ends in "request/1_42/murlane7".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// Calls one method of the ScreenCast portal that answers through a request
// object and waits for that answer, at most `limit` ms. With
// `refusedArgument`, a call the portal refuses for an argument it cannot take
// returns null and says so there instead of throwing.
PortalResponse* call(QDBusConnection& bus, PortalResponse& response, const QString& method,
                     const QVariantList& arguments, QVariantMap options, int limit,
                     bool* refusedArgument = nullptr) {
    const QString token = uniqueToken();
    options.insert(QStringLiteral("handle_token"), token);
    const QString expected = requestPath(bus, token);
    bus.connect(portalService, expected, requestInterface, QStringLiteral("Response"), &response,
                SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage message =
        QDBusMessage::createMethodCall(portalService, portalPath, screenCastInterface, method);
    // The options go last, after the method's own arguments: CreateSession sends just the options,
    // SelectSources the session and then the options. This reply merely names the request object;
    // the real answer comes as its signal.
    message.setArguments(QVariantList(arguments) << options);
    const QDBusMessage reply = bus.call(message, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        bus.disconnect(portalService, expected, requestInterface, QStringLiteral("Response"), &response,
                       SLOT(onResponse(uint, QVariantMap)));
        qCWarning(lcCapture) << "the screen-sharing portal refused" << method << reply.errorName();
        // Without `refusedArgument`, or with another error name, a refusal throws like any other
        // failed call.
        if (refusedArgument &&
            reply.errorName() == QLatin1String("org.freedesktop.portal.Error.InvalidArgument")) {
            *refusedArgument = true;
            return nullptr;
        }
        throw CaptureDeviceError(
            CaptureDeviceError::Kind::connectionFailed,
            portalText("The screen-sharing portal did not answer: %1").arg(reply.errorMessage()));
    }
    // An older portal may choose another path; listen there instead.
    const QString actual = qvariant_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (!actual.isEmpty() && actual != expected) {
        bus.disconnect(portalService, expected, requestInterface, QStringLiteral("Response"), &response,
                       SLOT(onResponse(uint, QVariantMap)));
        bus.connect(portalService, actual, requestInterface, QStringLiteral("Response"), &response,
                    SLOT(onResponse(uint, QVariantMap)));
    }
    if (!response.answered) {
        // Whichever comes first ends the loop, the answer or the timer, and `answered` tells them
        // apart afterwards. The timer is bound to the loop, so a long limit that is still running
        // cannot fire into a destroyed one.
        QEventLoop loop;
        QObject::connect(&response, &PortalResponse::done, &loop, &QEventLoop::quit);
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Unsubscribes from whichever path was listened to, before the timeout is judged, so both
    // outcomes leave no subscription behind.
    bus.disconnect(portalService, actual.isEmpty() ? expected : actual, requestInterface,
                   QStringLiteral("Response"), &response, SLOT(onResponse(uint, QVariantMap)));
    if (!response.answered)
        throw CaptureDeviceError(CaptureDeviceError::Kind::connectionFailed,
                                 portalText("The screen-sharing portal did not answer in time."));
    return &response;
}

// Reads one numeric property of the ScreenCast interface. Failure gives 0 with `*ok` false, so a
// mask test on the result fails too. With `startPortal` false the bus is told not to launch the
// portal for this question.
unsigned portalProperty(QDBusConnection& bus, const QString& name, bool* ok, bool startPortal = true) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message.setArguments({screenCastInterface, name});
    message.setAutoStartService(startPortal);
    const QDBusMessage reply = bus.call(message, QDBus::Block, 10000);
    *ok = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    if (!*ok)
        return 0;
    // Properties.Get wraps its value in a D-Bus variant, which is unwrapped before the number is
    // read.
    return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt();
}

// Reads a structure of two integers. A missing property arrives as an invalid QVariant and gives
// {0, 0}.
std::pair<int, int> pairOf(const QVariant& value) {
    int first = 0, second = 0;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument.beginStructure();
        argument >> first >> second;
        argument.endStructure();
    }
    return {first, second};
}

std::vector<ScreenCastStream> streamsOf(const QVariant& value) {
    std::vector<ScreenCastStream> streams;
    if (!value.canConvert<QDBusArgument>())
        return streams;
    // The argument is read as a stream: each begin needs its matching end, and the fields must be
    // taken in the order sent, the node id and then its properties. Skipping one would misread the
    // streams after it.
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        uint node = 0;
        QVariantMap properties;
        argument.beginStructure();
        argument >> node >> properties;
        argument.endStructure();
        ScreenCastStream stream;
        stream.node = node;
        std::tie(stream.x, stream.y) = pairOf(properties.value(QStringLiteral("position")));
        std::tie(stream.width, stream.height) = pairOf(properties.value(QStringLiteral("size")));
        streams.push_back(stream);
    }
    argument.endArray();
    return streams;
}

} // namespace

ScreenCastPortal::ScreenCastPortal(ScreenCastTokens tokens)
    : m_tokens(std::move(tokens)) {}

// Closing may block for up to five seconds while the portal answers.
ScreenCastPortal::~ScreenCastPortal() {
    close();
}

ScreenCastPortal::Availability ScreenCastPortal::availability() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Availability::unavailable;
    // Only a portal that runs is asked what it can share; one the bus would
    // start on demand is taken at its word. Looking must not start it: a
    // settings window opened is no reason for the desktop's portal to run.
    const QDBusReply<bool> running = bus.interface()->isServiceRegistered(portalService);
    if (!running.isValid() || !running.value()) {
        const QDBusReply<QStringList> startable =
            bus.interface()->call(QStringLiteral("ListActivatableNames"));
        return startable.isValid() && startable.value().contains(portalService) ? Availability::available
                                                                                : Availability::unavailable;
    }
    // The portal may have left the bus since the check above, so this read must not start it
    // either; it then counts as unavailable.
    bool ok = false;
    const unsigned types = portalProperty(bus, QStringLiteral("AvailableSourceTypes"), &ok, false);
    // A mask of 3 contains the monitor bit and is available; a mask of 2 does not and is
    // unavailable.
    return ok && (types & sourceMonitor) ? Availability::available : Availability::unavailable;
}

QString ScreenCastPortal::backendName() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {};
    const QDBusReply<QStringList> names = bus.interface()->registeredServiceNames();
    if (!names.isValid())
        return {};
    // The frontend hands screen sharing to one of the desktop backends on
    // the bus ("org.freedesktop.impl.portal.desktop.gnome"): the one that
    // answers for the ScreenCast backend interface.
    const QString prefix = QStringLiteral("org.freedesktop.impl.portal.desktop.");
    // The first backend that replies wins. Each silent one can cost two seconds before the next is
    // tried.
    for (const QString& name : names.value()) {
        if (!name.startsWith(prefix))
            continue;
        QDBusMessage message = QDBusMessage::createMethodCall(
            name, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        message.setArguments({QStringLiteral("org.freedesktop.impl.portal.ScreenCast"),
                              QStringLiteral("AvailableSourceTypes")});
        message.setAutoStartService(false);
        const QDBusMessage reply = bus.call(message, QDBus::Block, 2000);
        // A reply of any value will do: it shows that the backend implements the interface, while
        // an error or timeout moves on to the next name.
        if (reply.type() == QDBusMessage::ReplyMessage)
            return QStringLiteral("xdg-desktop-portal-") + name.mid(prefix.size());
    }
    return {};
}

std::vector<ScreenCastStream> ScreenCastPortal::start(bool withCursor) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        throw noPortal();
    bool ok = false;
    // Unlike in availability(), the bus may start the portal here, since a recording is really
    // wanted.
    const unsigned types = portalProperty(bus, QStringLiteral("AvailableSourceTypes"), &ok);
    if (!ok || !(types & sourceMonitor))
        throw noPortal();
    // `ok` is not checked after this: a failed read gives 0, which leads to the hidden mode with
    // no cursor option sent.
    const unsigned cursorModes = portalProperty(bus, QStringLiteral("AvailableCursorModes"), &ok);

    // 1. The session.
    {
        // Each call gets a fresh response. `answered` stays true once set, so a reused one would
        // skip the wait and return the previous answer.
        PortalResponse response;
        QVariantMap options;
        options.insert(QStringLiteral("session_handle_token"), uniqueToken());
        call(bus, response, QStringLiteral("CreateSession"), {}, options, 30000);
        // Stored at once, so that if a later step throws, close() or the destructor can still end
        // the session.
        m_session = response.results.value(QStringLiteral("session_handle")).toString();
        if (response.code != responseSuccess || m_session.isEmpty())
            throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                     portalText("The screen-sharing portal could not open a session."));
    }

    // 2. What to share: one monitor, the pointer in the picture when we can,
    // and the permission kept until the user takes it back.
    QString token = m_tokens.read();
    // Runs at most twice. A refusal is reported just when a token was sent, and it clears the
    // token; the second pass sends none, so the same error then throws.
    for (;;) {
        PortalResponse response;
        QVariantMap options;
        options.insert(QStringLiteral("types"), sourceMonitor);
        options.insert(QStringLiteral("multiple"), false);
        // With the pointer wanted and a mask of 3, 3 & 2 picks embedded and sends 2. With a mask
        // of 1 it falls back to hidden and sends 1. With a mask of 0 the mode is recorded as
        // hidden but the option is left out, as the portal offered no such mode.
        m_cursorMode = withCursor && (cursorModes & cursorEmbedded) ? cursorEmbedded : cursorHidden;
        if (cursorModes & m_cursorMode)
            options.insert(QStringLiteral("cursor_mode"), m_cursorMode);
        options.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
        if (!token.isEmpty())
            options.insert(QStringLiteral("restore_token"), token);
        bool refused = false;
        // The session is wrapped as an object path because D-Bus tells that type from a string,
        // and the method's signature asks for the path.
        call(bus, response, QStringLiteral("SelectSources"),
             {QVariant::fromValue(QDBusObjectPath(m_session))}, options, 30000,
             token.isEmpty() ? nullptr : &refused);
        if (refused) {
            // The portal refuses outright a kept permission it cannot read
            // (a damaged setting): forgotten, the user is simply asked again
            // instead of every recording failing from now on.
            qCWarning(lcCapture) << "the kept screen-sharing permission was refused; asking again";
            // Erasing the stored copy spares later recordings the same refusal; clearing the local
            // one lets this loop go on without it.
            m_tokens.write({});
            token.clear();
            continue;
        }
        if (response.code != responseSuccess)
            throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                     portalText("The screen-sharing portal refused the screen selection."));
        break;
    }

    // 3. The user's answer; the dialog may stay open a while.
    PortalResponse response;
    // The limit is 300000 ms for the user's answer; the portal's first reply, which names the
    // request, has its own 30 seconds inside call().
    call(bus, response, QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(m_session)), QString()},
         {}, 5 * 60 * 1000);
    if (response.code == responseCancelled) {
        // A refused restore has used up the old permission.
        m_tokens.write({});
        throw CaptureDeviceError(
            CaptureDeviceError::Kind::notAllowed,
            portalText("Screen sharing was not allowed. To record, choose “Share” when your "
                       "desktop asks."));
    }
    if (response.code != responseSuccess)
        throw CaptureDeviceError(CaptureDeviceError::Kind::outputUnavailable,
                                 portalText("The desktop could not start sharing the screen."));
    const QString restoreToken = response.results.value(QStringLiteral("restore_token")).toString();
    // Each successful start replaces the stored token, as the portal's tokens serve once. If none
    // came back, an empty one is written, which clears the old entry in settings-backed storage.
    m_tokens.write(restoreToken);
    std::vector<ScreenCastStream> streams = streamsOf(response.results.value(QStringLiteral("streams")));
    if (streams.empty())
        throw CaptureDeviceError(CaptureDeviceError::Kind::noDisplay,
                                 portalText("No display found to record."));
    qCInfo(lcCapture) << "screen sharing started:" << streams.size() << "stream(s), restore token"
                      << (restoreToken.isEmpty() ? "not given" : "kept");
    return streams;
}

// Needs the session that start() opened and close() has not yet ended.
int ScreenCastPortal::openPipeWireRemote() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage message = QDBusMessage::createMethodCall(portalService, portalPath, screenCastInterface,
                                                          QStringLiteral("OpenPipeWireRemote"));
    message.setArguments({QVariant::fromValue(QDBusObjectPath(m_session)), QVariantMap()});
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(message, QDBus::Block, 30000);
    if (!reply.isValid() || !reply.value().isValid())
        throw CaptureDeviceError(
            CaptureDeviceError::Kind::connectionFailed,
            portalText("The screen-sharing portal did not hand over the screen's stream."));
    // The descriptor object closes its copy; ours lives on.
    const int fd = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    // A duplicate is numbered 3 or higher, clear of the standard streams, and is not inherited by
    // programs this process executes. A negative result means that no copy could be made.
    if (fd < 0)
        throw CaptureDeviceError(
            CaptureDeviceError::Kind::connectionFailed,
            portalText("The screen-sharing portal did not hand over the screen's stream."));
    return fd;
}

// Harmless to repeat: the path is cleared after the first call, whatever the portal replied. The
// session handle is itself the object path that Close is sent to.
void ScreenCastPortal::close() {
    if (m_session.isEmpty())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage message =
        QDBusMessage::createMethodCall(portalService, m_session, sessionInterface, QStringLiteral("Close"));
    bus.call(message, QDBus::Block, 5000);
    m_session.clear();
}

} // namespace murlane

#include "ScreenCastPortal.moc"
