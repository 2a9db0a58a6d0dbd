#pragma once

#include <QDBusConnection>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The windows of another process as assistive technology sees them, read over
// the session's accessibility bus (AT-SPI): the texts a person reads and the
// buttons they press, found by what they say, with where they are drawn.
// Our own windows are not pressed through here: on Qt 6.4 the tree's press
// action answers true for a Qt Quick template button without its clicked()
// ever running, so callers click at extents() instead. A desktop's own
// dialogs (GTK's) act on doAction() and selectChild() as a screen reader
// uses them. The program under test must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
// (environment()). Every query reads the tree afresh; a window that is being
// rebuilt may answer with part of it, so callers wait for the state they
// expect.
class AccessibleTree {
public:
    struct Node {
        QString service;
        QString path;
        QString role; // AT-SPI role name: "frame", "label", "push button", "text", ...
        QString name;
        bool visible = false;
        QList<Node> children; // the visible ones only
    };

    // What the program needs in its environment to take part.
    static QStringList environment() { return {QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1")}; }

    AccessibleTree();
    ~AccessibleTree();
    AccessibleTree(const AccessibleTree&) = delete;
    AccessibleTree& operator=(const AccessibleTree&) = delete;

    // Finds (and so starts) the accessibility bus; false with errorText() when there is none.
    bool connect();
    QString errorText() const { return m_error; }

    // The shown top-level windows of the process with this id, each with what it shows.
    QList<Node> windows(qint64 pid);
    // The window with this title, if the process shows one.
    std::optional<Node> window(qint64 pid, const QString& title);
    // The shown top-level windows of the application with this accessible
    // name ("gnome-shell"), whichever process it is.
    QList<Node> applicationWindows(const QString& application);

    // Every name in a window's tree, depth first: what a screen reader would read.
    static QStringList texts(const Node& window);
    // The first node of the tree with this role and name.
    static std::optional<Node> find(const Node& root, const QString& role, const QString& name);
    // A button whose own name, or the name of a label inside it, is `label`.
    static std::optional<Node> findButton(const Node& root, const QString& label);
    // Where a node is on the screen, for a pointer to reach it; empty when unknown.
    QRect extents(const Node& node);
    // Runs the node's action of this name ("click", "activate"), or its
    // first one when `name` is empty; false when it has none such.
    bool doAction(const Node& node, const QString& name = {});
    // Selects a node's child, as arrow keys in a list do.
    bool selectChild(const Node& node, int index);
    // States a node may be in (AT-SPI's numbers).
    enum class State { checked = 4, enabled = 8, sensitive = 24 };
    bool hasState(const Node& node, State state);
    // The first node of the tree for which `test` holds.
    static std::optional<Node> findWhere(const Node& root, const std::function<bool(const Node&)>& test);

private:
    QList<Node> windowsOf(const QString& service, const QString& path);
    Node read(const QString& service, const QString& path, int depth);
    QList<QPair<QString, QString>> children(const QString& service, const QString& path);

    QString m_connectionName;
    std::optional<QDBusConnection> m_bus;
    QString m_error;
};
