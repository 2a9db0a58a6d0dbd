import QtQuick
import QtQuick.Layouts
import Murlane.Components
import Murlane.Library

// The meetings library window's content: the sidebar with the Coming up and
// Past lists, and the selected meeting's detail.
Rectangle {
    id: root

    required property LibraryController controller

    implicitWidth: 980
    implicitHeight: 680
    color: Qt.rgba(0.105, 0.11, 0.115, 1)

    // The window tells the controller when it is on screen, so a hidden
    // window stops its work and a shown one refreshes.
    readonly property bool shown: Window.window !== null && Window.window.visible
    onShownChanged: shown ? controller.appear() : controller.disappear()
    Component.onCompleted: if (shown) controller.appear()

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.preferredWidth: 300
            Layout.fillHeight: true
            color: Qt.rgba(0.13, 0.135, 0.14, 1)
        }
        Rectangle {
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Qt.rgba(1, 1, 1, 0.08)
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
