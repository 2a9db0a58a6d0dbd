import QtQuick
import QtQuick.Layouts
import Murlane.Components

// A menu in a small window of its own: the panel's window is only as tall
// as its content (84 points while recording), too short to hold a menu
// drawn inside it. It opens under (or, without room, above) the item it
// belongs to, and closes on a choice, on Escape or when it loses focus.
Window {
    id: root

    default property alias content: column.data
    property real menuWidth: 210

    function openBelow(anchorItem) {
        const point = anchorItem.mapToGlobal(0, anchorItem.height + Theme.px(4))
        const available = root.screen ? root.screen.desktopAvailableHeight : 0
        x = Math.round(point.x + anchorItem.width - width)
        y = Math.round(point.y)
        if (available > 0 && y + height > available) {
            y = Math.round(anchorItem.mapToGlobal(0, 0).y - height - Theme.px(4))
        }
        show()
        requestActivate()
    }

    flags: Qt.Popup | Qt.FramelessWindowHint | Qt.NoDropShadowWindowHint
    color: Theme.window.dark ? Qt.rgba(0.16, 0.16, 0.17, 1) : Qt.rgba(0.98, 0.98, 0.98, 1)
    width: Theme.px(menuWidth)
    height: column.implicitHeight + 2 * Theme.px(5)

    onActiveChanged: {
        if (!active && visible) {
            close()
        }
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: Theme.hairline
        border.color: Theme.alpha(Theme.window.ink, 0.15)
    }
    ColumnLayout {
        id: column
        focus: true
        x: Theme.px(5)
        y: Theme.px(5)
        width: parent.width - 2 * Theme.px(5)
        spacing: 0
        Keys.onEscapePressed: root.close()
    }
}
