import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Murlane.Components

// One row of a PopupMenu: a check mark column, then the text; greyed out
// and inert while disabled.
T.AbstractButton {
    id: root

    property bool marked: false

    Layout.fillWidth: true
    hoverEnabled: true
    implicitHeight: Theme.px(22)
    implicitWidth: Theme.px(18) + label.implicitWidth + Theme.px(12)

    background: Rectangle {
        radius: Theme.px(4)
        color: root.hovered && root.enabled ? Theme.window.accent : "transparent"
    }
    contentItem: Item {
        Icon {
            x: Theme.px(4)
            anchors.verticalCenter: parent.verticalCenter
            symbol: root.marked ? "checkmark" : ""
            size: 10
            color: label.color
        }
        ThemedText {
            id: label
            x: Theme.px(18)
            width: parent.width - x - Theme.px(6)
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            size: 11
            elide: Text.ElideRight
            maximumLineCount: 1
            color: root.hovered && root.enabled ? Theme.window.onAccent
                                                : Theme.alpha(Theme.window.ink, root.enabled ? 0.9 : 0.35)
        }
    }
}
