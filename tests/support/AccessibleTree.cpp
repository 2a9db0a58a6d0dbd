/*
 * Reads other programs' windows over the accessibility bus into plain Node trees, and sends
 * actions back to the nodes found. The public queries call connect() first, because the private
 * helpers dereference m_bus unchecked. A query lists the applications from the registry, keeps
 * those that match, and lets read() walk down each window. The resulting Nodes are snapshots: the
 * search functions work on them without the bus, while extents(), doAction(), selectChild() and
 * hasState() use a node's service and path to ask the live program again.
 */
#include "AccessibleTree.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QUuid>

namespace {

constexpr auto accessibleInterface = "org.a11y.atspi.Accessible";
constexpr auto rootPath = "/org/a11y/atspi/accessible/root";
// A window far deeper than this is a loop in the tree, not a view.
constexpr int maximumDepth = 64;

// Blocks for up to 5000 ms. A timeout or a D-Bus error comes back as a message whose type isn't
// ReplyMessage, so callers test the type and the argument list before they read anything.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path,
                  const QString& interface, const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 5000);
}

} // namespace

// Qt keeps connections in a process-wide table by name, and connectToBus() with a known name
// returns the existing connection. The UUID gives each instance a connection of its own.
AccessibleTree::AccessibleTree()
    : m_connectionName(QStringLiteral("murlane-a11y-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
}

AccessibleTree::~AccessibleTree() {
    // Our handle is dropped before the name is removed, because a bus connection closes only once
    // no QDBusConnection object refers to it.
    m_bus.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// Works in two steps: the session bus is asked for the address of the accessibility bus, then a
// separate connection is opened to that address. A connection that is still up is reused, so
// calling this before each query costs little. m_bus is set only on success, and m_error keeps the
// last failure's text.
bool AccessibleTree::connect() {
    if (m_bus && m_bus->isConnected())
        return true;
    const QDBusMessage reply =
        call(QDBusConnection::sessionBus(), QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
             QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        m_error = QStringLiteral("no accessibility bus: ") + reply.errorMessage();
        return false;
    }
    const QString address = reply.arguments().constFirst().toString();
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (!bus.isConnected()) {
        m_error =
            QStringLiteral("the accessibility bus at %1 refused: %2").arg(address, bus.lastError().message());
        return false;
    }
    m_bus = bus;
    return true;
}

// The reply is an array of (bus name, object path) pairs, since a child may live in another
// process than its parent. A failed call gives an empty list, which callers can't tell from a node
// without children.
QList<QPair<QString, QString>> AccessibleTree::children(const QString& service, const QString& path) {
    QList<QPair<QString, QString>> result;
    const QDBusMessage reply =
        call(*m_bus, service, path, QString::fromLatin1(accessibleInterface), QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;
    // Must be const: QDBusArgument picks its reading or writing overloads of beginArray() and
    // beginStructure() by constness, and the non-const ones would start to write.
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString childService;
        QDBusObjectPath childPath;
        argument.beginStructure();
        argument >> childService >> childPath;
        argument.endStructure();
        result.append({childService, childPath.path()});
    }
    argument.endArray();
    return result;
}

// Builds a node and, by recursion, its visible descendants, with several blocking calls for each
// node. A hidden node returns early with its name but without role or children, which spares the
// calls for its whole subtree. Node::visible starts as false, so a node whose state can't be read
// counts as hidden.
AccessibleTree::Node AccessibleTree::read(const QString& service, const QString& path, int depth) {
    Node node;
    node.service = service;
    node.path = path;
    const QDBusMessage name =
        call(*m_bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
             {QString::fromLatin1(accessibleInterface), QStringLiteral("Name")});
    if (name.type() == QDBusMessage::ReplyMessage && !name.arguments().isEmpty())
        node.name = name.arguments().constFirst().value<QDBusVariant>().variant().toString();
    // What is not on screen (a closed popup, a hidden row) is left out, as
    // a person does not see it.
    const QDBusMessage state =
        call(*m_bus, service, path, QString::fromLatin1(accessibleInterface), QStringLiteral("GetState"));
    if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
        QList<uint> words;
        const QDBusArgument argument = state.arguments().constFirst().value<QDBusArgument>();
        argument >> words;
        constexpr uint visibleBit = 30; // ATSPI_STATE_VISIBLE
        // The state set arrives as 32-bit words with the lowest states first, so bit 30 is in the
        // first word.
        node.visible = !words.isEmpty() && (words.constFirst() & (1u << visibleBit)) != 0;
    }
    if (!node.visible)
        return node;
    const QDBusMessage role =
        call(*m_bus, service, path, QString::fromLatin1(accessibleInterface), QStringLiteral("GetRoleName"));
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
        node.role = role.arguments().constFirst().toString();
    // The window itself has depth 0, so a node at depth 64 still gets its name and role but no
    // children.
    if (depth >= maximumDepth)
        return node;
    for (const auto& [childService, childPath] : children(service, path)) {
        Node child = read(childService, childPath, depth + 1);
        if (child.visible)
            node.children.append(std::move(child));
    }
    return node;
}

QList<AccessibleTree::Node> AccessibleTree::windowsOf(const QString& service, const QString& path) {
    QList<Node> result;
    for (const auto& [windowService, windowPath] : children(service, path)) {
        Node window = read(windowService, windowPath, 0);
        if (window.visible)
            result.append(std::move(window));
    }
    return result;
}

// Matches applications by process id, and gathers the windows of each match, as one process may be
// registered more than once.
QList<AccessibleTree::Node> AccessibleTree::windows(qint64 pid) {
    QList<Node> result;
    if (!connect())
        return result;
    for (const auto& [service, path] :
         children(QStringLiteral("org.a11y.atspi.Registry"), QString::fromLatin1(rootPath))) {
        // The bus daemon knows which process owns a connection. The reply is invalid if the
        // application left after the registry listed it, and such an entry is skipped.
        const QDBusReply<uint> owner = m_bus->interface()->servicePid(service);
        if (!owner.isValid() || qint64(owner.value()) != pid)
            continue;
        result.append(windowsOf(service, path));
    }
    return result;
}

QList<AccessibleTree::Node> AccessibleTree::applicationWindows(const QString& application) {
    QList<Node> result;
    if (!connect())
        return result;
    for (const auto& [service, path] :
         children(QStringLiteral("org.a11y.atspi.Registry"), QString::fromLatin1(rootPath))) {
        const QDBusMessage name =
            call(*m_bus, service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {QString::fromLatin1(accessibleInterface), QStringLiteral("Name")});
        // The comparison is exact and case-sensitive. An application that doesn't answer is passed
        // over, and the loop goes on after a match to collect further applications of that name.
        if (name.type() != QDBusMessage::ReplyMessage || name.arguments().isEmpty() ||
            name.arguments().constFirst().value<QDBusVariant>().variant().toString() != application)
            continue;
        result.append(windowsOf(service, path));
    }
    return result;
}

// Every window of the process is read in full before titles are compared. With two equal titles,
// the first in registry order wins.
std::optional<AccessibleTree::Node> AccessibleTree::window(qint64 pid, const QString& title) {
    for (const Node& node : windows(pid)) {
        if (node.name == title)
            return node;
    }
    return std::nullopt;
}

// A node's name comes before those of its children: a window "Setup" holding an unnamed panel with
// a label "Next" gives "Setup", "Next". Nameless nodes add nothing themselves, but their children
// are still visited.
QStringList AccessibleTree::texts(const Node& window) {
    QStringList result;
    if (!window.name.isEmpty())
        result.append(window.name);
    for (const Node& child : window.children)
        result.append(texts(child));
    return result;
}

std::optional<AccessibleTree::Node> AccessibleTree::find(const Node& root, const QString& role,
                                                         const QString& name) {
    if (root.role == role && root.name == name)
        return root;
    for (const Node& child : root.children) {
        if (std::optional<Node> found = find(child, role, name))
            return found;
    }
    return std::nullopt;
}

// Tests the node before its children, so the outermost matching button is returned. A "push
// button" without a name that holds a label "Save" is found for "Save", and the result is the
// button, not the label.
std::optional<AccessibleTree::Node> AccessibleTree::findButton(const Node& root, const QString& label) {
    // A lambda can't refer to itself by name, so it is passed to itself as `self` to search at any
    // depth.
    const auto named = [&label](const Node& node, const auto& self) -> bool {
        if (node.name == label)
            return true;
        for (const Node& child : node.children) {
            if (self(child, self))
                return true;
        }
        return false;
    };
    // GTK 4 calls a push button "button".
    if ((root.role == QLatin1String("push button") || root.role == QLatin1String("button") ||
         root.role == QLatin1String("menu item")) &&
        named(root, named))
        return root;
    for (const Node& child : root.children) {
        if (std::optional<Node> found = findButton(child, label))
            return found;
    }
    return std::nullopt;
}

QRect AccessibleTree::extents(const Node& node) {
    if (!connect())
        return {};
    // Coordinate type 0: the screen's.
    const QDBusMessage reply =
        call(*m_bus, node.service, node.path, QStringLiteral("org.a11y.atspi.Component"),
             QStringLiteral("GetExtents"), {0u});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    int x = 0, y = 0, width = 0, height = 0;
    argument.beginStructure();
    argument >> x >> y >> width >> height;
    argument.endStructure();
    return QRect(x, y, width, height);
}

// Looks for the action by index. With actions "click" and "activate" and the name "activate",
// index 0 is skipped and index 1 is run. An empty name skips the lookup, so index 0 runs. The
// first match decides the result, even if the program answers false, and a node with no actions
// gives false.
bool AccessibleTree::doAction(const Node& node, const QString& name) {
    if (!connect())
        return false;
    const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
    const QDBusMessage count =
        call(*m_bus, node.service, node.path, QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {actionInterface, QStringLiteral("NActions")});
    if (count.type() != QDBusMessage::ReplyMessage || count.arguments().isEmpty())
        return false;
    const int actions = count.arguments().constFirst().value<QDBusVariant>().variant().toInt();
    for (int i = 0; i < actions; ++i) {
        if (!name.isEmpty()) {
            const QDBusMessage actionName =
                call(*m_bus, node.service, node.path, actionInterface, QStringLiteral("GetName"), {i});
            if (actionName.type() != QDBusMessage::ReplyMessage || actionName.arguments().isEmpty() ||
                actionName.arguments().constFirst().toString() != name)
                continue;
        }
        const QDBusMessage done =
            call(*m_bus, node.service, node.path, actionInterface, QStringLiteral("DoAction"), {i});
        return done.type() == QDBusMessage::ReplyMessage && !done.arguments().isEmpty() &&
               done.arguments().constFirst().toBool();
    }
    return false;
}

// The index counts the node's children on the bus, hidden ones included. Node::children leaves
// hidden ones out, so a position in that list can differ from the index needed here.
bool AccessibleTree::selectChild(const Node& node, int index) {
    if (!connect())
        return false;
    const QDBusMessage done =
        call(*m_bus, node.service, node.path, QStringLiteral("org.a11y.atspi.Selection"),
             QStringLiteral("SelectChild"), {index});
    return done.type() == QDBusMessage::ReplyMessage && !done.arguments().isEmpty() &&
           done.arguments().constFirst().toBool();
}

// Asks the program for the current state, so a node read earlier still gives an up-to-date answer.
bool AccessibleTree::hasState(const Node& node, State which) {
    if (!connect())
        return false;
    const QDBusMessage state = call(*m_bus, node.service, node.path, QString::fromLatin1(accessibleInterface),
                                    QStringLiteral("GetState"));
    if (state.type() != QDBusMessage::ReplyMessage || state.arguments().isEmpty())
        return false;
    QList<uint> words;
    const QDBusArgument argument = state.arguments().constFirst().value<QDBusArgument>();
    argument >> words;
    const int bit = int(which);
    // The state number splits into word and bit: sensitive, 24, is word 0, bit 24, while a number
    // such as 40 would be word 1, bit 8. The size check covers replies with too few words.
    return words.size() > bit / 32 && (words.at(bit / 32) & (1u << (bit % 32))) != 0;
}

// The test runs on a node before its children and stops at the first hit. It must hold a callable,
// since calling an empty std::function throws.
std::optional<AccessibleTree::Node> AccessibleTree::findWhere(const Node& root,
                                                              const std::function<bool(const Node&)>& test) {
    if (test(root))
        return root;
    for (const Node& child : root.children) {
        if (std::optional<Node> found = findWhere(child, test))
            return found;
    }
    return std::nullopt;
}
