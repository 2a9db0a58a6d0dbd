import QtQuick
import QtQuick.Templates as T
import Murlane.Components

// A tab of a segmented row (the library's Coming up / Past): brighter text
// on a faint fill when selected, plain text otherwise.
T.AbstractButton {
    id: root

    property bool selected: false
    property Palette colors: Theme.window

    implicitWidth: label.implicitWidth + 2 * Theme.px(12)
    implicitHeight: Theme.px(30)
    opacity: pressed ? 0.7 : 1

    background: Rectangle {
        radius: Theme.px(7)
        color: root.selected ? Theme.alpha(root.colors.ink, 0.09) : "transparent"
    }
    contentItem: Item {
        ThemedText {
            id: label
            anchors.centerIn: parent
            colors: root.colors
            text: root.text
            size: 11
            weight: root.selected ? Font.DemiBold : Font.Medium
            inkOpacity: root.selected ? 0.92 : 0.46
        }
    }
}
