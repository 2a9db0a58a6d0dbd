import QtQuick
import QtQuick.Templates as T
import Murlane.Components

// One segment of the sidebar's tab picker: the whole segment is the hit
// area; the current tab is brighter on a faint rounded fill.
T.AbstractButton {
    id: root

    property bool current: false

    implicitHeight: label.implicitHeight + 2 * Theme.px(5)
    background: Rectangle {
        radius: Theme.px(6)
        color: root.current ? Theme.alpha(Theme.window.ink, 0.12) : "transparent"
    }
    contentItem: Item {
        ThemedText {
            id: label
            anchors.centerIn: parent
            text: root.text
            size: 11
            weight: root.current ? Font.DemiBold : Font.Medium
            inkOpacity: root.current ? 0.92 : 0.58
        }
    }
}
